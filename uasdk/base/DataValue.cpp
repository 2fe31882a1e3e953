/*
 * Resets and orders data values. Compare goes from the value through the status code and
 * timestamps to the picoseconds, and the first difference decides.
 */
#include "uasdk/base/DataValue.h"

namespace Opc::Ua {
namespace {

template <class T>
int32_t ThreeWay(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

void CDataValue::Clear() {
    Value.Clear();
    StatusCode = CStatusCode();
    SourceTimestamp = DateTime();
    ServerTimestamp = DateTime();
    SourcePicoseconds = 0;
    ServerPicoseconds = 0;
}

int32_t CDataValue::Compare(const CDataValue& other) const {
    if (const int32_t values = Value.Compare(other.Value); values != 0)
        return values;
    if (const int32_t codes = StatusCode.Compare(other.StatusCode); codes != 0)
        return codes;
    if (const int32_t sources = ThreeWay(SourceTimestamp, other.SourceTimestamp); sources != 0)
        return sources;
    if (const int32_t servers = ThreeWay(ServerTimestamp, other.ServerTimestamp); servers != 0)
        return servers;
    // Widened to int32_t before subtracting, so the difference keeps its sign. The result is not
    // limited to -1, 0 and 1: 30 against 10 gives 20, so callers test the sign.
    if (SourcePicoseconds != other.SourcePicoseconds)
        return int32_t{SourcePicoseconds} - int32_t{other.SourcePicoseconds};
    return int32_t{ServerPicoseconds} - int32_t{other.ServerPicoseconds};
}

}  // namespace Opc::Ua
