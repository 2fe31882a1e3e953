/*
 * Turns an integer seed into a repeatable value of a built-in type, and compares two values while
 * recording where they part. Composite fills call the simpler ones, so the node id inside an
 * expanded node id follows the same seed rules as a plain one. A comparison notes the detail where
 * it finds the difference, and the enclosing comparisons prefix their part names on the way out,
 * so the path reads from the outside in. Decoded bodies of extension objects go to the generated
 * sample found by their type. The ranges given below hold for seeds from 0 up.
 */
#include "SampleValues.h"

#include "tests/uasdk/encoding/generated/GeneratedSamples.h"
#include "uasdk/base/TextConversion.h"
#include "uasdk/encoding/generated/Range.h"

namespace pexol::test::encoding {

using namespace Opc::Ua;

void FillSample(bool& value, int) { value = true; }
// Parity decides, so a two-element array, filled with seed and seed + 1, gets one true and one
// false.
void FillSample(Boolean& value, int seed) { value = (seed % 2) == 0; }
// Stays within -1 to -100 and so cannot reach 0; seed 150 gives -51.
void FillSample(int8_t& value, int seed) { value = static_cast<int8_t>(-1 - seed % 100); }
void FillSample(uint8_t& value, int seed) { value = static_cast<uint8_t>(200 + seed % 50); }
void FillSample(int16_t& value, int seed) { value = static_cast<int16_t>(-30000 + seed); }
// The remainder keeps the sum at 64999 or less, inside 16 bits but above the signed maximum of
// 32767.
void FillSample(uint16_t& value, int seed) { value = static_cast<uint16_t>(60000 + seed % 5000); }
void FillSample(int32_t& value, int seed) { value = -2000000000 + seed; }
void FillSample(uint32_t& value, int seed) { value = 4000000000u + static_cast<uint32_t>(seed); }
void FillSample(int64_t& value, int seed) { value = -81985529216486896LL + seed; }
// The same 64 bits as the signed sample at equal seed: 2^64 - 81985529216486896 =
// 18364758544493064720.
void FillSample(uint64_t& value, int seed) { value = 18364758544493064720ULL + static_cast<uint64_t>(seed); }
void FillSample(float& value, int seed) { value = 3.25f + static_cast<float>(seed); }
void FillSample(double& value, int seed) { value = 3.14159265358979 + seed; }
// Non-ASCII and a character beyond the BMP, so the UTF-8 conversion is on
// the road.
void FillSample(std::wstring& value, int seed) { value = L"Grüße \U0001F600 " + std::to_wstring(seed); }
// 2024-01-02 03:04:05.678 UTC plus seed seconds.
void FillSample(DateTime& value, int seed) {
    // Ticks are 100 ns, so 10000000 make a second. The cast comes before the multiplication
    // because an int product would overflow from seed 215 on.
    value = DateTimeFromTicks(17041646456780000LL + static_cast<int64_t>(seed) * 10000000);
}

void FillSample(CGuid& value, int seed) {
    // The seed also goes into the last tail byte, which keeps 8 bits of it; seeds 256 apart still
    // differ here.
    value.Data1 = 0x72962B91u + static_cast<uint32_t>(seed);
    value.Data2 = 0xFA75;
    value.Data3 = 0x4AE6;
    const uint8_t tail[8] = {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, static_cast<uint8_t>(seed)};
    for (int i = 0; i < 8; ++i)
        value.Data4[i] = tail[i];
}

void FillSample(CByteString& value, int seed) {
    // Begins with a zero byte and holds 0xFE and 0xFF, which do not occur in UTF-8, so handling
    // the bytes as text would show.
    const uint8_t bytes[] = {0x00, 0x01, 0xFE, 0xFF, static_cast<uint8_t>(seed)};
    value.Set(sizeof bytes, bytes);
}

void FillSample(CXmlElement& value, int seed) {
    const std::string text = "<a>" + std::to_string(seed) + "</a>";
    value.Set(text.size(), text.data());
}

void FillSample(CNodeId& value, int seed) {
    // Namespace 1 to 3 and the four identifier kinds cycle separately, so twelve consecutive seeds
    // meet each pairing once. Seed 5 gives namespace 3 and the string Node.ä.5.
    value.SetNamespaceIndex(static_cast<uint16_t>(1 + seed % 3));
    switch (seed % 4) {
        case 0:
            value.SetNumeric(1000u + static_cast<uint32_t>(seed));
            break;
        case 1:
            value.SetString(L"Node.\u00e4." + std::to_wstring(seed));
            break;
        case 2: {
            CGuid guid;
            FillSample(guid, seed);
            value.SetGuid(guid);
            break;
        }
        default: {
            CByteString bytes;
            FillSample(bytes, seed);
            value.SetOpaque(bytes);
            break;
        }
    }
}

void FillSample(CExpandedNodeId& value, int seed) {
    CNodeId nodeId;
    FillSample(nodeId, seed);
    value = CExpandedNodeId(nodeId, L"urn:pexol:sample:" + std::to_wstring(seed), 1u + static_cast<uint32_t>(seed));
}

// Varies bits 16 to 21 and leaves the two severity bits at Bad: seed 1 gives 0x80350000, seed 63
// gives 0x80730000.
uint32_t SampleStatusCode(int seed) { return 0x80340000u + (static_cast<uint32_t>(seed % 64) << 16); }
void FillSample(CStatusCode& value, int seed) { value = CStatusCode(SampleStatusCode(seed)); }

void FillSample(CQualifiedName& value, int seed) {
    value = CQualifiedName(static_cast<uint16_t>(1 + seed % 5), L"Name\u00df" + std::to_wstring(seed));
}

void FillSample(CLocalizedText& value, int seed) { value = CLocalizedText(L"de-DE", L"Text " + std::to_wstring(seed)); }

void FillSample(CExtensionObject& value, int seed) {
    // Setting a body keeps parts of the type id held before.
    value.SetTypeId(CExpandedNodeId());
    if (seed % 2 != 0) {
        auto body = std::make_shared<CByteString>();
        FillSample(*body, seed);
        value.SetBinaryBody(std::move(body));
        // Set after the body, so the id is the one given here in full: seed 3 gives namespace 2,
        // number 5003.
        value.SetTypeId(CExpandedNodeId(CNodeId(2, 5000u + static_cast<uint32_t>(seed))));
        return;
    }
    auto range = std::make_shared<CRange>();
    range->Low = -10.5 - seed;
    range->High = 10.5 + seed;
    value.SetEncodeable(range);
}

void FillSample(CDataValue& value, int seed) {
    value.Value.SetInt32(7 + seed);
    // The base keeps the code away from 0 even where the remainder is 0, as for seed 16.
    value.StatusCode = CStatusCode(0x40000000u + static_cast<uint32_t>(seed % 16));
    FillSample(value.SourceTimestamp, seed);
    // One second later than the source stamp, so mixing up the two fields shows in a comparison.
    FillSample(value.ServerTimestamp, seed + 1);
    value.SourcePicoseconds = static_cast<uint16_t>(1 + seed % 9999);
    value.ServerPicoseconds = static_cast<uint16_t>(2 + seed % 9999);
}

void FillSample(CVariant& value, int seed) {
    switch (seed % 3) {
        case 0:
            value.SetDouble(0.5 + seed);
            break;
        case 1: {
            std::wstring text;
            FillSample(text, seed);
            value.SetString(text);
            break;
        }
        default: {
            // Reached when the remainder is 2; seed 2 gives 2, -2, 99.
            BuiltInArray<int32_t> numbers{seed, -seed, 99};
            value.SetContainer(numbers);
            break;
        }
    }
}

void FillSample(CDiagnosticInfo& value, int seed) {
    // The four indexes are consecutive, 3, 4, 5, 6 for seed 53, so two swapped fields cannot
    // compare equal.
    value.SymbolicId = seed % 50;
    value.NamespaceUri = 1 + seed % 50;
    value.LocalizedText = 2 + seed % 50;
    value.Locale = 3 + seed % 50;
    value.AdditionalInfo = L"info " + std::to_wstring(seed);
    value.InnerStatusCode = CStatusCode(SampleStatusCode(seed + 1));
    value.InnerDiagnosticInfo = std::make_unique<CDiagnosticInfo>();
    value.InnerDiagnosticInfo->SymbolicId = 4 + seed % 50;
    value.InnerDiagnosticInfo->AdditionalInfo = L"inner";
}

bool SameValue(const std::wstring& a, const std::wstring& b, Mismatch& mismatch) {
    return a == b || mismatch.Note("\"" + WideToUtf8(a) + "\" != \"" + WideToUtf8(b) + "\"");
}

bool SameValue(const CNodeId& a, const CNodeId& b, Mismatch& mismatch) {
    // Settled by nullness alone before the equality operator is reached, so two null ids match
    // here.
    if (a.IsNull() || b.IsNull())
        return a.IsNull() == b.IsNull() || mismatch.Note("one node id is null");
    return a == b || mismatch.Note("node ids differ");
}

bool SameValue(const CExpandedNodeId& a, const CExpandedNodeId& b, Mismatch& mismatch) {
    if (!SameValue(a.GetNodeId(), b.GetNodeId(), mismatch))
        return mismatch.In("NodeId");
    return (a.GetNamespaceUri() == b.GetNamespaceUri() && a.GetServerIndex() == b.GetServerIndex()) ||
           mismatch.Note("namespace URIs or server indexes differ");
}

bool SameValue(const CExtensionObject& a, const CExtensionObject& b, Mismatch& mismatch) {
    // Must come first: the switch below looks at the encoding of a alone and then reads the same
    // kind of body from both.
    if (a.GetEncoding() != b.GetEncoding())
        return mismatch.Note("encoding " + std::to_string(a.GetEncoding()) + " != " + std::to_string(b.GetEncoding()));
    if (!SameValue(a.GetTypeId(), b.GetTypeId(), mismatch))
        return mismatch.In("TypeId");
    switch (a.GetEncoding()) {
        case CExtensionObject::EncodingBinary:
            return *a.GetBinaryBody() == *b.GetBinaryBody() || mismatch.Note("binary bodies differ");
        case CExtensionObject::EncodingXml:
            return *a.GetXmlBody() == *b.GetXmlBody() || mismatch.Note("XML bodies differ");
        case CExtensionObject::EncodingEncodeable: {
            const auto left = a.GetEncodeable();
            const auto right = b.GetEncodeable();
            // The comparator is looked up by the left type but receives both bodies, so the types
            // have to match before it runs.
            if (left->GetEncodeableType() != right->GetEncodeableType())
                return mismatch.Note(std::string("body types ") + left->GetEncodeableType()->TypeName +
                                     " != " + right->GetEncodeableType()->TypeName);
            const GeneratedSample* sample = FindGeneratedSample(left->GetEncodeableType());
            if (sample == nullptr)
                return mismatch.Note("body of no generated class");
            return sample->same(*left, *right, mismatch) || mismatch.In("Body");
        }
        // Other encodings have no body compared here; equal encoding and type id are enough.
        default:
            return true;
    }
}

bool SameValue(const CVariant& a, const CVariant& b, Mismatch& mismatch) {
    if (a.IsEmpty() || b.IsEmpty())
        return a.IsEmpty() == b.IsEmpty() || mismatch.Note("one variant is empty");
    // The built-in type does not tell a scalar from an array or matrix of it, so the array type is
    // checked too.
    if (a.GetBuiltInType() != b.GetBuiltInType() || a.GetArrayType() != b.GetArrayType())
        return mismatch.Note("variant types differ");
    return a.Compare(b) == 0 || mismatch.Note("variant values differ");
}

bool SameValue(const CDataValue& a, const CDataValue& b, Mismatch& mismatch) {
    if (!SameValue(a.Value, b.Value, mismatch))
        return mismatch.In("Value");
    // These five fields share one message; the path does not say which of them differed.
    return (a.StatusCode == b.StatusCode && a.SourceTimestamp == b.SourceTimestamp &&
            a.ServerTimestamp == b.ServerTimestamp && a.SourcePicoseconds == b.SourcePicoseconds &&
            a.ServerPicoseconds == b.ServerPicoseconds) ||
           mismatch.Note("status or time stamps differ");
}

bool SameValue(const CDiagnosticInfo& a, const CDiagnosticInfo& b, Mismatch& mismatch) {
    return a.Compare(b) == 0 || mismatch.Note("diagnostic infos differ");
}

}  // namespace pexol::test::encoding
