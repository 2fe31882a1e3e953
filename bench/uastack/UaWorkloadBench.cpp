// Two workloads, each one array of 10,000 items (Int32 length, then the
// elements), through the stack's binary codec and through the SDK's
// CEncoder/CDecoder over it:
//  - DataValue: Double 1000.0 + i*0.25, status Good, source time stamp
//    2023-11-14T22:13:20Z + i ms, server time stamp 5 ms later;
//  - Variant mix, cycling Int32 (i - 5000), Double (i*1.5), String ("v" and
//    i left-padded with zeros to 16 digits), Boolean (i odd) and a Float
//    array of 10 (i + j*0.25).
// Decoding includes freeing the result. compare.sh runs node-opcua on the
// same work and checks the bytes: with --write-bytes=DIR this program
// writes what each path encodes there instead of measuring.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/uastack/opcua.h"
#include "framework/Clock.h"
#include "uasdk/base/DataValue.h"
#include "uasdk/base/Variant.h"
#include "uasdk/encoding/Decoder.h"
#include "uasdk/encoding/Encoder.h"

namespace {

using namespace Opc::Ua;

// Shared by the builders, the array writes, the count checks in the readers and the
// items-per-second figures, so a change here moves them all together. Text pads i to 16 digits, so
// its strings keep their length.
constexpr int kItems = 10000;
constexpr int kFloats = 10;
// 2023-11-14T22:13:20Z in 100-ns ticks since 1601-01-01.
constexpr OpcUa_DateTime kStart = (1700000000LL + 11644473600LL) * 10000000LL;

// Text(7) gives "v0000000000000007", 17 characters, so 32 bytes leave room for the terminator. The
// characters are plain ASCII, which SdkVariants relies on when it widens them one by one.
std::string Text(int i) {
    char digits[32];
    std::snprintf(digits, sizeof(digits), "v%016d", i);
    return digits;
}

// Rejects bad status codes only: an uncertain one passes. The exception carries the code in
// decimal.
void Check(OpcUa_StatusCode status) {
    if (OpcUa_IsBad(status))
        throw std::runtime_error("stack call failed: " + std::to_string(status));
}

// Returns the context by value so that Output and Input can set theirs up in a member initializer,
// before their constructor bodies run.
OpcUa_MessageContext Context() {
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    return context;
}

// ---- the stack's values

struct StackDataValues {
    // Sized once and never grown, so the pointer from data() that the array writer gets covers
    // kItems contiguous structures.
    std::vector<OpcUa_DataValue> items;
    StackDataValues() : items(kItems) {
        for (int i = 0; i < kItems; ++i) {
            OpcUa_DataValue& v = items[static_cast<size_t>(i)];
            OpcUa_DataValue_Initialize(&v);
            v.Value.Datatype = OpcUaId_Double;
            v.Value.ArrayType = OpcUa_VariantArrayType_Scalar;
            v.Value.Value.Double = 1000.0 + i * 0.25;
            v.StatusCode = OpcUa_Good;
            // The offset is counted in 100-ns ticks like kStart, so item 3 has a source time of
            // kStart + 30,000 ticks and a server time of kStart + 80,000.
            v.SourceTimestamp = kStart + i * utils::TicksPerMillisecond;
            v.ServerTimestamp = v.SourceTimestamp + 5 * utils::TicksPerMillisecond;
        }
    }
    ~StackDataValues() {
        for (OpcUa_DataValue& v : items)
            OpcUa_DataValue_Clear(&v);
    }
};

// Owns the strings and float arrays its variants point to, and frees them in the destructor. Don't
// copy one: the vector would copy the bare pointers and both destructors would clear the same
// memory. The callers pass temporaries, which are built in place or bound to a reference.
struct StackVariants {
    std::vector<OpcUa_Variant> items;
    StackVariants() : items(kItems) {
        for (int i = 0; i < kItems; ++i) {
            OpcUa_Variant& v = items[static_cast<size_t>(i)];
            OpcUa_Variant_Initialize(&v);
            v.ArrayType = OpcUa_VariantArrayType_Scalar;
            // Datatype and the union member must be set as a pair in each case, because the
            // encoder and OpcUa_Variant_Clear choose the member by Datatype and ArrayType. The
            // scalar ArrayType set above holds for all but the last case.
            switch (i % 5) {
                case 0:
                    v.Datatype = OpcUaId_Int32;
                    v.Value.Int32 = i - 5000;
                    break;
                case 1:
                    v.Datatype = OpcUaId_Double;
                    v.Value.Double = i * 1.5;
                    break;
                case 2:
                    v.Datatype = OpcUaId_String;
                    // The variant gets a copy of its own, as the temporary from Text is gone at
                    // the end of this statement.
                    Check(OpcUa_String_AttachCopy(&v.Value.String, Text(i).c_str()));
                    break;
                case 3:
                    v.Datatype = OpcUaId_Boolean;
                    // i is 3, 8, 13 and so on here, alternately odd and even, so the values
                    // alternate between true and false.
                    v.Value.Boolean = (i % 2) != 0 ? OpcUa_True : OpcUa_False;
                    break;
                default: {
                    // Taken from the stack's allocator because OpcUa_Variant_Clear later frees the
                    // array with the stack's own function; memory from new would not match it.
                    auto* floats = static_cast<OpcUa_Float*>(OpcUa_Memory_Alloc(kFloats * sizeof(OpcUa_Float)));
                    if (floats == nullptr)
                        throw std::bad_alloc();
                    // For i = 4 this gives 4.0, 4.25 and so on up to 6.25. Quarters of this size
                    // are exact in a float, so the cast loses nothing, and the SDK's array in
                    // SdkVariants gets the same bits.
                    for (int j = 0; j < kFloats; ++j)
                        floats[j] = static_cast<OpcUa_Float>(i + j * 0.25);
                    v.Datatype = OpcUaId_Float;
                    v.ArrayType = OpcUa_VariantArrayType_Array;
                    v.Value.Array.Length = kFloats;
                    v.Value.Array.Value.Array = floats;
                    break;
                }
            }
        }
    }
    ~StackVariants() {
        for (OpcUa_Variant& v : items)
            OpcUa_Variant_Clear(&v);
    }
};

// ---- the SDK's values

BuiltInArray<CDataValue> SdkDataValues() {
    // Must produce the same values as StackDataValues, or the two paths would no longer encode the
    // same work. The status code is not set here but left as CDataValue's constructor has it.
    BuiltInArray<CDataValue> items(kItems);
    for (int i = 0; i < kItems; ++i) {
        CDataValue& v = items[static_cast<size_t>(i)];
        v.Value.SetDouble(1000.0 + i * 0.25);
        v.SourceTimestamp = WireTicksToDateTime(kStart + i * utils::TicksPerMillisecond);
        // Adding 5 to i before multiplying gives the same time as the stack's source time plus 5
        // ms: item 3 is at kStart + 8 ms in both.
        v.ServerTimestamp = WireTicksToDateTime(kStart + (i + 5) * utils::TicksPerMillisecond);
    }
    return items;
}

// Mirrors the switch in StackVariants case by case; a change to a type or formula in one has to be
// made in the other too.
BuiltInArray<CVariant> SdkVariants() {
    BuiltInArray<CVariant> items(kItems);
    for (int i = 0; i < kItems; ++i) {
        CVariant& v = items[static_cast<size_t>(i)];
        switch (i % 5) {
            case 0:
                v.SetInt32(i - 5000);
                break;
            case 1:
                v.SetDouble(i * 1.5);
                break;
            case 2: {
                const std::string text = Text(i);
                // Widens each char to one wchar_t without any decoding, which is right for the
                // ASCII text that Text returns.
                v.SetString(std::wstring(text.begin(), text.end()));
                break;
            }
            case 3:
                v.SetBoolean((i % 2) != 0);
                break;
            default: {
                BuiltInArray<float> floats(kFloats);
                for (int j = 0; j < kFloats; ++j)
                    floats[static_cast<size_t>(j)] = static_cast<float>(i + j * 0.25);
                v.SetContainer(floats);
                break;
            }
        }
    }
    return items;
}

// ---- one pass of each direction

class Output {
public:
    // Stream and encoder are created once and reused by every Encode, so their creation stays out
    // of the measured loop. Copying is deleted because the destructor deletes both handles.
    Output() {
        Check(OpcUa_MemoryStream_CreateWriteable(0, &m_stream));
        Check(OpcUa_BinaryEncoder_Create(&m_encoder));
    }
    ~Output() {
        m_encoder->Delete(&m_encoder);
        m_stream->Delete(&m_stream);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // One buffer serves every pass, as a transport reuses its chunk buffers.
    template <class Fn>
    void Encode(Fn&& write) {
        // Resetting first makes each pass overwrite the last one, so that Bytes returns a single
        // encoded array and not all passes in a row.
        Check(OpcUa_MemoryStream_Reset(m_stream));
        Check(m_encoder->Open(m_encoder, m_stream, &m_context));
        try {
            write(*m_encoder);
        } catch (...) {
            // The encoder is closed on this path as well, so an exception from write doesn't leave
            // it open on the stream.
            m_encoder->Close(m_encoder);
            throw;
        }
        m_encoder->Close(m_encoder);
    }
    // Call it after Encode, which has closed the encoder by then. The result is a copy, so it
    // stays valid when the stream is reset or deleted.
    std::vector<OpcUa_Byte> Bytes() {
        const OpcUa_Byte* data = nullptr;
        OpcUa_UInt32 length = 0;
        Check(OpcUa_MemoryStream_GetBuffer(m_stream, &data, &length));
        return std::vector<OpcUa_Byte>(data, data + length);
    }

private:
    OpcUa_MessageContext m_context = Context();
    OpcUa_OutputStream* m_stream = nullptr;
    OpcUa_Encoder* m_encoder = nullptr;
};

// Keeps one encoded array and decodes it as often as asked. The decoder lives as long as the
// object, while each pass gets a stream of its own.
class Input {
public:
    explicit Input(std::vector<OpcUa_Byte> bytes) : m_bytes(std::move(bytes)) {
        Check(OpcUa_BinaryDecoder_Create(&m_decoder));
    }
    ~Input() { m_decoder->Delete(&m_decoder); }
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    template <class Fn>
    void Decode(Fn&& read) {
        OpcUa_InputStream* stream = nullptr;
        // A new readable stream starts at the first byte, so every pass reads the whole array
        // again. Creating and deleting it is part of the measured time.
        Check(OpcUa_MemoryStream_CreateReadable(m_bytes.data(), static_cast<OpcUa_UInt32>(m_bytes.size()), &stream));
        Check(m_decoder->Open(m_decoder, stream, &m_context));
        try {
            read(*m_decoder);
        } catch (...) {
            m_decoder->Close(m_decoder);
            stream->Delete(&stream);
            throw;
        }
        // The decoder is closed before the stream it was opened on is deleted; the exception path
        // above keeps the same order.
        m_decoder->Close(m_decoder);
        stream->Delete(&stream);
    }

private:
    std::vector<OpcUa_Byte> m_bytes;
    OpcUa_MessageContext m_context = Context();
    OpcUa_Decoder* m_decoder = nullptr;
};

void StackWriteDataValues(OpcUa_Encoder& e, const StackDataValues& v) {
    Check(e.WriteDataValueArray(&e, "Values", v.items.data(), kItems, nullptr));
}
void StackWriteVariants(OpcUa_Encoder& e, const StackVariants& v) {
    Check(e.WriteVariantArray(&e, "Values", v.items.data(), kItems, nullptr));
}
void SdkWriteDataValues(OpcUa_Encoder& e, const BuiltInArray<CDataValue>& v) {
    CEncoder(&e).WriteDataValueArray(&v, "Values", nullptr);
}
void SdkWriteVariants(OpcUa_Encoder& e, const BuiltInArray<CVariant>& v) {
    CEncoder(&e).WriteVariantArray(&v, "Values", nullptr);
}

// The stack's decoder is a structure of function pointers, so op names the field to call and the
// decoder is passed again as the first argument. Type must be the built-in type that matches T: it
// tells OpcUa_BuiltInType_ClearArray how to free the elements.
template <OpcUa_Byte Type, class T>
void StackRead(OpcUa_Decoder& d,
               OpcUa_StatusCode (*OpcUa_Decoder::*op)(OpcUa_Decoder*, const OpcUa_CharA*, T**, OpcUa_Int32*)) {
    T* items = nullptr;
    OpcUa_Int32 count = 0;
    const OpcUa_StatusCode status = (d.*op)(&d, "Values", &items, &count);
    // A wrong count is an error too, so a decode that stops short can't pass as a fast one.
    if (OpcUa_IsBad(status) || count != kItems)
        throw std::runtime_error("stack decode failed");
    // The clearing function takes the address of a void*, and a T** doesn't convert to void**,
    // hence the extra variable.
    void* doomed = items;
    OpcUa_BuiltInType_ClearArray(Type, &doomed, count);
}

// The counterpart of StackRead for the SDK. Nothing is freed explicitly: items is destroyed on
// return, inside the measured pass, which keeps the two paths comparable.
template <class T>
void SdkRead(OpcUa_Decoder& d, void (CDecoder::*op)(BuiltInArray<T>*, const char*)) {
    BuiltInArray<T> items;
    CDecoder decoder(&d);
    (decoder.*op)(&items, "Values");
    if (items.size() != kItems)
        throw std::runtime_error("SDK decode failed");
}

// ---- the benchmarks

template <class Values, class Write>
void Encoding(benchmark::State& state, const Values& values, Write write) {
    // Created before the loop like the values, so the loop times encoding alone, into a buffer
    // that earlier passes have already grown.
    Output output;
    for (auto _ : state)
        output.Encode([&](OpcUa_Encoder& e) { write(e, values); });
    // Counts array elements and not passes: 300 iterations are reported as 3,000,000 items.
    state.SetItemsProcessed(state.iterations() * kItems);
}

template <class Values, class Write, class Read>
void Decoding(benchmark::State& state, const Values& values, Write write, Read read) {
    Output output;
    // Encodes once, outside the loop, with the writer of the same path, so each path decodes the
    // bytes it produced itself.
    output.Encode([&](OpcUa_Encoder& e) { write(e, values); });
    Input input(output.Bytes());
    for (auto _ : state)
        input.Decode(read);
    state.SetItemsProcessed(state.iterations() * kItems);
}

// The temporary lives until the call to Encoding ends, so building and freeing the 10,000 items
// falls outside the timed loop. The other benchmarks do the same.
void BM_StackDataValueEncode(benchmark::State& state) { Encoding(state, StackDataValues(), StackWriteDataValues); }
void BM_StackDataValueDecode(benchmark::State& state) {
    Decoding(state, StackDataValues(), StackWriteDataValues,
             [](OpcUa_Decoder& d) { StackRead<OpcUaId_DataValue>(d, &OpcUa_Decoder::ReadDataValueArray); });
}
void BM_StackVariantEncode(benchmark::State& state) { Encoding(state, StackVariants(), StackWriteVariants); }
void BM_StackVariantDecode(benchmark::State& state) {
    Decoding(state, StackVariants(), StackWriteVariants,
             [](OpcUa_Decoder& d) { StackRead<OpcUaId_Variant>(d, &OpcUa_Decoder::ReadVariantArray); });
}
void BM_SdkDataValueEncode(benchmark::State& state) { Encoding(state, SdkDataValues(), SdkWriteDataValues); }
void BM_SdkDataValueDecode(benchmark::State& state) {
    Decoding(state, SdkDataValues(), SdkWriteDataValues,
             [](OpcUa_Decoder& d) { SdkRead(d, &CDecoder::ReadDataValueArray); });
}
void BM_SdkVariantEncode(benchmark::State& state) { Encoding(state, SdkVariants(), SdkWriteVariants); }
void BM_SdkVariantDecode(benchmark::State& state) {
    Decoding(state, SdkVariants(), SdkWriteVariants, [](OpcUa_Decoder& d) { SdkRead(d, &CDecoder::ReadVariantArray); });
}

BENCHMARK(BM_StackDataValueEncode);
BENCHMARK(BM_StackDataValueDecode);
BENCHMARK(BM_StackVariantEncode);
BENCHMARK(BM_StackVariantDecode);
BENCHMARK(BM_SdkDataValueEncode);
BENCHMARK(BM_SdkDataValueDecode);
BENCHMARK(BM_SdkVariantEncode);
BENCHMARK(BM_SdkVariantDecode);

// Each path's bytes into DIR, and each decoded back to the same count.
int WriteBytes(const std::string& dir) {
    // The directory must exist already, as opening the file doesn't create it; a failed open shows
    // up in the check after the write.
    const auto save = [&](const char* name, const std::vector<OpcUa_Byte>& bytes) {
        std::ofstream file(dir + "/" + name, std::ios::binary);
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (!file)
            throw std::runtime_error(std::string("cannot write ") + name);
    };
    // Takes values by value, but each caller passes a temporary, which is constructed directly in
    // the parameter. Passing a named StackVariants would copy its pointers. The file is written
    // before the decode, so the bytes are there to look at even if reading them back throws.
    const auto run = [&](const char* name, auto values, auto write, auto read) {
        Output output;
        output.Encode([&](OpcUa_Encoder& e) { write(e, values); });
        save(name, output.Bytes());
        Input(output.Bytes()).Decode(read);
    };
    run("stack-datavalue.bin", StackDataValues(), StackWriteDataValues,
        [](OpcUa_Decoder& d) { StackRead<OpcUaId_DataValue>(d, &OpcUa_Decoder::ReadDataValueArray); });
    run("stack-variant.bin", StackVariants(), StackWriteVariants,
        [](OpcUa_Decoder& d) { StackRead<OpcUaId_Variant>(d, &OpcUa_Decoder::ReadVariantArray); });
    run("sdk-datavalue.bin", SdkDataValues(), SdkWriteDataValues,
        [](OpcUa_Decoder& d) { SdkRead(d, &CDecoder::ReadDataValueArray); });
    run("sdk-variant.bin", SdkVariants(), SdkWriteVariants,
        [](OpcUa_Decoder& d) { SdkRead(d, &CDecoder::ReadVariantArray); });
    return 0;
}

}  // namespace

// Looks for the option before the benchmark library sees the arguments, because
// ReportUnrecognizedArguments would reject it. With "--write-bytes=/tmp/x" the first 14 characters
// match and the rest, "/tmp/x", is the directory. The first match wins and no benchmark runs.
int main(int argc, char** argv) {
    const std::string option = "--write-bytes=";
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], option.c_str(), option.size()) == 0)
            return WriteBytes(argv[i] + option.size());
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
