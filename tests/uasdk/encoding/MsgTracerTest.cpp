// The message tracer: the dump's layout, the mask and level rules, and deep
// nesting that grows the indentation instead of overflowing it.

#include <gtest/gtest.h>

#include <cstdarg>
#include <memory>
#include <sstream>

#include "framework/ITraceSrv.h"
#include "framework/Trace.h"
#include "tests/uasdk/encoding/TestStructure.h"
#include "uasdk/base/ExtensionObject.h"
#include "uasdk/base/generated/StatusCodes.h"
#include "uasdk/base/TextOutput.h"
#include "uasdk/encoding/EncodeableType.h"
#include "uasdk/encoding/IEncoder.h"
#include "uasdk/base/ExpectedStatus.h"
#include "uasdk/encoding/MsgTracer.h"
#include "uasdk/encoding/generated/ActivateSessionRequest.h"
#include "uasdk/encoding/generated/IssuedIdentityToken.h"
#include "uasdk/encoding/generated/UserNameIdentityToken.h"

namespace pexol::test::encoding {
namespace {

using namespace Opc::Ua;

// Keeps the masked lines; masks and level as configured.
class MaskedTraceSrv : public utils::ITraceSrv {
public:
    // With this bit alone the tracer dumps faults but not a ReadRequest, as the tests below show.
    // Tests add further bits to switch on single messages.
    uint64_t masks = 0x8000000000000000ull;
    // Levels up to and including this one are enabled, so a higher number lets more through. At 1
    // a timeout fault is left out, at 2 it is dumped.
    int32_t level = 1;
    std::vector<std::pair<uint64_t, std::string>> lines;

    void initialize(const utils::application_ref&) override {}
    void uninitialize(const utils::application_ref&) override {}
    int32_t get_state() override { return 0; }
    void configure(const std::wstring&, const utils::ITraceCfg&) override {}
    bool is_level_enabled(int32_t l) override { return l <= level; }
    bool is_mask_enabled(uint64_t mask) override { return (mask & masks) != 0; }
    bool is_enabled() override { return true; }
    int32_t get_level() override { return level; }
    uint64_t get_masks() override { return masks; }
    void vtrace(int32_t, const wchar_t*, const wchar_t*, va_list) override {}
    void trace(int32_t, const wchar_t*, const wchar_t*, ...) override {}
    // Reads exactly one C string from the variable arguments, which is valid only while the format
    // is "%s"; that is why the format is checked first. The text is copied into a std::string, so
    // the line outlives the caller's buffer.
    void trace_masked(uint64_t mask, const char* tag, const char* format, ...) override {
        EXPECT_STREQ(tag, "SdkStack    ");
        EXPECT_STREQ(format, "%s");
        va_list args;
        va_start(args, format);
        lines.emplace_back(mask, va_arg(args, const char*));
        va_end(args);
    }
};

// A message of a given record: an array, an enumeration without a name
// for its value, an extension object with a decoded body, a structure.
class CTestMessage : public IEncodeable {
public:
    CTestMessage() = default;
    // The record passed in decides which message this object poses as, so one class can stand for
    // both a ReadRequest and a TestStackRequest.
    explicit CTestMessage(const EncodeableTypeDescriptor* type) : m_type(type) {}
    BuiltInArray<uint32_t> ArrayDimensions{2, 3};
    int32_t Color = 2;
    CExtensionObject Body;
    CTestInner Header;

    // The dump follows these calls: their order gives the order of the lines, and the names passed
    // here become the labels. The structure is the exception, as it appears under its type name
    // TestInner and not as "Header".
    void Encode(IEncoder& e, const char*, int32_t* size) const override {
        e.WriteUInt32Array(&ArrayDimensions, "ArrayDimensions", size);
        // The default 2 has no name in TestColorType, which makes the dump print its "enum not
        // found" text.
        e.WriteEnumerated(&Color, &TestColorType, "Color", size);
        e.WriteExtensionObject(&Body, "Body", size);
        e.WriteEncodeable(&Header, &CTestInner::Type, "Header", size);
    }
    void Decode(IDecoder&, const char*) override {}
    const EncodeableTypeDescriptor* GetEncodeableType() const override { return m_type; }

private:
    const EncodeableTypeDescriptor* m_type = nullptr;
};

// A fault: a header whose ServiceResult is the given code.
class CTestFault : public IEncodeable {
public:
    CStatusCode Result;
    // This class is local to the test, so the tracer can learn the status only by running Encode.
    // The status is deliberately not the first field.
    void Encode(IEncoder& e, const char*, int32_t* size) const override {
        const uint32_t handle = 1;
        e.WriteUInt32(&handle, "RequestHandle", size);
        e.WriteStatusCode(&Result, "ServiceResult", size);
    }
    void Decode(IDecoder&, const char*) override {}
    const EncodeableTypeDescriptor* GetEncodeableType() const override { return &Type; }
    static const EncodeableTypeDescriptor Type;
};
const EncodeableTypeDescriptor CTestFault::Type = MakeMessageType<CTestFault>("ServiceFault", 395, 396, 397);

const EncodeableTypeDescriptor ReadRequestType = MakeMessageType<CTestMessage>("ReadRequest", 629, 630, 631);
const EncodeableTypeDescriptor TestStackRequestType = MakeMessageType<CTestMessage>("TestStackRequest", 410, 411, 412);

class MsgTracerTest : public ::testing::Test {
protected:
    // The trace service is global. It is set before each test and cleared afterwards, so later
    // tests do not write into this recorder. Each test gets a new fixture and thus a recorder with
    // default masks, default level and no lines.
    void SetUp() override { utils::set_trace_service(m_trace); }
    void TearDown() override { utils::set_trace_service(nullptr); }
    std::shared_ptr<MaskedTraceSrv> m_trace = std::make_shared<MaskedTraceSrv>();
};

TEST_F(MsgTracerTest, ReadRequestDumpWhenItsBitIsOn) {
    CTestMessage request(&ReadRequestType);
    auto inner = std::shared_ptr<IEncodeable>(new CTestInner());
    static_cast<CTestInner&>(*inner).Id = 9;
    request.Body.SetEncodeable(inner);
    request.Header.Id = 4;

    // The tracer does its work in the constructor, so the recorded lines can be checked while the
    // object still exists.
    CMsgTracer off(&request, true);
    EXPECT_TRUE(m_trace->lines.empty());

    m_trace->masks |= 0x100000;
    CMsgTracer on(&request, true);
    ASSERT_EQ(m_trace->lines.size(), 1u);
    // The line is filed under the message's own bit, not under the whole set of enabled masks.
    EXPECT_EQ(m_trace->lines[0].first, 0x100000u);
    // The text is compared exactly, spaces and tabs included. A level adds four spaces: the body's
    // Id stands at 12, inside message, extension object and structure, and the header's Id at 8.
    // The closing braces of the array (column 0) and of the extension object (five spaces) are
    // exceptions to this. The Ids 9 and 4 tell the body from the header.
    EXPECT_EQ(m_trace->lines[0].second,
              "\n{ReadRequest\n"
              "    {ArrayDimensions[2]    \t2\n"
              "    \t3\n"
              "}\n"
              "    Color\tenum not found ???\n"
              "    Body\t{CExtensionObject\n"
              "        {TestInner\n"
              "            Id\t9\n"
              "            Name\t\n"
              "        }\n"
              "     }\n"
              "    {TestInner\n"
              "        Id\t4\n"
              "        Name\t\n"
              "    }\n"
              "}\n");

    // With false as second argument only the message name is written, on the same mask condition.
    CMsgTracer brief(&request, false);
    EXPECT_EQ(m_trace->lines.back().second, "{ ReadRequest }\n");
}

TEST_F(MsgTracerTest, FaultsTestMessagesAndNoMessage) {
    CTestFault fault;
    fault.Result = CStatusCode(0x80340000u);
    CMsgTracer anyFault(&fault, true);
    ASSERT_EQ(m_trace->lines.size(), 1u);
    EXPECT_NE(m_trace->lines[0].second.find("ServiceResult\t"), std::string::npos);

    // At level 1 this status adds no line, so the count stays at 1.
    fault.Result = CStatusCode(OpcUa_BadTimeout);
    CMsgTracer timeoutAtWarning(&fault, true);
    EXPECT_EQ(m_trace->lines.size(), 1u);
    // A fault the caller expects (BadMessageNotAvailable to a Republish)
    // is as routine; one it does not expect is dumped.
    fault.Result = CStatusCode(StatusCodes::BadMessageNotAvailable);
    {
        // The expectation holds for the lifetime of this object. The inner block ends it, so the
        // next tracer meets the same status as an unexpected one.
        const ExpectedStatusScope expected([](uint32_t code) { return code == StatusCodes::BadMessageNotAvailable; });
        CMsgTracer expectedAtWarning(&fault, true);
        EXPECT_EQ(m_trace->lines.size(), 1u);
    }
    CMsgTracer unexpected(&fault, true);
    EXPECT_EQ(m_trace->lines.size(), 2u);
    // Brings the count back to 1, so that the 2 expected below can only come from the timeout
    // dumped at level 2.
    m_trace->lines.pop_back();
    fault.Result = CStatusCode(OpcUa_BadTimeout);
    m_trace->level = 2;
    CMsgTracer timeoutAtInfo(&fault, true);
    EXPECT_EQ(m_trace->lines.size(), 2u);

    // All bits are on from here, so the missing lines are not the masks' doing: a TestStackRequest
    // and a null message are left out by rule.
    m_trace->masks = ~0ull;
    CTestMessage testRequest(&TestStackRequestType);
    CMsgTracer never(&testRequest, true);
    CMsgTracer none(nullptr, true);
    EXPECT_EQ(m_trace->lines.size(), 2u);
}

TEST_F(MsgTracerTest, IdentityTokenSecretsAreNotDumped) {
    // Bit 6: ActivateSession.
    m_trace->masks |= 0x40;
    const CByteString secret{'s', 'e', 'c', 'r', 'e', 't'};
    auto userName = std::make_shared<CUserNameIdentityToken>();
    userName->UserName = L"operator";
    userName->Password = secret;
    auto issued = std::make_shared<CIssuedIdentityToken>();
    issued->TokenData = secret;
    for (const std::shared_ptr<IEncodeable>& token :
         {std::shared_ptr<IEncodeable>(userName), std::shared_ptr<IEncodeable>(issued)}) {
        m_trace->lines.clear();
        CActivateSessionRequest request;
        request.UserIdentityToken.SetEncodeable(token);
        CMsgTracer dump(&request, true);
        ASSERT_EQ(m_trace->lines.size(), 1u);
        const std::string& text = m_trace->lines[0].second;
        // The search uses the text that streaming a CByteString produces, not the plain word.
        std::ostringstream shown;
        shown << secret;
        EXPECT_EQ(text.find(shown.str()), std::string::npos) << text;
        // This shows that the dump did reach the secret field and put the marker in its place.
        // Without it, a dump that left out the token would pass as well.
        EXPECT_NE(text.find("\t{CByteString hidden}\n"), std::string::npos) << text;
    }
}

TEST_F(MsgTracerTest, DeepNestingGrowsTheIndentation) {
    CTestMessage request(&ReadRequestType);
    // 40 structures, each the body of the one around it.
    CTestStructure innermost;
    std::shared_ptr<IEncodeable> body(new CTestStructure());
    // Builds from the inside out: each turn wraps the current body in an extension object, stores
    // that in a new structure's Value and makes this structure the next body. After the loop, body
    // is the outermost structure.
    for (int i = 0; i < 40; ++i) {
        auto outer = std::shared_ptr<IEncodeable>(new CTestStructure());
        CExtensionObject object;
        object.SetEncodeable(body);
        static_cast<CTestStructure&>(*outer).Value.SetExtensionObject(object);
        body = outer;
    }
    request.Body.SetEncodeable(body);
    m_trace->masks = ~0ull;
    CMsgTracer deep(&request, true);
    // The 40 wrappers at two levels each give 80 levels, or 320 spaces. The search below finds a
    // substring, so a line indented further also matches.
    ASSERT_EQ(m_trace->lines.size(), 1u);
    // Two levels per structure (its braces and the extension object's).
    EXPECT_NE(m_trace->lines[0].second.find(std::string(4 * 80, ' ') + "{TestStructure"), std::string::npos);
}

}  // namespace
}  // namespace pexol::test::encoding
