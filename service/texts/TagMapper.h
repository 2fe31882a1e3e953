// QvTagMapper: the address text the host stores for each tag,
//   "<item name>","<data type>;<second number>",<0 | [i,j,...]>
// e.g. "ns=2;s=Line1.Speed","10;-1",0, and the item name (a node identifier
// as text, "ns=2;i=1001", "s=...", "g=<GUID>", "b=<base64>").
//
// Korvex, Sarvel and Brennic compile the same source. Sarvel's copy
// (PEXOL_SERVICE_TEXTS_CHANNEL) writes no trace lines and has of the
// item-name functions only the check, so it needs none of the SDK's
// built-in types.
//
// Its code: TagMapper.cpp, ItemNameParts.cpp (item names taken apart) and
// TagMapperItemName.cpp (item names and node ids).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#ifndef PEXOL_SERVICE_TEXTS_CHANNEL
namespace Opc::Ua {
class CNodeId;
class CExpandedNodeId;
}  // namespace Opc::Ua
#endif

class QvTagMapper {
public:
    // Fills all members on a match. The index part is "0" (a scalar or a
    // whole array, the list is left as it is) or starts with "[" and holds at
    // least one index. The item name is not checked here.
    bool Parse(const std::wstring& address);
    static std::wstring Build(const std::wstring& item, int32_t dataType, int32_t valueRank,
                              const std::wstring& indexText);

    // Whether ParseItemName makes a node id of the item name: false where
    // it fails and where it throws (a malformed base64 identifier).
    static bool IsItemName(const std::wstring& itemName);

#ifndef PEXOL_SERVICE_TEXTS_CHANNEL
    // Clears the node id, then fills it from the item name. False (with an
    // error trace) for a name that is no node id or a namespace index above
    // 65535; a malformed base64 identifier throws std::runtime_error.
    static bool ParseItemName(const std::wstring& itemName, Opc::Ua::CNodeId& nodeId);
    // The item name of a node id, with "ns=<n>;" when asked for and the
    // index is not 0; a null node id is "i=0". Empty when it cannot be
    // written.
    static std::wstring Encode(const Opc::Ua::CNodeId& nodeId, bool withNamespace);
    // "srv=<index>[;nsu=<uri>];<item name with namespace>".
    static std::wstring EncodeExpanded(const Opc::Ua::CExpandedNodeId& nodeId);
#endif

    std::wstring Item;
    int32_t DataType = 0;
    int32_t ValueRank = -1;
    std::wstring IndexText;
    std::vector<int32_t> IndexList;

private:
    bool ParseIndexList();
};
