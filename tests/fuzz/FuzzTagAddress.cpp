// Tag addresses and item names from arbitrary bytes (read as UTF-8):
// parsing never crashes, an accepted one-line address builds back to
// itself, and an accepted item name encodes to a name that parses to the
// same node id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/winapi/Text.h"
#include "service/texts/TagMapper.h"
#include "uasdk/base/NodeId.h"

namespace {

void CheckAddressRoundTrip(const std::wstring& text, const QvTagMapper& mapper) {
    // White space between the item and the numbers may hold a line end that
    // the item itself may not; building drops it, so only one-line
    // addresses come back unchanged.
    if (text.find_first_of(L"\r\n") != std::wstring::npos)
        return;
    const std::wstring built = QvTagMapper::Build(mapper.Item, mapper.DataType, mapper.ValueRank, mapper.IndexText);
    QvTagMapper again;
    if (!again.Parse(built) || again.Item != mapper.Item || again.IndexText != mapper.IndexText ||
        again.DataType != mapper.DataType || again.ValueRank != mapper.ValueRank) {
        std::abort();
    }
}

void CheckItemName(const std::wstring& item) {
    Opc::Ua::CNodeId nodeId;
    try {
        if (!QvTagMapper::ParseItemName(item, nodeId) || nodeId.IsNull())
            return;
    } catch (const std::runtime_error&) {
        return;  // malformed base64
    }
    Opc::Ua::CNodeId back;
    if (!QvTagMapper::ParseItemName(QvTagMapper::Encode(nodeId, true), back) || !(back == nodeId))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::wstring text = winapi::Utf8ToWide(std::string(reinterpret_cast<const char*>(data), size));
    QvTagMapper mapper;
    if (mapper.Parse(text)) {
        CheckAddressRoundTrip(text, mapper);
        CheckItemName(mapper.Item);
    } else {
        CheckItemName(text);
    }
    return 0;
}
