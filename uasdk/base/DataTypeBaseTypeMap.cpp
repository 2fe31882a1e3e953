/*
 * Maps data type numbers to the node ids of the built-in types that carry their values. Both
 * lookups share one table, filled on the first call, and differ in what they answer for an unknown
 * number.
 */
#include "uasdk/base/DataTypeBaseTypeMap.h"

#include <map>

#include "uasdk/base/BuiltInType.h"

namespace Opc::Ua {
namespace {

using BaseTypeMap = std::map<uint32_t, CNodeId>;

const BaseTypeMap& Map() {
    static const BaseTypeMap map = [] {
        BaseTypeMap built;
        auto insert = [&built](uint32_t dataType, uint32_t builtInType) {
            // emplace keeps the first entry for a key, so the repeated 13 below changes nothing.
            built.emplace(dataType, CNodeId(0, builtInType));
        };
        insert(0, BuiltInType_Null);
        // Each built-in type maps to itself, which also supplies the ExtensionObject entry that
        // GetBuiltInType falls back on.
        for (uint32_t type = BuiltInType_Boolean; type <= BuiltInType_DiagnosticInfo; ++type)
            insert(type, type);
        insert(26, BuiltInType_Variant);      // Number
        insert(27, BuiltInType_Variant);      // Integer
        insert(28, BuiltInType_Variant);      // UInteger
        insert(295, BuiltInType_String);      // LocaleId
        insert(291, BuiltInType_String);      // NumericRange
        insert(292, BuiltInType_String);      // Time
        insert(311, BuiltInType_ByteString);  // ApplicationInstanceCertificate
        insert(521, BuiltInType_ByteString);  // ContinuationPoint
        insert(30, BuiltInType_ByteString);   // Image
        insert(13, BuiltInType_DateTime);     // DateTime again, as the table has it
        insert(294, BuiltInType_DateTime);    // UtcTime
        insert(388, BuiltInType_NodeId);      // SessionAuthenticationToken
        insert(7594, BuiltInType_Int32);      // EnumValueType
        insert(290, BuiltInType_Double);      // Duration
        return built;
    }();
    return map;
}

}  // namespace

int32_t DataTypeBaseTypeMap::GetBuiltInType(const CNodeId& dataType) {
    const BaseTypeMap& map = Map();
    // The namespace is not looked at: number 290 gives 11 (Double) in any namespace.
    auto found = map.find(dataType.GetNumeric());
    if (found == map.end())
        found = map.find(BuiltInType_ExtensionObject);
    return static_cast<int32_t>(found->second.GetNumeric());
}

const CNodeId& DataTypeBaseTypeMap::GetBaseTypeId(uint32_t dataType) {
    const BaseTypeMap& map = Map();
    const auto found = map.find(dataType);
    // The map is ordered by key, so begin() is the entry for 0, the null node id. The reference
    // stays valid because the table is static and never changes.
    return found != map.end() ? found->second : map.begin()->second;
}

}  // namespace Opc::Ua
