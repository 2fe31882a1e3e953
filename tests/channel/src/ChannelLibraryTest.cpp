// The channel library loaded as the host loads it, with no service
// registered: the entry-point table and the caps record, the gate's
// refusals, tag registration, requests answered without a service.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/Bstr.h"
#include "platform/com/Variant.h"
#include "tests/channel/src/ChannelFolder.h"

namespace {

using channeltest::ChannelFolder;
using channeltest::Message;

// ---- The host's side -----------------------------------------------------------------

// What GetVariableInfo answers per tag: host type, conversion flag, conversion index.
std::map<VARIABLESTRUCT*, std::array<DWORD, 3>> g_variableInfo;
// Holds one "name flags state" text per callback, in order of arrival. It is global and so
// outlives a fixture, which is why SetUp empties it.
std::vector<std::string> g_connectionStates;

// Answers for a whole list at once. `kind` 1 to 3 picks element kind - 1 of the tag's entry, so
// kind 3 for the tag "Conv12" with {6, 1, 12} yields 12. The return value is 1 whether or not the
// tags were found.
DWORD OnGetVariableInfo(DWORD kind, VARIABLESTRUCT** list, DWORD count, DWORD** out, DWORD, DWORD*) {
    for (DWORD i = 0; i < count; ++i) {
        auto found = g_variableInfo.find(list[i]);
        // The range check keeps kind - 1 inside the three-element array. For a tag that was never
        // entered, *out[i] keeps whatever the caller put there.
        if (found != g_variableInfo.end() && kind >= 1 && kind <= 3)
            *out[i] = found->second[kind - 1];
    }
    return 1;
}
// Joins the record's name, its flags and the state with single spaces, which gives texts such as
// "Empty 33 1" that a test can compare whole.
void OnConnectionState(HostConnectionRecord* record, WORD flags, DWORD state) {
    g_connectionStates.push_back(std::string(record->szName) + " " + std::to_string(flags) + " " +
                                 std::to_string(state));
}
// "name status quality transaction" per read result, as the callback thread delivered them.
std::mutex g_resultsMutex;
// Waited on together with g_resultsMutex. OnRead signals it and WaitForReads waits for it.
std::condition_variable g_resultsChanged;
// Written on the library's callback thread and read by the test, so it is touched only with
// g_resultsMutex held.
std::vector<std::string> g_reads;
// Turns each result into text while the callback runs, so the tests never look at the library's
// result records afterwards. A result without a quality pointer is recorded with quality 0.
void OnRead(VARIABLESTRUCT** list, HostReadResult** results, DWORD count) {
    std::lock_guard lock(g_resultsMutex);
    for (DWORD i = 0; i < count; ++i)
        g_reads.push_back(std::string(list[i]->pszName) + " " + std::to_string(results[i]->wStatus) + " " +
                          std::to_string(results[i]->pQuality ? *results[i]->pQuality : 0) + " " +
                          std::to_string(results[i]->dwTransactionId));
    // One signal per batch is enough, because the waiter counts all of g_reads again each time it
    // wakes.
    g_resultsChanged.notify_all();
}
// Fills the two completion slots whose content these tests do not look at. Read results are
// recorded through OnRead alone.
void OnWrite(VARIABLESTRUCT**, HostWriteResult**, DWORD) {}

// Waits for `n` read results other than telegrams of the raw tag.
bool WaitForReads(size_t n) {
    // The wait has to release the mutex while it sleeps, or OnRead could never append. That needs
    // a unique_lock rather than a lock_guard.
    std::unique_lock lock(g_resultsMutex);
    // The predicate is checked before sleeping, so results that came in earlier count too. After
    // 30 seconds without enough of them the function returns false instead of hanging the test
    // run.
    return g_resultsChanged.wait_for(lock, std::chrono::seconds(30), [&] {
        // rfind with position 0 is a prefix test: "$A$PLC1 ..." is skipped and "Double 1024 4 7"
        // is counted.
        return static_cast<size_t>(std::count_if(g_reads.begin(), g_reads.end(),
                                                 [](const std::string& r) { return r.rfind("$A$", 0) != 0; })) >= n;
    });
}

// Builds the callback record passed to ChnStart. Everything not set here is zero, including
// dwValues, which the library fills in during the start.
ChannelStartInfo StartInfo() {
    ChannelStartInfo start{};
    start.dwSize = sizeof start;
    start.pfnConnectionState = &OnConnectionState;
    // The plain read completion gets the ignoring callback, since the read results are expected
    // through pfnFinishDMReadRequestEx below.
    start.pfnFinishDMReadRequest = &OnWrite;
    start.pfnFinishDMWriteRequest = &OnWrite;
    start.pfnGetVariableInfo = &OnGetVariableInfo;
    start.pfnFinishDMReadRequestEx = &OnRead;
    return start;
}

// A loaded channel with English chosen (as ChnGetCaps does first).
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A pattern rather than zeros makes visible which slots the library leaves alone; the
        // entry-table test looks for it in the reserved ones.
        std::memset(&table, 0xAB, sizeof table);
        // A failed fatal assertion in SetUp keeps the test body from running, so no test calls
        // through a table still full of the pattern.
        ASSERT_TRUE(folder.Load(table));
        ChannelUnitCaps caps{};
        ChannelErrorRecord error{};
        ASSERT_TRUE(table.pfnGetCaps(0, &caps, &error));
        g_variableInfo.clear();
        g_connectionStates.clear();
        // Held to the end of SetUp, as g_reads is otherwise shared with the callback thread.
        std::lock_guard lock(g_resultsMutex);
        g_reads.clear();
    }
    // The record after a refused call: the source and the text of `id`.
    void ExpectMessage(const ChannelErrorRecord& error, const char* source, const std::string& text,
                       const std::string& what) {
        // Compares characters, not pointers, and a null source counts as a difference. `what`
        // names the call in the failure text, which matters where this runs inside a loop.
        EXPECT_STREQ(error.pszSource, source) << what;
        EXPECT_EQ(std::string(error.szText), text) << what;
    }

    ChannelFolder folder;
    // Function pointers into the module that `folder` loaded, written by Load in SetUp.
    ChannelEntryPoints table;
};

TEST_F(ChannelTest, EntryTableLeavesItsReservedSlotsAndExportsItsNames) {
    EXPECT_EQ(table.dwSize, sizeof(ChannelEntryPoints));
    // The 0xAB fill of SetUp read back as one 64-bit pointer. A slot still equal to it was not
    // written by the library.
    void* const untouched = reinterpret_cast<void*>(static_cast<uintptr_t>(0xABABABABABABABABull));
    for (void* slot : table.pReserved1)
        EXPECT_EQ(slot, untouched);
    for (void* slot : table.pReserved2)
        EXPECT_EQ(slot, untouched);
    // These three are checked for presence here because the export check at the end of the test
    // expects no exported name for them.
    EXPECT_TRUE(table.pfnUnRegisterConnection && table.pfnUnRegisterVariable && table.pfnForceConnectionState);
    // With one unit, index 0 is the only valid one; the other tests use index 1 to provoke the
    // refusal.
    EXPECT_EQ(table.pfnGetUnitCount(), 1);
    // These entries are called without arguments and do nothing here but report success.
    for (auto stub : {table.pfnGetConnectionPropPage, table.pfnGetVariablePropPageCount, table.pfnGetVariablePropPage,
                      table.pfnGetAddressUnitSize, table.pfnChangeByteOrder})
        EXPECT_TRUE(stub());

    // The table's entries under their names; three only through the table.
    const std::map<std::string, void*> exported = {
        {"ChnGetUnitCount", reinterpret_cast<void*>(table.pfnGetUnitCount)},
        {"ChnGetCaps", reinterpret_cast<void*>(table.pfnGetCaps)},
        {"ChnRegisterConnection", reinterpret_cast<void*>(table.pfnRegisterConnection)},
        {"ChnRegisterVariable", reinterpret_cast<void*>(table.pfnRegisterVariable)},
        {"ChnStart", reinterpret_cast<void*>(table.pfnStart)},
        {"ChnUnLoad", reinterpret_cast<void*>(table.pfnUnLoad)},
        {"ChnGetConnectionPropPageCount", reinterpret_cast<void*>(table.pfnGetConnectionPropPageCount)},
        {"ChnGetConnectionPropPage", reinterpret_cast<void*>(table.pfnGetConnectionPropPage)},
        {"ChnEditConnection", reinterpret_cast<void*>(table.pfnEditConnection)},
        {"ChnGetVariablePropPageCount", reinterpret_cast<void*>(table.pfnGetVariablePropPageCount)},
        {"ChnGetVariablePropPage", reinterpret_cast<void*>(table.pfnGetVariablePropPage)},
        {"ChnEditVariable", reinterpret_cast<void*>(table.pfnEditVariable)},
        {"ChnGetAddressUnitSize", reinterpret_cast<void*>(table.pfnGetAddressUnitSize)},
        {"ChnEditProperties", reinterpret_cast<void*>(table.pfnEditProperties)},
        {"ChnStartRead", reinterpret_cast<void*>(table.pfnStartRead)},
        {"ChnStartWrite", reinterpret_cast<void*>(table.pfnStartWrite)},
        {"ChnStopRead", reinterpret_cast<void*>(table.pfnStopRead)},
        {"ChnChangeByteOrder", reinterpret_cast<void*>(table.pfnChangeByteOrder)},
        {"ChnConvertConnectionToString", reinterpret_cast<void*>(table.pfnConvertConnectionToString)},
        {"ChnConvertConnectionToBinary", reinterpret_cast<void*>(table.pfnConvertConnectionToBinary)},
        {"ChnConvertVariableToString", reinterpret_cast<void*>(table.pfnConvertVariableToString)},
        {"ChnConvertVariableToBinary", reinterpret_cast<void*>(table.pfnConvertVariableToBinary)},
        {"ChnChangeLanguage", reinterpret_cast<void*>(table.pfnChangeLanguage)},
        {"ChnBuildVariableAddress", reinterpret_cast<void*>(table.pfnBuildVariableAddress)},
        {"ChnStopReadEx", reinterpret_cast<void*>(table.pfnStopReadEx)},
    };
    // The export and the table entry must be the same address, so a host gets the same function by
    // either route.
    for (const auto& [name, address] : exported)
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(folder.module(), name.c_str())), address) << name;
    // A null result shows that the name is not exported at all, so the table is the only way to
    // reach these functions.
    for (const char* hidden : {"ChnUnRegisterConnection", "ChnUnRegisterVariable", "ChnForceConnectionState"})
        EXPECT_EQ(GetProcAddress(folder.module(), hidden), nullptr) << hidden;
}

TEST_F(ChannelTest, CapsRecordNamesTheUnitAndItsBitmaps) {
    ChannelUnitCaps caps;
    // Filled with a non-zero pattern so that the zeros expected below prove the library wrote
    // them, rather than having been there from the start.
    std::memset(&caps, 0xCD, sizeof caps);
    ChannelErrorRecord error{};
    ASSERT_TRUE(table.pfnGetCaps(0, &caps, &error));
    EXPECT_EQ(caps.dwCaps, 0x180E0Du);
    EXPECT_STREQ(caps.szUnitName, "OPC UA Connections");
    // Checked by itself because the string comparison above stops at the first terminator and says
    // nothing about this position.
    EXPECT_EQ(caps.szUnitName[64], 0);
    // Comparing arrays puts all eight values into one assertion, and a failure prints them side by
    // side.
    EXPECT_EQ(
        (std::array<DWORD, 8>{caps.dwBitmapSmall, caps.dwBitmapLarge, caps.dwReserved1, caps.dwBitmapSmall2,
                              caps.dwBitmapLarge2, caps.dwReserved2[0], caps.dwReserved2[1], caps.dwReserved2[2]}),
        (std::array<DWORD, 8>{4000, 4001, 0, 4002, 4003, 0, 0, 0}));

    // Unit 1: refused, the caps record untouched; the unit name whatever the language.
    ChannelUnitCaps other;
    // A fresh patterned record and a copy of it let the comparison below catch even a single byte
    // written by the refused call.
    std::memset(&other, 0xCD, sizeof other);
    const ChannelUnitCaps before = other;
    EXPECT_FALSE(table.pfnGetCaps(1, &other, &error));
    EXPECT_EQ(std::memcmp(&other, &before, sizeof other), 0);
    ExpectMessage(error, "src\\OPCUA", Message("SarvelENU.LNG", 34003, " "), "caps of unit 1");
    // The language is passed by address because the call may write an id back. 1031 is the Windows
    // language id for German.
    DWORD german = 1031;
    ASSERT_TRUE(table.pfnChangeLanguage(&german, &error));
    ASSERT_TRUE(table.pfnGetCaps(0, &caps, &error));
    EXPECT_STREQ(caps.szUnitName, "OPC UA Connections");
}

TEST_F(ChannelTest, EveryEntryWithAUnitIndexRefusesUnitOne) {
    // Empty records are enough here, since the unit index must be refused before any of them is
    // used.
    HostConnectionRecord connection{};
    VARIABLESTRUCT variable{};
    VARIABLESTRUCT* list[] = {&variable};
    ConnectionBinaryRecord connectionBinary{};
    VariableBinaryRecord variableBinary{};
    char text[kChannelTextBufferSize];
    DWORD count = 0;
    ChannelStartInfo start = StartInfo();
    ChannelUnitCaps caps{};
    // Wraps entries of different signatures into one form, unit index and error record, so a
    // single loop can test them. The lambdas capture the locals above by reference, so those must
    // stay alive until the loop has ended.
    const std::vector<std::pair<const char*, std::function<BOOL(DWORD, ChannelErrorRecord*)>>> entries = {
        {"ChnGetCaps", [&](DWORD u, ChannelErrorRecord* e) { return table.pfnGetCaps(u, &caps, e); }},
        {"ChnRegisterConnection",
         [&](DWORD u, ChannelErrorRecord* e) { return table.pfnRegisterConnection(u, &connection, e); }},
        {"ChnUnRegisterConnection",
         [&](DWORD u, ChannelErrorRecord* e) { return table.pfnUnRegisterConnection(u, &connection, e); }},
        {"ChnRegisterVariable",
         [&](DWORD u, ChannelErrorRecord* e) { return table.pfnRegisterVariable(u, &connection, list, 1, e); }},
        {"ChnUnRegisterVariable",
         [&](DWORD u, ChannelErrorRecord* e) { return table.pfnUnRegisterVariable(u, &connection, list, 1, e); }},
        {"ChnStart", [&](DWORD u, ChannelErrorRecord* e) { return table.pfnStart(u, 1, &start, e); }},
        {"ChnUnLoad", [&](DWORD u, ChannelErrorRecord* e) { return table.pfnUnLoad(u, e); }},
        {"ChnGetConnectionPropPageCount",
         [&](DWORD u, ChannelErrorRecord* e) { return table.pfnGetConnectionPropPageCount(u, 0, 0, 0, 0, &count, e); }},
        {"ChnEditConnection",
         [&](DWORD u, ChannelErrorRecord* e) { return table.pfnEditConnection(u, "PLC1", 0, 0, TRUE, e); }},
        {"ChnEditVariable", [&](DWORD u, ChannelErrorRecord* e) { return table.pfnEditVariable(u, 0, 0, e); }},
        {"ChnEditProperties", [&](DWORD u, ChannelErrorRecord* e) { return table.pfnEditProperties(u, 0, 0, e); }},
        {"ChnStartRead",
         [&](DWORD u, ChannelErrorRecord* e) { return table.pfnStartRead(u, &connection, list, 1, 500, 1, e); }},
        {"ChnStartWrite",
         [&](DWORD u, ChannelErrorRecord* e) { return table.pfnStartWrite(u, &connection, list, 1, nullptr, 1, e); }},
        {"ChnStopRead", [&](DWORD u, ChannelErrorRecord* e) { return table.pfnStopRead(u, 0, 0, e); }},
        {"ChnStopReadEx", [&](DWORD u, ChannelErrorRecord* e) { return table.pfnStopReadEx(u, list, 1, 500, e); }},
        {"ChnConvertConnectionToString",
         [&](DWORD u, ChannelErrorRecord* e) {
             return table.pfnConvertConnectionToString(u, text, &connectionBinary, e);
         }},
        {"ChnConvertConnectionToBinary",
         [&](DWORD u, ChannelErrorRecord* e) {
             // "x" is only a placeholder argument: the refusal has to come from the unit index,
             // not from the text.
             return table.pfnConvertConnectionToBinary(u, &connectionBinary, "x", e);
         }},
        {"ChnConvertVariableToString",
         [&](DWORD u, ChannelErrorRecord* e) { return table.pfnConvertVariableToString(u, text, &variableBinary, e); }},
        {"ChnConvertVariableToBinary",
         [&](DWORD u, ChannelErrorRecord* e) { return table.pfnConvertVariableToBinary(u, &variableBinary, "x", e); }},
        {"ChnBuildVariableAddress",
         [&](DWORD u, ChannelErrorRecord* e) { return table.pfnBuildVariableAddress(u, &variable, &variable, 0, e); }},
        {"ChnForceConnectionState",
         [&](DWORD u, ChannelErrorRecord* e) { return table.pfnForceConnectionState(u, &connection, 1, e); }},
    };
    const std::string expected = Message("SarvelENU.LNG", 34003, " ");
    // An empty expected text would equal the szText of a zeroed record, and the loop below would
    // then pass without any message having been written.
    ASSERT_FALSE(expected.empty());
    for (const auto& [name, call] : entries) {
        // A new record per entry keeps the message of one refusal from satisfying the check of the
        // next.
        ChannelErrorRecord error{};
        EXPECT_FALSE(call(1, &error)) << name;
        ExpectMessage(error, "src\\OPCUA", expected, name);
        EXPECT_FALSE(call(1, nullptr)) << name;  // no record: silent
    }
    // Nothing reached the unit.
    for (const std::string& line : folder.LogLines("host/Wemble.log"))
        EXPECT_EQ(line.find("CChannelUnit::"), std::string::npos) << line;
}

TEST_F(ChannelTest, StartStateRulesOfTheGate) {
    // One record serves every start in the list, and the values the library wrote into it are
    // checked after the loop.
    ChannelStartInfo start = StartInfo();
    DWORD count = 0;
    // A step depends on the state the earlier ones left, so steps cannot be reordered or removed
    // without working out the later results again.
    struct Step {
        const char* what;
        std::function<BOOL(ChannelErrorRecord*)> call;
        BOOL result;
        UINT message;  // 0: none
    };
    // Configuration starts may be repeated, and unloading is refused until a runtime start has
    // been made. After that start a second one gives 34015, a configuration start 34016 and the
    // page count 34017. The unload does not reset this: another runtime start still gives 34015.
    const std::vector<Step> steps = {
        {"page count before a start",
         [&](ChannelErrorRecord* e) { return table.pfnGetConnectionPropPageCount(0, 0, 0, 0, 0, &count, e); }, TRUE, 0},
        {"unload before a start", [&](ChannelErrorRecord* e) { return table.pfnUnLoad(0, e); }, FALSE, 34019},
        {"configuration start", [&](ChannelErrorRecord* e) { return table.pfnStart(0, 0, &start, e); }, TRUE, 0},
        {"configuration start again", [&](ChannelErrorRecord* e) { return table.pfnStart(0, 0, &start, e); }, TRUE, 0},
        {"unload after a configuration start", [&](ChannelErrorRecord* e) { return table.pfnUnLoad(0, e); }, FALSE,
         34019},
        {"runtime start", [&](ChannelErrorRecord* e) { return table.pfnStart(0, 1, &start, e); }, TRUE, 0},
        {"runtime start again", [&](ChannelErrorRecord* e) { return table.pfnStart(0, 1, &start, e); }, FALSE, 34015},
        {"configuration start after runtime", [&](ChannelErrorRecord* e) { return table.pfnStart(0, 0, &start, e); },
         FALSE, 34016},
        {"page count after a runtime start",
         [&](ChannelErrorRecord* e) { return table.pfnGetConnectionPropPageCount(0, 0, 0, 0, 0, &count, e); }, FALSE,
         34017},
        {"unload", [&](ChannelErrorRecord* e) { return table.pfnUnLoad(0, e); }, TRUE, 0},
        {"runtime start after the unload", [&](ChannelErrorRecord* e) { return table.pfnStart(0, 1, &start, e); },
         FALSE, 34015},
    };
    for (const Step& step : steps) {
        // Zeroed for each step, so that a null source afterwards proves that the call left no
        // message.
        ChannelErrorRecord error{};
        count = 0;
        EXPECT_EQ(step.call(&error), step.result) << step.what;
        if (step.message) {
            ExpectMessage(error, "src\\OPCUA", Message("SarvelENU.LNG", step.message, 0u), step.what);
        } else {
            EXPECT_EQ(error.pszSource, nullptr) << step.what;
        }
    }
    // StartInfo sets these to zero, so the non-zero values come from the starts above. The sizes
    // of the two binary records are among them and must follow the structures when those change.
    EXPECT_EQ(
        (std::array<DWORD, 7>{start.dwValues[0], start.dwValues[1], start.dwValues[2], start.dwValues[3],
                              start.dwValues[4], start.dwValues[5], start.dwValues[6]}),
        (std::array<DWORD, 7>{2048, 256, sizeof(VariableBinaryRecord), 256, sizeof(ConnectionBinaryRecord), 0, 0}));
    // The runtime start tried to bind to the service (not registered here)
    // and the unload ended the provider client's threads.
    const auto diagnostics = folder.LogLines("host/Wemble.log");
    // Searches for a part of a line, because log lines carry a prefix in front of the text.
    const auto has = [&](const std::string& text) {
        return std::any_of(diagnostics.begin(), diagnostics.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    // Shows that the runtime start succeeded although the service could not be created: a missing
    // service is logged but does not make ChnStart fail.
    EXPECT_TRUE(has("Channel Provider CoCreateInstance failed"));
    EXPECT_TRUE(has("< CChannelProvider::Finalize"));
    // No thread may have been reported as still running when the unload finished.
    EXPECT_FALSE(has("did not end"));
}

TEST_F(ChannelTest, LanguageChangesAndRefusals) {
    struct Case {
        DWORD asked;
        BOOL result;
        DWORD after;   // written back
        UINT message;  // in the language current after the call
        const char* module;
    };
    // Each row starts in the language the row before left; the first starts in 1033, chosen by
    // SetUp. The third row asks for 0x10000 + 1033 = 66569: its low word names an available
    // language, yet the call is refused and German, 1031, stays current.
    const Case cases[] = {
        {1036, FALSE, 1033, 34018, "SarvelENU.LNG"},  // no French module: the old id is written back
        {1031, TRUE, 1031, 34003, "SarvelDEU.LNG"},
        {0x10000 + 1033, FALSE, 1031, 34018, "SarvelDEU.LNG"},
        {1033, TRUE, 1033, 34003, "SarvelENU.LNG"},
    };
    for (const Case& c : cases) {
        // Goes in as the wanted id and comes back as the one now in force, so a refusal overwrites
        // it with the previous id.
        DWORD language = c.asked;
        ChannelErrorRecord error{};
        EXPECT_EQ(table.pfnChangeLanguage(&language, &error), c.result) << c.asked;
        EXPECT_EQ(language, c.after) << c.asked;
        // The message carries only the low 16 bits of the id asked for: 66569 & 0xFFFF gives 1033.
        if (!c.result)
            ExpectMessage(error, "src\\OPCUA", Message(c.module, 34018, c.asked & 0xFFFF), std::to_string(c.asked));
        // Later messages come in the current language.
        ChannelUnitCaps caps{};
        // Unit 1 is refused in any state, which makes this a handy way to get a message and see
        // which module its text comes from.
        EXPECT_FALSE(table.pfnGetCaps(1, &caps, &error));
        ExpectMessage(error, "src\\OPCUA", Message(c.module, 34003, " "), std::to_string(c.asked));
    }
    ChannelErrorRecord error{};
    // The last row left English current, so this asks for the language already in use, which must
    // count as success.
    DWORD same = 1033;
    EXPECT_TRUE(table.pfnChangeLanguage(&same, &error));
}

TEST_F(ChannelTest, RegisteredTagsGetTheirValueTypeAndFlags) {
    ChannelStartInfo start = StartInfo();
    ChannelErrorRecord error{};
    // A runtime start is needed here because the read further down is answered by callback, and
    // the unload at the end is accepted only after such a start.
    ASSERT_TRUE(table.pfnStart(0, 1, &start, &error));
    HostConnectionRecord connection{};
    std::strcpy(connection.szName, "PLC1");
    ConnectionBinaryRecord connectionBinary{};
    // Has to be in place before the registration below, which gets the connection's settings
    // through this pointer.
    connection.pBinary = &connectionBinary;
    ASSERT_TRUE(table.pfnConvertConnectionToBinary(0, &connectionBinary,
                                                   "opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", &error));
    ASSERT_TRUE(table.pfnRegisterConnection(0, &connection, &error));
    EXPECT_EQ(connection.wFlags & 0x30, 0x30);

    struct Case {
        const char* name;
        const char* address;  // null: a record without an item
        std::array<DWORD, 3> info;
        VARTYPE valueType;
        DWORD set;                     // bits set after registration
        DWORD clear;                   // bits clear after registration
        VARTYPE addressKind = 0xFFFF;  // forced before registration when not 0xFFFF
    };
    // The masks overlap: kValid contains 0xC0000000 plus one more bit, while kRaw contains
    // 0x40000000 but not 0x80000000. A raw tag must therefore lose the upper of the two bits that
    // every record starts with.
    const DWORD kValid = 0xC2000000, kInvalid = 0x200000, kRaw = 0x51000000;
    // `info` is host type, conversion flag and conversion index. With flag 1 the index decides:
    // "Conv12" becomes VT_I1 although its host type is 6, and index 33 makes the tag invalid.
    // "ConvHighBits" has the flag 0x10000, whose low word is zero, so its index 33 is ignored and
    // host type 9 gives VT_R8.
    const Case cases[] = {
        {"Double", "\"ns=2;s=A\",\"11;-1\",0", {9, 0, 0}, VT_R8, kValid, kInvalid},
        {"Bool", "\"ns=2;s=B\",\"1;-1\",0", {1, 0, 0}, VT_BOOL, kValid, kInvalid},
        {"Int8", "\"ns=2;s=C\",\"2;-1\",0", {2, 0, 0}, VT_I1, kValid, kInvalid},
        {"Text16", "\"ns=2;s=D\",\"12;-1\",0", {11, 0, 0}, VT_BSTR, kValid, kInvalid},
        {"Bytes", "\"ns=2;s=E\",\"15;-1\",0", {12, 0, 0}, VT_ARRAY | VT_UI1, kValid, kInvalid},
        {"Host15", "\"ns=2;s=F\",\"6;-1\",0", {15, 0, 0}, VT_I4, kValid, kInvalid},
        {"Date", "\"ns=2;s=G\",\"13;-1\",0", {19, 0, 0}, VT_DATE, kValid, kInvalid},
        {"Other", "\"ns=2;s=H\",\"6;-1\",0", {99, 0, 0}, VT_I4, kValid, kInvalid},
        {"Conv0", "\"ns=2;s=I\",\"6;-1\",0", {6, 1, 0}, VT_UI1, kValid, kInvalid},
        {"Conv12", "\"ns=2;s=J\",\"6;-1\",0", {6, 1, 12}, VT_I1, kValid, kInvalid},
        {"Conv26", "\"ns=2;s=K\",\"6;-1\",0", {6, 1, 26}, VT_UI4, kValid, kInvalid},
        {"Conv30", "\"ns=2;s=L\",\"6;-1\",0", {6, 1, 30}, VT_R4, kValid, kInvalid},
        {"Conv31", "\"ns=2;s=M\",\"6;-1\",0", {6, 1, 31}, VT_R8, kValid, kInvalid},
        {"Conv33", "\"ns=2;s=N\",\"6;-1\",0", {6, 1, 33}, 0, kInvalid, 0xC0000000},
        {"ConvHighBits", "\"ns=2;s=O\",\"6;-1\",0", {9, 0x10000, 33}, VT_R8, kValid, kInvalid},
        {"NoItem", nullptr, {6, 0, 0}, VT_I4, kInvalid, 0xC0000000},
        {"KindI8", "\"ns=2;s=P\",\"6;-1\",0", {6, 0, 0}, VT_I4, kInvalid, 0xC0000000, 20},
        {"$A$PLC1", "RAW_OPC_CHN", {12, 0, 0}, VT_ARRAY | VT_UI1, kRaw, 0x80000000 | kInvalid},
    };
    const size_t n = std::size(cases);
    // Both vectors get their full size at once and must not grow later: the list, g_variableInfo
    // and the records themselves hold addresses of their elements.
    std::vector<VARIABLESTRUCT> variables(n);
    std::vector<VariableBinaryRecord> binaries(n);
    std::vector<VARIABLESTRUCT*> list;
    for (size_t i = 0; i < n; ++i) {
        variables[i].pszName = const_cast<char*>(cases[i].name);
        variables[i].dwFlags = kInvalid | 0xC0000000;  // whatever was there before
        variables[i].pConnection = &connection;
        variables[i].pBinary = &binaries[i];
        // Without an address the binary record stays zeroed, which is the record without an item
        // that "NoItem" needs.
        if (cases[i].address) {
            ASSERT_TRUE(table.pfnConvertVariableToBinary(0, &binaries[i], cases[i].address, &error));
        }
        // Must come after the conversion, which fills the same record from the address text.
        if (cases[i].addressKind != 0xFFFF)
            binaries[i].wAddressKind = cases[i].addressKind;
        // Entered before the registration, because the library asks OnGetVariableInfo about each
        // tag by the address of its record.
        g_variableInfo[&variables[i]] = cases[i].info;
        list.push_back(&variables[i]);
    }
    // The call succeeds even though some tags in the list are unusable. Their failure shows only
    // in their own flags, so one bad tag does not keep the others out.
    ASSERT_TRUE(table.pfnRegisterVariable(0, &connection, list.data(), static_cast<DWORD>(n), &error));
    for (size_t i = 0; i < n; ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(binaries[i].wValueType, c.valueType) << c.name;
        // Comparing with the whole mask demands every bit of it, whereas a plain non-zero test
        // would accept a single one.
        EXPECT_EQ(variables[i].dwFlags & c.set, c.set) << c.name;
        EXPECT_EQ(variables[i].dwFlags & c.clear, 0u) << c.name;
        // The host type is kept as it was reported, even where it is not one of the known ones:
        // "Other" keeps 99 while its value type is VT_I4.
        EXPECT_EQ(binaries[i].dwHostDataType, c.info[0]) << c.name;
        EXPECT_EQ(binaries[i].pVariable, &variables[i]) << c.name;
    }

    // A read while the connection waits for the service is answered at once
    // with an error; a stop has nothing to stop.
    ASSERT_TRUE(table.pfnStartRead(0, &connection, list.data(), 2, 500, 7, &error));
    EXPECT_TRUE(table.pfnStopReadEx(0, list.data(), 2, 500, &error));
    // The results arrive on another thread, so they must be awaited before g_reads is compared.
    ASSERT_TRUE(WaitForReads(2));
    {
        // (A connection-state telegram of the raw tag may come first.)
        std::lock_guard lock(g_resultsMutex);
        std::vector<std::string> reads;
        for (const std::string& read : g_reads)
            if (read.rfind("$A$", 0) != 0)
                reads.push_back(read);
        // Status 1024 is 0x0400, followed by quality 4 and the transaction id 7 given to the read.
        // Comparing the whole list also fixes the order and rules out extra answers, for instance
        // from the stop.
        EXPECT_EQ(reads, (std::vector<std::string>{"Double 1024 4 7", "Bool 1024 4 7"}));
    }

    // Null records: 34002 from the unit.
    EXPECT_FALSE(table.pfnRegisterVariable(0, &connection, nullptr, 1, &error));
    // The source differs from the gate's "src\\OPCUA": this call passed the unit index check and
    // was refused further in.
    ExpectMessage(error, "src\\CHNUNIT", Message("SarvelENU.LNG", 34002, " "), "no list");
    // The host unloads before it frees its records: the connection's thread
    // may still be at work on them until then.
    EXPECT_TRUE(table.pfnUnLoad(0, &error));
    // SysFreeString accepts null, so records whose texts were never filled, such as that of
    // "NoItem", need no special case.
    for (auto& b : binaries)
        for (BSTR* text : {&b.bstrItem, &b.bstrNumbers, &b.bstrAddress, &b.bstrDimensions})
            SysFreeString(*text);
    SysFreeString(connectionBinary.bstrServer);
    SysFreeString(connectionBinary.bstrMarker);
}

TEST_F(ChannelTest, ReadsAndWritesBeforeARuntimeStartAreRefused) {
    ChannelStartInfo start = StartInfo();
    ChannelErrorRecord error{};
    // The second argument 0 makes this a configuration start. Connections can be registered after
    // it, but reads and writes cannot be started.
    ASSERT_TRUE(table.pfnStart(0, 0, &start, &error));
    HostConnectionRecord connection{};
    std::strcpy(connection.szName, "PLC1");
    ConnectionBinaryRecord binary{};
    connection.pBinary = &binary;
    ASSERT_TRUE(table.pfnConvertConnectionToBinary(0, &binary,
                                                   "opc.tcp://plc1:4840,1,1,0; <UA2>; 10000; 30000; 10000; 0", &error));
    ASSERT_TRUE(table.pfnRegisterConnection(0, &connection, &error));
    VARIABLESTRUCT variable{};
    VARIABLESTRUCT* list[] = {&variable};
    HostWriteValue value{0, 32, nullptr};
    HostWriteValue* values[] = {&value};
    // Without a runtime start no callback thread could answer them.
    EXPECT_FALSE(table.pfnStartWrite(0, &connection, list, 1, values, 3, &error));
    ExpectMessage(error, "src\\CHNUNIT", Message("SarvelENU.LNG", 34006, " "), "write");
    // Cleared so that the check after the read cannot pass on the message the write left behind.
    error = {};
    EXPECT_FALSE(table.pfnStartRead(0, &connection, list, 1, 0, 4, &error));
    ExpectMessage(error, "src\\CHNUNIT", Message("SarvelENU.LNG", 34006, " "), "read");
    error = {};
    EXPECT_FALSE(table.pfnStopRead(0, 1, 2, &error));
    // This refusal leaves no message in the record; its only trace is the log line looked for
    // below.
    EXPECT_EQ(error.pszSource, nullptr);
    EXPECT_FALSE(table.pfnStopReadEx(0, nullptr, 0, 0, &error));
    ExpectMessage(error, "src\\CHNUNIT", Message("SarvelENU.LNG", 34007, " "), "stop without list");
    const auto diagnostics = folder.LogLines("host/Wemble.log");
    EXPECT_NE(std::find(diagnostics.begin(), diagnostics.end(),
                        "Sarvel: WriteFormat 0x84000000 - ChannelUnit::StopRead NOT IMPLEMENTED"),
              diagnostics.end());
    // The requests must be refused for want of a runtime start, before the state of the connection
    // is looked at, so this line may not appear.
    EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(),
                         "Sarvel: WriteFormat 0x44000000 Connection : PLC1  deleted or inactive"),
              0);

    // A connection without a server: 34005 and the host told at once.
    HostConnectionRecord empty{};
    std::strcpy(empty.szName, "Empty");
    empty.wFlags = kConnectionFlagDisabled;
    EXPECT_FALSE(table.pfnRegisterConnection(0, &empty, &error));
    ExpectMessage(error, "src\\CHNUNIT", Message("SarvelENU.LNG", 34005, " "), "no server");
    // Compared without waiting, as the callback is made before the registration returns. The exact
    // match also shows that registering PLC1 reported no state.
    EXPECT_EQ(g_connectionStates, (std::vector<std::string>{"Empty 33 1"}));

    // Both sheets open before a runtime start (here nobody answers them),
    // report nothing and leave the host's records as they were; the
    // connection sheet gets the host's record for its name.
    error = {};
    EXPECT_TRUE(table.pfnEditConnection(0, reinterpret_cast<const char*>(&connection), 0, 0, FALSE, &error));
    EXPECT_EQ(error.pszSource, nullptr);
    EXPECT_STREQ(connection.szName, "PLC1");
    // The server text is the part before the first "; " of the connection string, with its commas
    // kept.
    EXPECT_EQ(std::wstring(binary.bstrServer), L"opc.tcp://plc1:4840,1,1,0");
    EXPECT_TRUE(table.pfnEditVariable(0, 0, 0, &error));
    EXPECT_EQ(error.pszSource, nullptr);
    // The texts are freed without an unload before, because ChnUnLoad is refused after a mere
    // configuration start.
    SysFreeString(binary.bstrServer);
    SysFreeString(binary.bstrMarker);
}

// The host loads, starts, unloads and frees the library twice in one
// process (a project opened again), and the process then ends as any other:
// what the library leaves behind must not outlive its code. Run in a child
// process, whose end is seen in its exit status.
TEST(ChannelLibraryLifetime, TwoLoadsAndUnloadsInOneProcessEndCleanly) {
    // In this style the child runs the test program anew up to this statement instead of
    // continuing a bare fork, so it does not inherit a process whose other threads are gone.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs static destructors and exit handlers, which is where leftovers pointing into
    // the freed library would show. The child reaches code 0 only after both cycles have
    // succeeded.
    EXPECT_EXIT(
        {
            for (int cycle = 0; cycle < 2; ++cycle) {
                // Declared inside the loop so that the folder is destroyed at the end of a cycle,
                // before the next one loads the library again.
                ChannelFolder folder;
                ChannelEntryPoints table{};
                ChannelErrorRecord error{};
                ChannelUnitCaps caps{};
                ChannelStartInfo start = StartInfo();
                // The order matters: ChnGetCaps chooses the language first, and the unload needs
                // the runtime start before it. A failure ends the child with 10 in the first cycle
                // and 11 in the second, which tells them apart.
                if (!folder.Load(table) || !table.pfnGetCaps(0, &caps, &error) ||
                    !table.pfnStart(0, 1, &start, &error) || !table.pfnUnLoad(0, &error))
                    std::exit(10 + cycle);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
