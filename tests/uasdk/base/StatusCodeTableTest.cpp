/*
 * Checks the table that maps status codes to names and texts, in wide and UTF-8 form. It is
 * reached through free functions rather than an object, so codes that one test adds stay for
 * whatever runs later in the process. Census counts the entries by trying every code in a range of
 * sub-codes, and AddStackCodes registers ten more above the standard range. Lookups hand out
 * pointers into the table, so the tests also compare addresses and read a text after its entry has
 * been replaced.
 */
#include "uasdk/base/StatusCodeTable.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "uasdk/base/Exceptions.h"

namespace Opc::Ua {
namespace {

// One expected row; the narrow forms are derived from the wide ones in the test, so each text is
// written down once.
struct KnownCode {
    uint32_t code;
    const wchar_t* name;
    const wchar_t* text;
};

// Rows that show the table's exact wording, misprints included.
const KnownCode kKnownCodes[] = {
    {0x80010000, L"BadUnexpectedError", L"An unexpected error occurred."},
    {0x80740000, L"BadTypeMismatch",
     L"The value supplied for the attribute is not of the same type as the attribute's value."},
    {0x80AB0000, L"BadInvalidArgument", L"One or more arguments are invalid."},
    {0x801A0000, L"BadCertificateUntrusted", L"The Certificate is not trusted."},
    {0x80220000, L"BadSecureChannelIdInvalid", L"The specified secure channel is not longer valid."},
    {0x804C0000, L"BadReferenceTypeIdInvalid",
     L"The operation could not be processed because all continuation points have been allocated."},
    {0x80520000, L"BadSempahoreFileMissing", L"The semaphore file specified by the client is not valid."},
    {0x80640000, L"BadSourceNodeIdInvalid", L"The source node id does reference a valid node."},
    {0x80730000, L"BadWriteNotSupported",
     L"The server not does support writing the combination of value, status and timestamps provided."},
    {0x80770000, L"BadTooManySubscriptions", L"The server has reached its  maximum number of subscriptions."},
    {0x00300000, L"GoodClamped", L"The value written was accepted but was clamped."},
    {0x00A60000, L"GoodMoreData", L"The data or event field was successfully replaced in the historical database."},
    {0x00D90000, L"GoodDataIgnored",
     L"The request pecifies fields which are not valid for the EventType or cannot be saved by the historian."},
    {0x40900000, L"UncertainLastUsableValue", L"Whatever was updating this value has stopped doing so."},
    {0x80DA0000, L"BadAggregateConfigurationRejected", L"The aggregate configuration is not valid for specified node."},
};

TEST(StatusCodeTable, KnownCodesGiveNameAndTextInBothWidths) {
    for (const auto& row : kKnownCodes) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(GetStatusCodeName(row.code), row.name);
        EXPECT_STREQ(GetStatusCodeText(row.code), row.text);
        // Narrows by copying each wchar_t into a char, which equals UTF-8 only while the rows are
        // plain ASCII. A row with another character would need a real conversion.
        const std::string narrowText(row.text, row.text + std::wcslen(row.text));
        const std::string narrowName(row.name, row.name + std::wcslen(row.name));
        EXPECT_EQ(GetStatusCodeTextUtf8(row.code), narrowText);
        const StatusCodeEntry* entry = FindStatusCodeEntry(row.code);
        // Fatal, because the lines below dereference the entry.
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->nameUtf8, narrowName);
        EXPECT_EQ(entry->textUtf8, narrowText);
    }
}

TEST(StatusCodeTable, UnknownCodesGiveTheUnknownText) {
    // A lookup needs the full 32-bit code to match: 0x80740000 is known, but the same sub-code
    // with an info bit (0x80740400) or with another severity (0x00740000) is not. Plain 0 has no
    // entry either.
    const uint32_t unknown[] = {
        0x00000000, 0x40000000, 0x80000000,  // plain severities
        0x80290000, 0x809C0000, 0x80C70000,  // unassigned sub-codes
        0x80740400,                          // a known code with info bits
        0x80DB0000,                          // added by a later edition of the list
        0x81020000,                          // a stack sub-code the stack never adds
        0xC0740000,                          // reserved severity
        0x00740000,                          // known sub-code, other severity
    };
    for (uint32_t code : unknown) {
        SCOPED_TRACE(code);
        EXPECT_STREQ(GetStatusCodeText(code), L"unknown status code");
        EXPECT_STREQ(GetStatusCodeName(code), L"unknown status code");
        EXPECT_STREQ(GetStatusCodeTextUtf8(code), "unknown status code");
        EXPECT_EQ(FindStatusCodeEntry(code), nullptr);
    }
}

TEST(StatusCodeTable, LookupsReturnTheSameStorage) {
    // These compare addresses, not characters: a lookup must return the stored text and not build
    // a new one for each call.
    EXPECT_EQ(GetStatusCodeText(0x80340000), GetStatusCodeText(0x80340000));
    EXPECT_EQ(GetStatusCodeTextUtf8(0x80340000), GetStatusCodeTextUtf8(0x80340000));
    EXPECT_EQ(GetStatusCodeTextUtf8(0x80340000), FindStatusCodeEntry(0x80340000)->textUtf8.c_str());
}

// Every code the table holds with a sub-code in [first, last], checking
// each entry's name against its severity on the way.
std::vector<uint32_t> Census(uint32_t firstSubCode, uint32_t lastSubCode) {
    std::vector<uint32_t> found;
    for (uint32_t severity : {0x00000000u, 0x40000000u, 0x80000000u, 0xC0000000u}) {
        for (uint32_t sub = firstSubCode; sub <= lastSubCode; ++sub) {
            // The severity sits in the top two bits and the sub-code starts at bit 16: 0x80000000
            // with sub-code 0x074 gives 0x80740000. All four severities are tried, so a sub-code
            // stored under two of them is found twice.
            const uint32_t code = severity | (sub << 16);
            const StatusCodeEntry* entry = FindStatusCodeEntry(code);
            if (!entry)
                continue;
            found.push_back(code);
            const std::wstring prefix = severity == 0 ? L"Good" : severity == 0x40000000u ? L"Uncertain" : L"Bad";
            // rfind with position 0 can match only at the start, so a result of 0 means that the
            // name begins with the prefix.
            EXPECT_EQ(entry->name.rfind(prefix, 0), 0u) << entry->nameUtf8;
            EXPECT_EQ(entry->text.back(), L'.') << entry->nameUtf8;
        }
    }
    return found;
}

TEST(StatusCodeTable, ConcurrentFirstLookupsFillTheStandardCodesOnce) {
    std::vector<std::thread> threads;
    // Sized before the threads start and never resized, so each thread writes a slot of its own
    // and no lock is needed here. The slots are read only after the joins.
    std::vector<const wchar_t*> names(8);
    for (size_t i = 0; i < names.size(); ++i)
        threads.emplace_back([&names, i] { names[i] = GetStatusCodeName(0x80010000); });
    for (auto& thread : threads)
        thread.join();
    for (const wchar_t* name : names)
        EXPECT_EQ(name, names[0]);

    const std::vector<uint32_t> standard = Census(0x000, 0x0FF);
    // 0x0DA is 218 sub-codes, less the three unassigned ones: 215.
    EXPECT_EQ(standard.size(), 215u);
    // Every sub-code up to 0x0DA exactly once, but the three unassigned ones.
    std::vector<int> perSubCode(0x100, 0);
    // The mask drops the severity bits: 0x80740000 >> 16 is 0x8074, and & 0xFFF leaves 0x074.
    for (uint32_t code : standard)
        ++perSubCode[(code >> 16) & 0xFFF];
    for (uint32_t sub = 0x001; sub <= 0x0DA; ++sub) {
        const bool unassigned = sub == 0x029 || sub == 0x09C || sub == 0x0C7;
        // With 215 codes in total and each assigned sub-code counted once, nothing is left over
        // for sub-code 0 or those from 0x0DB to 0x0FF.
        EXPECT_EQ(perSubCode[sub], unassigned ? 0 : 1) << std::hex << sub;
    }
}

// What the stack binding does at every start-up.
void AddStackCodes() {
    // The text comes before the name in the arguments, the reverse of the rows in kKnownCodes.
    // Both are wide strings, so swapping them would still compile.
    AddStatusCode(0x81010000, L"The message signature is invalid.", L"BadSignatureInvalid");
    AddStatusCode(0x81040000, L"The extensible parameter provided is not a valid for the service.",
                  L"BadExtensibleParameterInvalid");
    AddStatusCode(0x81050000, L"The extensible parameter provided is valid but the server does not support it.",
                  L"BadExtensibleParameterUnsupported");
    AddStatusCode(0x81060000, L"The hostname could not be resolved.", L"BadHostUnknown");
    AddStatusCode(0x81070000, L"Too many posts were made to a semaphore.", L"BadTooManyPosts");
    AddStatusCode(0x81080000, L"The security configuration is not valid.", L"BadSecurityConfig");
    AddStatusCode(0x81090000, L"Invalid file name specified.", L"BadFileNotFound");
    AddStatusCode(0x810A0000, L"Accept bad result and continue anyway.", L"BadContinue");
    AddStatusCode(0x810B0000, L"Accept bad result and continue anyway.", L"BadHttpMethodNotAllowed");
    AddStatusCode(0x810C0000, L"File exists.", L"BadFileExists");
}

TEST(StatusCodeTable, AddedCodesJoinAndReplacingKeepsOldTextsAlive) {
    AddStackCodes();
    EXPECT_STREQ(GetStatusCodeName(0x81010000), L"BadSignatureInvalid");
    EXPECT_STREQ(GetStatusCodeText(0x81010000), L"The message signature is invalid.");
    // The added sub-codes start at 0x101, so the count of the standard range must not move.
    EXPECT_EQ(Census(0x000, 0x0FF).size(), 215u);
    EXPECT_EQ(Census(0x100, 0x1FF).size(), 10u);

    // A second start-up adds nothing new and keeps the same storage.
    const char* heldText = GetStatusCodeTextUtf8(0x81010000);
    AddStackCodes();
    // An address check again: adding an identical entry must not replace the stored text, or
    // pointers handed out earlier would no longer match.
    EXPECT_EQ(GetStatusCodeTextUtf8(0x81010000), heldText);
    EXPECT_EQ(Census(0x100, 0x1FF).size(), 10u);

    // A live exception points at the entry's text; replacing the entry with
    // another text must leave that text readable.
    const CStatusCodeException held(0x81090000);
    // Copied before the entry is replaced, since what() gives only a pointer into text that the
    // exception does not own.
    const std::string before = held.what();
    AddStatusCode(0x81090000, L"Another text.", L"BadFileNotFound");
    EXPECT_STREQ(GetStatusCodeText(0x81090000), L"Another text.");
    // Reads through the old pointer after the replacement. A table that freed or overwrote the
    // replaced text would leave this exception with a dangling or changed message.
    EXPECT_EQ(std::string(held.what()), before);
    EXPECT_EQ(before, "Invalid file name specified.");
}

}  // namespace
}  // namespace Opc::Ua
