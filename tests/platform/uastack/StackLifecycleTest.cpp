// Start-up and shut-down of the platform and proxy/stub layers, the type
// table the stack builds from its known list and later registrations, and
// decoding of extension objects and messages through it.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/platform/uastack/CodecSupport.h"

namespace pexol::test::uastack {
namespace {

// Starts both layers for one test and stops them again.
class RunningStack {
public:
    // The platform comes first because the proxy/stub layer is started with its handle. The checks
    // are EXPECT, as gtest's fatal assertions cannot be used in a constructor. The default limit
    // is 16 MiB (2^24).
    explicit RunningStack(OpcUa_Int32 maxStringLength = 16777216) {
        EXPECT_EQ(OpcUa_P_Initialize(&platform_), OpcUa_Good);
        EXPECT_NE(platform_, nullptr);
        OpcUa_ProxyStubConfiguration config;
        OpcUa_ProxyStubConfiguration_InitializeDefaults(&config);
        config.iSerializer_MaxStringLength = maxStringLength;
        EXPECT_EQ(OpcUa_ProxyStub_Initialize(platform_, &config), OpcUa_Good);
    }
    // Stops the layers in the reverse order of their start.
    ~RunningStack() {
        OpcUa_ProxyStub_Clear();
        OpcUa_P_Clean(&platform_);
    }
    OpcUa_Handle platform() const { return platform_; }

private:
    OpcUa_Handle platform_ = nullptr;
};

// Picks up the limits in force at the time of the call, so it must be called after the stack is
// started or reconfigured.
OpcUa_MessageContext StackContext() {
    OpcUa_MessageContext context;
    OpcUa_MessageContext_Initialize(&context);
    return context;
}

// A caller's record in the longer form: a copy of a stack record with a
// factory that counts the objects it makes.
std::atomic<int> g_created{0};
// The object must come from malloc and be initialized, because the stack later clears it and frees
// it with free().
void* CreateServiceFault() {
    ++g_created;
    auto* fault = static_cast<OpcUa_ServiceFault*>(std::malloc(sizeof(OpcUa_ServiceFault)));
    OpcUa_ServiceFault_Initialize(fault);
    return fault;
}

// Only fits the ServiceFault type: the factory makes a ServiceFault whatever type is copied here.
OpcUa_EncodeableTypeRecord WithFactory(const OpcUa_EncodeableType& type) {
    return OpcUa_EncodeableTypeRecord{type, nullptr, &CreateServiceFault, nullptr};
}

// Encodes a fault with the given result. The handle 42 is a fixed mark that ExpectServiceFault()
// looks for. The fault can be cleared before the return because the encoder holds the bytes by
// then.
Bytes ServiceFaultMessage(OpcUa_StatusCode result) {
    OpcUa_ServiceFault fault;
    OpcUa_ServiceFault_Initialize(&fault);
    fault.ResponseHeader.ServiceResult = result;
    fault.ResponseHeader.RequestHandle = 42;
    EncoderSession encoder(StackContext());
    EXPECT_EQ(encoder->WriteMessage(encoder.get(), &fault, &OpcUa_ServiceFault_EncodeableType.Type), OpcUa_Good);
    OpcUa_ServiceFault_Clear(&fault);
    return encoder.bytes();
}

// Decodes a message, checks it is a ServiceFault with the result, frees it.
void ExpectServiceFault(const Bytes& bytes, OpcUa_StatusCode result, OpcUa_EncodeableType** typeOut = nullptr) {
    // The ASSERTs below leave only this helper, not the calling test; *typeOut then keeps the
    // caller's value.
    DecoderSession decoder(bytes, StackContext());
    OpcUa_EncodeableType* type = nullptr;
    void* message = nullptr;
    ASSERT_EQ(decoder->ReadMessage(decoder.get(), &type, &message), OpcUa_Good);
    ASSERT_NE(type, nullptr);
    // The type id of ServiceFault. It is checked before the casts below, though a mismatch is only
    // reported and does not stop them.
    EXPECT_EQ(type->TypeId, 395u);
    EXPECT_EQ(static_cast<OpcUa_ServiceFault*>(message)->ResponseHeader.ServiceResult, result);
    EXPECT_EQ(static_cast<OpcUa_ServiceFault*>(message)->ResponseHeader.RequestHandle, 42u);
    if (typeOut != nullptr)
        *typeOut = type;
    // The message belongs to the caller of ReadMessage() and has to be freed through the type that
    // came with it.
    OpcUa_EncodeableObject_Delete(type, &message);
}

TEST(UaStackLifecycle, StartsStopsAndStartsAgainInOneProcess) {
    OpcUa_ProxyStubConfiguration config;
    OpcUa_ProxyStubConfiguration_InitializeDefaults(&config);
    // Before the start, both calls must be refused.
    EXPECT_EQ(OpcUa_ProxyStub_ReInitialize(&config), OpcUa_BadInvalidState);
    EXPECT_EQ(OpcUa_ProxyStub_AddTypes(OpcUa_KnownEncodeableTypes), OpcUa_BadInvalidState);
    // The second round shows that stopping leaves nothing behind that would block a new start.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        OpcUa_Handle platform = nullptr;
        ASSERT_EQ(OpcUa_P_Initialize(&platform), OpcUa_Good);
        OpcUa_Handle second = nullptr;
        // A second start of a running layer is refused, and the running one goes on working, as
        // the round trip below shows.
        EXPECT_EQ(OpcUa_P_Initialize(&second), OpcUa_BadInvalidState);
        ASSERT_EQ(OpcUa_ProxyStub_Initialize(platform, &config), OpcUa_Good);
        EXPECT_EQ(OpcUa_ProxyStub_Initialize(platform, &config), OpcUa_BadInvalidState);
        ExpectServiceFault(ServiceFaultMessage(OpcUa_BadTimeout), OpcUa_BadTimeout);

        // New settings reach encoders opened afterwards.
        OpcUa_ProxyStubConfiguration changed = config;
        // Changed in a copy, so that the second round starts with the defaults again.
        changed.iSerializer_MaxStringLength = 3;
        EXPECT_EQ(OpcUa_ProxyStub_ReInitialize(&changed), OpcUa_Good);
        EXPECT_EQ(StackContext().MaxStringLength, 3u);

        // Proxy/stub first, then the platform it runs on.
        OpcUa_ProxyStub_Clear();
        EXPECT_EQ(OpcUa_ProxyStub_GetTypeTable(), nullptr);
        EXPECT_EQ(OpcUa_P_Clean(&platform), OpcUa_Good);
        EXPECT_EQ(platform, nullptr);
    }
}

TEST(UaStackLifecycle, KnownTypesAreReadAtStartAndRestoredAtClean) {
    std::vector<OpcUa_EncodeableType*> original;
    for (OpcUa_EncodeableType** entry = OpcUa_KnownEncodeableTypes; *entry != nullptr; ++entry)
        original.push_back(*entry);
    // The list is to stay short: it holds what the stack itself needs, and other types are added
    // later.
    ASSERT_LE(original.size(), 20u);
    const char* const needed[] = {"RequestHeader",
                                  "ResponseHeader",
                                  "ServiceFault",
                                  "ChannelSecurityToken",
                                  "OpenSecureChannelRequest",
                                  "OpenSecureChannelResponse",
                                  "CloseSecureChannelRequest",
                                  "CloseSecureChannelResponse"};
    for (const char* name : needed) {
        bool found = false;
        for (OpcUa_EncodeableType* type : original)
            found = found || std::strcmp(type->TypeName, name) == 0;
        EXPECT_TRUE(found) << name;
    }

    // As the SDK does before start-up: every entry points at a copy in the
    // longer form; the ServiceFault copy has a factory.
    std::vector<OpcUa_EncodeableTypeRecord> copies;
    copies.reserve(original.size());
    for (OpcUa_EncodeableType* type : original) {
        // 395 is ServiceFault, the one type CreateServiceFault() can serve.
        copies.push_back(type->TypeId == 395 ? WithFactory(*type)
                                             : OpcUa_EncodeableTypeRecord{*type, nullptr, nullptr, nullptr});
    }
    // The addresses are taken only after the last copy is in the vector, so no growth can move
    // them. The copies have to outlive the stack that uses them.
    for (size_t i = 0; i < copies.size(); ++i)
        OpcUa_KnownEncodeableTypes[i] = &copies[i].Type;

    g_created = 0;
    {
        RunningStack stack;
        // Read at start-up only: a later change of the list is not seen.
        OpcUa_KnownEncodeableTypes[2] = nullptr;
        OpcUa_EncodeableType* type = nullptr;
        ExpectServiceFault(ServiceFaultMessage(OpcUa_BadNodeIdUnknown), OpcUa_BadNodeIdUnknown, &type);
        // Encoding used a fault on the stack frame; only the decoder went through the factory,
        // hence exactly one object.
        EXPECT_EQ(g_created, 1);
        // The type handed out is one of the copies, not the stack's own record.
        EXPECT_TRUE(type >= &copies.front().Type && type <= &copies.back().Type);
    }
    // Stopping has put back the old pointers, including entry 2, which was set to null above.
    for (size_t i = 0; i < original.size(); ++i)
        EXPECT_EQ(OpcUa_KnownEncodeableTypes[i], original[i]) << i;
    EXPECT_EQ(OpcUa_KnownEncodeableTypes[original.size()], nullptr);

    // The second start uses the stack's own records again.
    RunningStack again;
    ExpectServiceFault(ServiceFaultMessage(OpcUa_BadTimeout), OpcUa_BadTimeout);
    // Still 1: the message was decoded without the factory.
    EXPECT_EQ(g_created, 1);
}

TEST(UaStackLifecycle, LaterRecordsWinOverEarlierOnes) {
    RunningStack stack;
    OpcUa_EncodeableTypeRecord sdkFault = WithFactory(OpcUa_ServiceFault_EncodeableType.Type);
    OpcUa_EncodeableType* table[] = {&sdkFault.Type, nullptr};
    ASSERT_EQ(OpcUa_ProxyStub_AddTypes(table), OpcUa_Good);
    // The counter is global and may hold counts from another test.
    g_created = 0;
    OpcUa_EncodeableType* type = nullptr;
    ExpectServiceFault(ServiceFaultMessage(OpcUa_BadTimeout), OpcUa_BadTimeout, &type);
    // The stack's own ServiceFault record is in the table too, under the same ids; the one added
    // later is found.
    EXPECT_EQ(type, &sdkFault.Type);
    EXPECT_EQ(g_created, 1);
}

// A structure of another namespace: one UInt32.
struct Counter {
    OpcUa_UInt32 value;
};
// One UInt32 is 4 bytes. This must agree with what CounterEncode() writes.
OpcUa_StatusCode CounterSize(void*, OpcUa_Encoder*, OpcUa_Int32* size) {
    *size = 4;
    return OpcUa_Good;
}
OpcUa_StatusCode CounterEncode(void* object, OpcUa_Encoder* encoder) {
    // The null size pointer asks the encoder to write and not to measure.
    return encoder->WriteUInt32(encoder, "Value", &static_cast<Counter*>(object)->value, nullptr);
}
OpcUa_StatusCode CounterDecode(void* object, OpcUa_Decoder* decoder) {
    return decoder->ReadUInt32(decoder, "Value", &static_cast<Counter*>(object)->value);
}
// Not zero and not the value in the messages, so an object that was created but not decoded would
// show up as 7.
void CounterInitialize(void* object) { static_cast<Counter*>(object)->value = 7; }
void CounterClear(void*) {}

// The ids are those of the type, its binary encoding and its XML encoding. The namespace is given
// as a URI because its index depends on the table set at run time.
OpcUa_EncodeableTypeRecord g_counterType = {
    {const_cast<char*>("Counter"), 5000, 5002, 5001, const_cast<char*>("urn:pexol:test"), sizeof(Counter),
     &CounterInitialize, &CounterClear, &CounterSize, &CounterEncode, &CounterDecode},
    nullptr,
    nullptr,
    nullptr};

TEST(UaStackLifecycle, ExtensionObjectsDecodeThroughRegisteredRecordsOrAsBytes) {
    RunningStack stack;
    OpcUa_EncodeableType* table[] = {&g_counterType.Type, nullptr};
    ASSERT_EQ(OpcUa_ProxyStub_AddTypes(table), OpcUa_Good);
    // The position is the namespace index: 0 for OPC UA, 1 for urn:other, 2 for the counter's
    // namespace.
    OpcUa_StringA uris[] = {const_cast<char*>(OpcUa_Namespace_Uri), const_cast<char*>("urn:other"),
                            const_cast<char*>("urn:pexol:test"), nullptr};
    ASSERT_EQ(OpcUa_ProxyStub_SetNamespaceUris(uris), OpcUa_Good);

    // Written with the record's encoding id in the record's namespace (2).
    Counter counter{0xABCD};
    OpcUa_ExtensionObject written;
    OpcUa_ExtensionObject_Initialize(&written);
    written.Encoding = OpcUa_ExtensionObjectEncoding_EncodeableObject;
    written.Body.EncodeableObject.Type = &g_counterType.Type;
    // Points at a local variable, so the written object must not be cleared: that would free
    // memory that is not on the heap.
    written.Body.EncodeableObject.Object = &counter;
    EncoderSession encoder(StackContext());
    ASSERT_EQ(encoder->WriteExtensionObject(encoder.get(), "x", &written, nullptr), OpcUa_Good);
    // In order: 01 for a four-byte node id, namespace 2, id 5002 = 0x138A with its low byte first,
    // 01 for a binary body, the body length 4, and 0xABCD as a little-endian UInt32.
    EXPECT_EQ(Hex(encoder.bytes()),
              "01"
              "02"
              "8a13"
              "01"
              "04000000"
              "cdab0000");

    struct Case {
        const char* name;
        std::string hex;
        OpcUa_Int32 encoding;
        OpcUa_UInt32 value;  // of the decoded object
    };
    // The second case has a body of 6 bytes, of which the counter reads 4; the extra 01 02 must be
    // passed over. The last two carry the same id 5002 under index 1, which is urn:other, and
    // under index 9, which is beyond the three URIs, so no record matches and the body stays as
    // bytes.
    const Case cases[] = {
        {"registered", Hex(encoder.bytes()), OpcUa_ExtensionObjectEncoding_EncodeableObject, 0xABCD},
        {"registered, longer body skipped",
         "01028a1301"
         "06000000"
         "cdab00000102",
         OpcUa_ExtensionObjectEncoding_EncodeableObject, 0xABCD},
        {"same id in another namespace",
         "01018a1301"
         "04000000"
         "cdab0000",
         OpcUa_ExtensionObjectEncoding_Binary, 0},
        {"unknown namespace index",
         "01098a1301"
         "04000000"
         "cdab0000",
         OpcUa_ExtensionObjectEncoding_Binary, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecoderSession decoder(FromHex(c.hex), StackContext());
        OpcUa_ExtensionObject read;
        OpcUa_ExtensionObject_Initialize(&read);
        ASSERT_EQ(decoder->ReadExtensionObject(decoder.get(), "x", &read), OpcUa_Good);
        // The whole body is consumed, whether or not it was decoded to its end.
        EXPECT_EQ(decoder.remaining(), 0u);
        EXPECT_EQ(read.Encoding, c.encoding);
        // The id from the wire is kept in decoded objects as well.
        EXPECT_EQ(read.TypeId.NodeId.Identifier.Numeric, 5002u);
        if (c.encoding == OpcUa_ExtensionObjectEncoding_EncodeableObject) {
            EXPECT_EQ(read.Body.EncodeableObject.Type, &g_counterType.Type);
            EXPECT_EQ(static_cast<Counter*>(read.Body.EncodeableObject.Object)->value, c.value);
        } else {
            EXPECT_EQ(Hex(Bytes(read.Body.Binary.Data, read.Body.Binary.Data + read.Body.Binary.Length)), "cdab0000");
        }
        OpcUa_ExtensionObject_Clear(&read);
    }
}

TEST(UaStackLifecycle, BodyDecoderCannotReadPastItsBody) {
    RunningStack stack;
    OpcUa_EncodeableType* table[] = {&g_counterType.Type, nullptr};
    ASSERT_EQ(OpcUa_ProxyStub_AddTypes(table), OpcUa_Good);
    // The counter's namespace has index 1 here, so the id bytes 01018a13 now name the counter; in
    // the test above they meant urn:other.
    OpcUa_StringA uris[] = {const_cast<char*>(OpcUa_Namespace_Uri), const_cast<char*>("urn:pexol:test"), nullptr};
    ASSERT_EQ(OpcUa_ProxyStub_SetNamespaceUris(uris), OpcUa_Good);
    // The body claims two bytes; the counter needs four, which follow.
    DecoderSession decoder(FromHex("01018a1301"
                                   "02000000"
                                   "cdab0000"),
                           StackContext());
    OpcUa_ExtensionObject read;
    OpcUa_ExtensionObject_Initialize(&read);
    // Only 2 of the 4 bytes lie inside the body, so the read must fail even though the message
    // itself holds enough.
    EXPECT_EQ(decoder->ReadExtensionObject(decoder.get(), "x", &read), OpcUa_BadDecodingError);
    // Clearing must also work after a failed read.
    OpcUa_ExtensionObject_Clear(&read);
}

std::mutex g_linesMutex;
std::vector<std::string> g_lines;
// The hook is a plain function pointer without a context argument, so the lines go into a global.
// The text is copied, as the pointer need not be valid after the call.
void CollectLine(const char* line) {
    std::lock_guard lock(g_linesMutex);
    g_lines.emplace_back(line);
}

TEST(UaStackLifecycle, TraceLinesReachTheHookAtTheirLevel) {
    g_lines.clear();
    // Set before the start, so that the start-up lines are caught too.
    g_OpcUa_P_TraceHook = &CollectLine;
    {
        RunningStack stack;
        // Fatal, because front() of an empty vector is undefined.
        ASSERT_FALSE(g_lines.empty());
        EXPECT_NE(g_lines.front().find("OpcUa_ProxyStub_Initialize"), std::string::npos);
        EXPECT_EQ(g_lines.front().back(), '\n');
        g_lines.clear();
        OpcUa_Trace_ChangeTraceLevel(OPCUA_TRACE_LEVEL_ERROR);
        // Below the chosen level, so it must not reach the hook.
        OpcUa_Trace(OPCUA_TRACE_LEVEL_SYSTEM, "quiet %d", 1);
        OpcUa_Trace(OPCUA_TRACE_LEVEL_ERROR, "loud %d%%", 2);
        ASSERT_EQ(g_lines.size(), 1u);
        // The text is formatted before the hook sees it, %% becoming one %, and a newline is
        // added.
        EXPECT_EQ(g_lines[0], "loud 2%\n");
        // Level 0 silences even errors, so the count stays at 1.
        OpcUa_Trace_ChangeTraceLevel(0);
        OpcUa_Trace(OPCUA_TRACE_LEVEL_ERROR, "off");
        EXPECT_EQ(g_lines.size(), 1u);
    }
    // Taken off only after the stack has stopped, so lines from the shut-down still have a hook to
    // go to.
    g_OpcUa_P_TraceHook = nullptr;
}

TEST(UaStackValues, InitializeGivesEmptyValuesAndClearFreesWhatIsOwned) {
    OpcUa_ByteString bytes;
    OpcUa_ByteString_Initialize(&bytes);
    // A null byte string has length -1, which sets it apart from an empty one of length 0.
    EXPECT_EQ(bytes.Length, -1);
    EXPECT_EQ(bytes.Data, nullptr);
    OpcUa_NodeId node;
    OpcUa_NodeId_Initialize(&node);
    EXPECT_TRUE(OpcUa_NodeId_IsNull(&node));

    // A malloc block handed over is freed by the string (the one shared heap).
    OpcUa_String text;
    OpcUa_String_Initialize(&text);
    // Five letters and the terminating NUL.
    char* block = static_cast<char*>(std::malloc(6));
    std::memcpy(block, "hello", 6);
    // The string takes the block over without copying it, so the test must not free it; Clear
    // does.
    ASSERT_EQ(OpcUa_String_AttachWithOwnership(&text, block), OpcUa_Good);
    EXPECT_STREQ(OpcUa_String_GetRawString(&text), "hello");
    EXPECT_EQ(OpcUa_String_StrLen(&text), 5u);
    OpcUa_String_Clear(&text);
    EXPECT_TRUE(OpcUa_String_IsNull(&text));

    // A stack block is released with free().
    void* memory = OpcUa_Memory_Alloc(16);
    ASSERT_NE(memory, nullptr);
    std::free(memory);

    char destination[4];
    // Five bytes do not fit into four, and the call is refused. The next one copies three letters
    // and the NUL, which fill the buffer exactly.
    EXPECT_EQ(OpcUa_Memory_MemCpy(destination, sizeof(destination), "abcde", 5), OpcUa_BadOutOfRange);
    EXPECT_EQ(OpcUa_Memory_MemCpy(destination, sizeof(destination), "abc", 4), OpcUa_Good);
    EXPECT_STREQ(destination, "abc");
}

TEST(UaStackValues, GuidTextIsNewlyAllocated) {
    // The first three groups are integers and print as written; the last eight bytes print in
    // array order, split 2 and 6.
    const OpcUa_Guid guid{0x72962B91u, 0xFA75u, 0x4AE6u, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
    char* text = nullptr;
    ASSERT_EQ(OpcUa_Guid_ToString(&guid, &text), OpcUa_Good);
    EXPECT_STREQ(text, "72962B91-FA75-4AE6-8D28-B404DC7DAF63");
    // The text belongs to the caller and goes back to the stack's heap.
    OpcUa_Memory_Free(text);
    // 4 + 2 + 2 + 8 bytes, without padding.
    static_assert(sizeof(OpcUa_Guid) == 16);
}

}  // namespace
}  // namespace pexol::test::uastack
