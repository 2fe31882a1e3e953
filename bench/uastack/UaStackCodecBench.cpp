// 10,000 primitive records (a NodeId, a DateTime, a Double and a
// StatusCode each) encoded into and decoded from one buffer.

#include <benchmark/benchmark.h>

#include <vector>

#include "platform/uastack/opcua.h"

namespace {

constexpr int kRecords = 10000;

// The members are written and read in this order. The binary encoding carries no field names, so
// both sides must keep to the same sequence.
struct Record {
    OpcUa_NodeId node;
    OpcUa_DateTime time;
    OpcUa_Double value;
    OpcUa_StatusCode status;
};

std::vector<Record> MakeRecords() {
    std::vector<Record> records(kRecords);
    for (int i = 0; i < kRecords; ++i) {
        Record& r = records[static_cast<size_t>(i)];
        OpcUa_NodeId_Initialize(&r.node);
        r.node.NamespaceIndex = 2;
        // Ids start above 65535, so they do not fit the short NodeId forms and take 7 bytes each.
        // With 8 for the time, 8 for the value and 4 for the status, a record is 27 bytes and the
        // whole buffer 270,000.
        r.node.Identifier.Numeric = 100000u + static_cast<OpcUa_UInt32>(i);
        r.time = 133000000000000000LL + i;
        r.value = i * 0.5;
        // Every seventh record, beginning with the first, carries a bad status, so the codes are
        // not all the same.
        r.status = (i % 7 == 0) ? OpcUa_BadTimeout : OpcUa_Good;
    }
    return records;
}

OpcUa_MessageContext Context() {
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    return context;
}

void Encode(OpcUa_Encoder* e, const std::vector<Record>& records) {
    for (const Record& r : records) {
        e->WriteNodeId(e, "Node", &r.node, nullptr);
        e->WriteDateTime(e, "Time", &r.time, nullptr);
        e->WriteDouble(e, "Value", &r.value, nullptr);
        e->WriteStatusCode(e, "Status", &r.status, nullptr);
    }
}

// Prepares the input for the decode benchmark with the same Encode function that the encode
// benchmark times.
std::vector<OpcUa_Byte> EncodedRecords() {
    const std::vector<Record> records = MakeRecords();
    const OpcUa_MessageContext context = Context();
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_Encoder* encoder = nullptr;
    // Created with 0 as its first argument, as in the encode benchmark, so no size has to be
    // worked out from the records.
    OpcUa_MemoryStream_CreateWriteable(0, &stream);
    OpcUa_BinaryEncoder_Create(&encoder);
    encoder->Open(encoder, stream, &context);
    Encode(encoder, records);
    const OpcUa_Byte* data = nullptr;
    OpcUa_UInt32 length = 0;
    OpcUa_MemoryStream_GetBuffer(stream, &data, &length);
    // Copied out before the stream is deleted below, as the pointer refers to the stream's own
    // buffer.
    std::vector<OpcUa_Byte> bytes(data, data + length);
    encoder->Delete(&encoder);
    stream->Delete(&stream);
    return bytes;
}

void BM_Encode10000Records(benchmark::State& state) {
    // Records, context and encoder are set up outside the loop, so a pass consists of reset, open,
    // encode and close.
    const std::vector<Record> records = MakeRecords();
    const OpcUa_MessageContext context = Context();
    OpcUa_Encoder* encoder = nullptr;
    OpcUa_BinaryEncoder_Create(&encoder);
    // One buffer serves every pass, as a transport reuses its chunk buffers.
    OpcUa_OutputStream* stream = nullptr;
    OpcUa_MemoryStream_CreateWriteable(0, &stream);
    for (auto _ : state) {
        // Puts the stream back to its start; without it each pass would append to the output of
        // the one before.
        OpcUa_MemoryStream_Reset(stream);
        encoder->Open(encoder, stream, &context);
        Encode(encoder, records);
        encoder->Close(encoder);
    }
    stream->Delete(&stream);
    encoder->Delete(&encoder);
    // Counts records rather than passes: 500 passes are reported as 5,000,000 items.
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Encode10000Records);

void BM_Decode10000Records(benchmark::State& state) {
    const std::vector<OpcUa_Byte> bytes = EncodedRecords();
    const OpcUa_MessageContext context = Context();
    OpcUa_Decoder* decoder = nullptr;
    OpcUa_BinaryDecoder_Create(&decoder);
    Record r{};
    for (auto _ : state) {
        OpcUa_InputStream* stream = nullptr;
        // A fresh stream over the same bytes lets every pass begin at the first record. The stream
        // reads from the vector's memory, which outlives the loop.
        OpcUa_MemoryStream_CreateReadable(bytes.data(), static_cast<OpcUa_UInt32>(bytes.size()), &stream);
        decoder->Open(decoder, stream, &context);
        for (int i = 0; i < kRecords; ++i) {
            // One record is reused for all reads, so its NodeId is initialised before and cleared
            // after each of them. A NodeId can own memory for some identifier types, and this
            // pairing is part of the measured cost.
            OpcUa_NodeId_Initialize(&r.node);
            decoder->ReadNodeId(decoder, "Node", &r.node);
            decoder->ReadDateTime(decoder, "Time", &r.time);
            decoder->ReadDouble(decoder, "Value", &r.value);
            decoder->ReadStatusCode(decoder, "Status", &r.status);
            OpcUa_NodeId_Clear(&r.node);
        }
        // Makes the decoded record count as used, so the compiler cannot drop the reads as having
        // no effect.
        benchmark::DoNotOptimize(r);
        decoder->Close(decoder);
        // The stream belongs to one pass and is deleted with it, while the decoder is kept and
        // opened again.
        stream->Delete(&stream);
    }
    decoder->Delete(&decoder);
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_Decode10000Records);

}  // namespace
