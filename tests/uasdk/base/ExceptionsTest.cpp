/*
 * Checks what the SDK's exception classes and throw helpers carry and what they write to the
 * trace. Constructing an exception looks up the text for its status code, keeps that as what(),
 * and writes one EXCEPTION line that also holds any detail. The tests read those lines back
 * through a ScopedRecordingTrace, which has to exist before the exception is constructed. Further
 * tests cover the ways a line is held back: a flag on CException, an ExpectedStatusScope on the
 * throwing thread, or no trace service at all.
 */
#include "uasdk/base/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "RecordingTrace.h"
#include "uasdk/base/ExpectedStatus.h"
#include "uasdk/base/StatusCodeTable.h"

namespace Opc::Ua {
namespace {

using pexol::test::ScopedRecordingTrace;

// One way of throwing, with the code and text a handler sees and the exact line the trace gets.
// The thrower is a callable so that the throw happens inside the loop's try block, after the
// recorder is in place.
struct ExceptionCase {
    const char* name;
    std::function<void()> thrower;
    uint32_t code;
    const char* what;
    const wchar_t* traceText;
};

const char* const kInternalError = "An internal error occurred as a result of a programming or configuration error.";
const char* const kTypeMismatch =
    "The value supplied for the attribute is not of the same type as the attribute's value.";

TEST(Exceptions, MessageIsTheCodeTextAndTheDetailGoesToTheTrace) {
    // The line has three shapes. A code alone gives just its text; a detail adds the code in
    // lowercase hex and then the detail; a context with a detail leaves the code out and joins the
    // two with a space, hence "OpcUa_Encoder_Open , call failed.". The detail is data and not a
    // format string, so its percent signs must come out unchanged.
    const ExceptionCase cases[] = {
        {"code only", [] { throw CStatusCodeException(0x80AB0000); }, 0x80AB0000, "One or more arguments are invalid.",
         L"EXCEPTION: One or more arguments are invalid.\n"},
        {"code and detail", [] { throw CStatusCodeException(0x80020000, "SDK error: CreateSession failed."); },
         0x80020000, kInternalError,
         L"EXCEPTION: An internal error occurred as a result of a programming or configuration error. "
         L"(0x80020000), SDK error: CreateSession failed.\n"},
        {"code, context and detail",
         [] { throw CStatusCodeException(0x80060000, "OpcUa_Encoder_Open", ", call failed."); }, 0x80060000,
         "Encoding halted because of invalid data in the objects being serialized.",
         L"EXCEPTION: Encoding halted because of invalid data in the objects being serialized., "
         L"OpcUa_Encoder_Open , call failed.\n"},
        {"invalid type", [] { throw CInvalidTypeException("Invalid type"); }, 0x80740000, kTypeMismatch,
         L"EXCEPTION: The value supplied for the attribute is not of the same type as the attribute's value. "
         L"(0x80740000), Invalid type\n"},
        {"unknown code", [] { throw CStatusCodeException(0x12345678); }, 0x12345678, "unknown status code",
         L"EXCEPTION: unknown status code\n"},
        {"percent signs in a detail print as they are", [] { throw CStatusCodeException(0x80AB0000, "100% %s %n"); },
         0x80AB0000, "One or more arguments are invalid.",
         L"EXCEPTION: One or more arguments are invalid. (0x80ab0000), 100% %s %n\n"},
        {"helper: invalid type", [] { ThrowInvalidType(); }, 0x80740000, kTypeMismatch,
         L"EXCEPTION: The value supplied for the attribute is not of the same type as the attribute's value. "
         L"(0x80740000), Invalid type\n"},
        {"helper: status code", [] { ThrowStatusCode(0x800A0000); }, 0x800A0000, "The operation timed out.",
         L"EXCEPTION: The operation timed out.\n"},
        {"helper: invalid argument", [] { ThrowInvalidArgument("no endpoint"); }, 0x80AB0000,
         "One or more arguments are invalid.",
         L"EXCEPTION: One or more arguments are invalid. (0x80ab0000), no endpoint\n"},
        {"helper: not implemented", [] { RaiseNotImplemented(); }, 0x80400000,
         "Requested operation is not implemented.", L"EXCEPTION: Requested operation is not implemented.\n"},
        {"bad stack result", [] { ThrowIfBadStatus(0x800A0000); }, 0x800A0000, "The operation timed out.",
         L"EXCEPTION: The operation timed out.\n"},
        {"bad stack result with a message", [] { ThrowIfBadStatus(0x80AB0000, "channel connect failed"); }, 0x80AB0000,
         "One or more arguments are invalid.",
         L"EXCEPTION: One or more arguments are invalid. (0x80ab0000), channel connect failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case keeps the count of one below free of lines from earlier
        // cases.
        ScopedRecordingTrace trace;
        try {
            c.thrower();
            ADD_FAILURE() << "nothing thrown";
        } catch (const CStatusCodeException& e) {
            EXPECT_EQ(e.GetStatusCode(), c.code);
            EXPECT_STREQ(e.what(), c.what);
        }
        const auto records = trace->lines();
        // Has to be fatal, since records[0] is read next. The count also shows that the throw
        // helpers add no second line to the one from the constructor.
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].level, 0);
        // The tag is padded with spaces to 12 characters, and the padding is part of the
        // comparison.
        EXPECT_EQ(records[0].tag, L"SdkStack    ");
        EXPECT_EQ(records[0].text, c.traceText);
    }
}

TEST(Exceptions, GoodAndUncertainStackResultsPass) {
    ScopedRecordingTrace trace;
    // The top bit of a status code marks it as bad. 0x00A60000 is good with extra information,
    // 0x40000000 is the first uncertain code, and 0x7FFFFFFF is the highest value that must still
    // pass.
    for (const uint32_t status : {0x00000000u, 0x00A60000u, 0x40000000u, 0x7FFFFFFFu}) {
        EXPECT_NO_THROW(ThrowIfBadStatus(status)) << std::hex << status;
        EXPECT_NO_THROW(ThrowIfBadStatus(status, "x")) << std::hex << status;
    }
    EXPECT_TRUE(trace->lines().empty());
}

TEST(Exceptions, PlainExceptionTracesUnlessAskedNotTo) {
    ScopedRecordingTrace trace;
    const CException traced("IConfigMgt: paramater not found");
    const CException quiet("IConfigMgt: paramater not found", false);
    EXPECT_STREQ(quiet.what(), "IConfigMgt: paramater not found");
    const auto records = trace->lines();
    // Two exceptions were built with the same text, so a single record means that the one given
    // false wrote nothing.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text, L"EXCEPTION: IConfigMgt: paramater not found\n");
}

// Answers a caller expects (its own close ended the request) are thrown as
// ever but leave no EXCEPTION line; anything else, another thread's and
// anything after the scope still does.
TEST(Exceptions, AnExpectedStatusIsThrownWithoutATraceLine) {
    constexpr uint32_t kSessionClosed = 0x80260000u, kNoSubscription = 0x80790000u, kTimeout = 0x800A0000u;
    ScopedRecordingTrace trace;
    // Throws the code and tells whether the trace grew. The check inside the handler makes sure
    // that a held-back line never means a held-back exception.
    auto traced = [&](uint32_t code) {
        const size_t before = trace->lines().size();
        try {
            ThrowStatusCode(code, "the answer");
        } catch (const CStatusCodeException& e) {
            EXPECT_EQ(e.GetStatusCode(), code);
        }
        return trace->lines().size() > before;
    };
    {
        const ExpectedStatusScope outer([&](uint32_t code) { return code == kSessionClosed; });
        {
            // Nested scopes add up: a code is expected if either predicate accepts it, so the
            // inner scope does not hide the outer one.
            const ExpectedStatusScope inner([&](uint32_t code) { return code == kNoSubscription; });
            EXPECT_FALSE(traced(kSessionClosed));
            EXPECT_FALSE(traced(kNoSubscription));
            EXPECT_TRUE(traced(kTimeout));
            bool otherThread = false;
            // The scopes of this thread are still open here, yet they do not cover a throw on
            // another thread. Joining at once makes it safe to read otherThread on the next line.
            std::thread([&] { otherThread = traced(kSessionClosed); }).join();
            EXPECT_TRUE(otherThread);
        }
        // With the inner scope gone its code is traced again, while the outer scope still applies.
        EXPECT_FALSE(traced(kSessionClosed));
        EXPECT_TRUE(traced(kNoSubscription));
        // A predicate that throws counts as "not expected". Its runtime_error must not replace the
        // status exception on its way to the caller, and the line is written.
        const ExpectedStatusScope failing([](uint32_t) -> bool { throw std::runtime_error("no answer"); });
        EXPECT_TRUE(traced(kTimeout));
    }
    EXPECT_TRUE(traced(kSessionClosed));
}

TEST(Exceptions, CopiesShareMessageAndCodeAndDoNotTraceAgain) {
    ScopedRecordingTrace trace;
    // The 3 is the index of the argument, not a status code; the class supplies 0x80AB0000 itself.
    const CInvalidArgumentException original(3);
    const CInvalidArgumentException copy(original);  // NOLINT: the copy is the point
    // EXPECT_EQ on two char pointers compares addresses, so the copy must point at the very same
    // text, not at an equal one.
    EXPECT_EQ(copy.what(), original.what());
    EXPECT_EQ(copy.what(), GetStatusCodeTextUtf8(0x80AB0000));
    EXPECT_EQ(copy.GetStatusCode(), 0x80AB0000u);
    EXPECT_EQ(copy.GetArgumentIndex(), 3u);
    EXPECT_EQ(trace->lines().size(), 1u);
}

TEST(Exceptions, DiagnosticInfoCarriesTheTableTexts) {
    const CDiagnosticInfoException e(0x80240000, L"Nonce length less than 32 bytes");
    EXPECT_EQ(e.GetStatusCode(), 0x80240000u);
    EXPECT_EQ(e.GetSymbolicId(), L"BadNonceInvalid");
    EXPECT_EQ(e.GetNamespaceUri(), L"http://opcfoundation.org/UA/");
    EXPECT_EQ(e.GetLocalizedText(), L"The nonce does appear to be not a random value or it is not the correct length.");
    EXPECT_EQ(e.GetLocale(), L"");
    EXPECT_EQ(e.GetAdditionalInfo(), L"Nonce length less than 32 bytes");
    EXPECT_EQ(CDiagnosticInfoException(0x80170000).GetAdditionalInfo(), L"");
}

TEST(Exceptions, HandlersCatchTheDerivedClassesAsStatusCodeExceptions) {
    try {
        throw CServerUntrustedException(0x801A0000);
    } catch (const CStatusCodeException& e) {
        EXPECT_EQ(e.GetStatusCode(), 0x801A0000u);
        // The handler's reference still refers to the derived object, so the cast finds the class
        // that was thrown.
        EXPECT_NE(dynamic_cast<const CServerUntrustedException*>(&e), nullptr);
    }
}

TEST(Exceptions, LongTraceTextIsCut) {
    ScopedRecordingTrace trace;
    const std::string detail(5000, 'x');
    const CStatusCodeException e(0x80AB0000, detail.c_str());
    const std::wstring text = trace->lines().at(0).text;
    // The text before the detail takes 60 characters, so at most 1987 of the 5000 x's fit into the
    // 2047 that are kept.
    EXPECT_EQ(text.size(), 2047u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(text.rfind(L"EXCEPTION: One or more arguments are invalid. (0x80ab0000), xxx", 0), 0u);
}

TEST(Exceptions, LongUtf8TraceTextIsCutBetweenCharacters) {
    ScopedRecordingTrace trace;
    std::string detail;
    // Makes 3000 bytes. After the 60-byte prefix, a plain cut at 2047 bytes would keep 1987 of
    // them, which is 662 whole characters and one stray byte.
    for (int i = 0; i < 1000; ++i)
        detail += "\xE2\x82\xAC";  // U+20AC, three bytes
    const CStatusCodeException e(0x80AB0000, detail.c_str());
    const std::wstring text = trace->lines().at(0).text;
    // U+FFFD is what a decoder puts in place of a broken sequence. The last character must be a
    // whole euro sign, which also shows that the line's closing newline is cut off.
    EXPECT_EQ(text.find(L'\uFFFD'), std::wstring::npos);
    EXPECT_EQ(text.back(), L'\u20AC');
}

TEST(Exceptions, WithoutTraceServiceNothingIsWritten) {
    utils::set_trace_service({});
    // The constructor has nowhere to write, but must still complete and keep its message.
    const CStatusCodeException e(0x80AB0000, "detail");
    EXPECT_STREQ(e.what(), "One or more arguments are invalid.");
}

}  // namespace
}  // namespace Opc::Ua
