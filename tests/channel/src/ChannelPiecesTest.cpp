// The channel's pieces driven directly: the gate without a unit object, the
// language library's map of modules, the connection-setting definitions,
// the diagnostics dumps.

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "channel/src/ChannelUnit.h"
#include "channel/src/ChannelUnitTable.h"
#include "channel/src/LanguageLibrary.h"
#include "channel/src/ChannelDiagnostics.h"
#include "channel/src/ChannelDumps.h"
#include "channel/src/SarvelConnection.h"
#include "channel/src/OPCUAApp.h"
#include "channel/src/dialogs/OpcUaCommonDefinition.h"
#include "platform/winapi/Debug.h"
#include "tests/channel/src/ChannelFolder.h"
#include "tests/channel/src/ConnectionStandIns.h"
#include "tests/support/Eventually.h"

extern "C" {
// C linkage keeps parameter types out of the symbol name, so a prototype here that drifts from its
// definition still links and goes wrong only when called. Change both together.
BOOL ChnGetCaps(DWORD, ChannelUnitCaps*, ChannelErrorRecord*);
BOOL ChnRegisterConnection(DWORD, HostConnectionRecord*, ChannelErrorRecord*);
BOOL ChnRegisterVariable(DWORD, HostConnectionRecord*, VARIABLESTRUCT**, DWORD, ChannelErrorRecord*);
BOOL ChnStart(DWORD, DWORD, ChannelStartInfo*, ChannelErrorRecord*);
BOOL ChnUnLoad(DWORD, ChannelErrorRecord*);
BOOL ChnStartRead(DWORD, HostConnectionRecord*, VARIABLESTRUCT**, DWORD, DWORD, DWORD, ChannelErrorRecord*);
BOOL ChnStartWrite(DWORD, HostConnectionRecord*, VARIABLESTRUCT**, DWORD, HostWriteValue**, DWORD, ChannelErrorRecord*);
BOOL ChnConvertVariableToBinary(DWORD, VariableBinaryRecord*, const char*, ChannelErrorRecord*);
BOOL ChnChangeLanguage(DWORD*, ChannelErrorRecord*);
BOOL ChnEditConnection(DWORD, const char*, DWORD_PTR, DWORD_PTR, BOOL, ChannelErrorRecord*);
BOOL ChnGetEntryPoints(ChannelEntryPoints*);
}

namespace {

using channeltest::Built;
using channeltest::Message;
using channeltest::Module;
using sarvel::test::LinesDiagnose;

// A folder of language modules under the given names.
std::string ModuleFolder(const TempRoot& root, const std::vector<Module>& modules) {
    // The trailing slash matters: module names are appended to this string directly, and the same
    // string is what LngInit gets. copy_file refuses to overwrite, so the names in one list must
    // differ and a root can take a given name once.
    const std::string folder = root.File("lng/");
    std::filesystem::create_directories(folder);
    for (const Module& m : modules)
        std::filesystem::copy_file(m.source, folder + m.name);
    return folder;
}

// Drives the exported functions as a host would, but with no unit in place. Each entry must return
// FALSE and fill the error record with the same source and the text 34004.
TEST(ChannelGate, WithoutAUnitObjectEveryUnitCallIsRefused) {
    TempRoot root;
    // Languages() is shared by the whole process, so the test sets both the modules and the
    // current language itself instead of relying on what an earlier test left.
    ASSERT_TRUE(Languages().LngInit(ModuleFolder(root, channeltest::ShippedModules())));
    ASSERT_TRUE(Languages().SetLanguage(1033));
    // A live unit would take the calls below instead of refusing them, so the test stops here if
    // one exists.
    ASSERT_EQ(sarvel::UnitObject(), nullptr);
    HostConnectionRecord connection{};
    VARIABLESTRUCT variable{};
    VARIABLESTRUCT* list[] = {&variable};
    VariableBinaryRecord binary{};
    ChannelStartInfo start{};
    // Each lambda binds its call's own arguments and leaves just the error record open, so one
    // loop can check functions with different signatures. The name goes into the failure output.
    const std::vector<std::pair<const char*, std::function<BOOL(ChannelErrorRecord*)>>> calls = {
        {"ChnRegisterConnection", [&](ChannelErrorRecord* e) { return ChnRegisterConnection(0, &connection, e); }},
        {"ChnRegisterVariable", [&](ChannelErrorRecord* e) { return ChnRegisterVariable(0, &connection, list, 1, e); }},
        {"ChnStart", [&](ChannelErrorRecord* e) { return ChnStart(0, 1, &start, e); }},
        {"ChnUnLoad", [&](ChannelErrorRecord* e) { return ChnUnLoad(0, e); }},
        {"ChnStartRead", [&](ChannelErrorRecord* e) { return ChnStartRead(0, &connection, list, 1, 0, 1, e); }},
        {"ChnStartWrite", [&](ChannelErrorRecord* e) { return ChnStartWrite(0, &connection, list, 1, nullptr, 1, e); }},
        {"ChnConvertVariableToBinary",
         [&](ChannelErrorRecord* e) { return ChnConvertVariableToBinary(0, &binary, "x", e); }},
        {"ChnEditConnection", [&](ChannelErrorRecord* e) { return ChnEditConnection(0, nullptr, 0, 0, TRUE, e); }},
        {"ChnChangeLanguage",
         [&](ChannelErrorRecord* e) {
             // The function takes a pointer, hence the local variable. The current language may be
             // 1031 after this call although it returns FALSE, so the loop chooses its expected
             // text afterwards.
             DWORD language = 1031;
             return ChnChangeLanguage(&language, e);
         }},
    };
    for (const auto& [name, call] : calls) {
        // A fresh zeroed record per call keeps the text of one refusal from satisfying the check
        // on the next.
        ChannelErrorRecord error{};
        EXPECT_FALSE(call(&error)) << name;
        EXPECT_STREQ(error.pszSource, "src\\OPCUA") << name;
        // The module is picked by the language current after the call: 1031 reads the expected
        // text from SarvelDEU.LNG, otherwise from SarvelENU.LNG.
        EXPECT_EQ(std::string(error.szText),
                  Message(Languages().CurrentLanguage() == 1031 ? "SarvelDEU.LNG" : "SarvelENU.LNG", 34004, " "))
            << name;
    }
    // The caps need no unit; the table is refused while the library has not started.
    ChannelUnitCaps caps{};
    ChannelErrorRecord error{};
    EXPECT_TRUE(ChnGetCaps(0, &caps, &error));
    // Starts zeroed, so a dwSize still at 0 afterwards shows that the refused call did not fill it
    // in.
    ChannelEntryPoints table{};
    EXPECT_FALSE(ChnGetEntryPoints(&table));
    EXPECT_EQ(table.dwSize, 0u);
}

// Loads six files that yield four map entries, then follows the current language through
// successful and failed switches, text lookups and the release of the map.
TEST(LanguageLibrary, FindsOneModulePerLanguage) {
    TempRoot root;
    // Recorded messages outlive a single test; clearing them first makes the count of one below
    // belong to this LngInit alone.
    winapi::ClearRecordedMessages();
    const std::string folder = ModuleFolder(root, {{Built("SarvelENU.LNG"), "SarvelENU.LNG"},
                                                   {Built("SarvelDEU.LNG"), "SarvelDEU.LNG"},
                                                   {PEXOL_TEST_MODULE_FRA, "SarvelABC.LNG"},
                                                   {PEXOL_TEST_MODULE_FRA, "SarvelXYZ.LNG"},
                                                   {PEXOL_TEST_MODULE_NO_ID, "SarvelOLD.LNG"},
                                                   {PEXOL_TEST_MODULE_NO_ID, "Other.LNG"}});
    // A separate library rather than the shared one, so it begins with an empty map and no current
    // language.
    LanguageLibrary library;
    EXPECT_EQ(library.LoadResString(34003), "");  // nothing current yet
    ASSERT_TRUE(library.LngInit(folder));
    std::map<WORD, std::string> files;
    // GetNextAssoc hands out one pair and moves pos on, leaving it null after the last, which ends
    // the loop. The map stores CObject pointers, so the unchecked cast relies on its entries being
    // CLanguageDll objects.
    for (POSITION pos = library.LanguageMap()->GetStartPosition(); pos;) {
        WORD id = 0;
        CObject* entry = nullptr;
        library.LanguageMap()->GetNextAssoc(pos, id, entry);
        files[id] = static_cast<CLanguageDll*>(entry)->GetFileName();
    }
    // Two files carry language 1036 and the map keeps one, SarvelABC.LNG. SarvelOLD.LNG has no
    // language and lands under 0. Other.LNG is built from the same module, yet it gets neither an
    // entry nor a message.
    EXPECT_EQ(files,
              (std::map<WORD, std::string>{
                  {0, "SarvelOLD.LNG"}, {1031, "SarvelDEU.LNG"}, {1033, "SarvelENU.LNG"}, {1036, "SarvelABC.LNG"}}));
    const auto messages = winapi::RecordedMessages();
    // Has to be an ASSERT, because messages[0] is read next.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, L"DLL SarvelOLD.LNG is not a language-DLL of Sarvel");
    EXPECT_EQ(messages[0].caption, L"Sarvel");
    EXPECT_EQ(messages[0].type, MB_ICONERROR);

    // Texts: current language, another language, command texts.
    EXPECT_TRUE(library.SetLanguage(1036));
    // The text comes back with its placeholder unfilled; LoadResString does no formatting.
    EXPECT_EQ(library.LoadResString(34003), "test module %s");
    // No module has language 1049. A refused switch leaves the previous language, 1036, in force.
    EXPECT_FALSE(library.SetLanguage(1049));
    EXPECT_EQ(library.CurrentLanguage(), 1036u);
    // Reads from 1033 while 1036 is current. A language with no module gives an empty string
    // rather than falling back to the current one.
    EXPECT_EQ(library.LoadResStringForLanguage(70557, 1033), "Basic256Sha256");
    EXPECT_EQ(library.LoadResStringForLanguage(70557, 1049), "");
    EXPECT_TRUE(library.SetLanguage(1033));
    std::string text, rebrowse;
    EXPECT_TRUE(library.GetCommandText(8054, text));
    EXPECT_TRUE(library.GetCommandText(8051, rebrowse));
    EXPECT_EQ(text, rebrowse);
    EXPECT_FALSE(text.empty());
    // text still holds the result for 8054, so finding it empty shows that a failed lookup clears
    // its output.
    EXPECT_FALSE(library.GetCommandText(8055, text));
    EXPECT_EQ(text, "");
    // Releasing empties the map but not the current language: its number stays 1033 and text 70552
    // can still be loaded without a map entry.
    library.ReleaseAll();
    EXPECT_TRUE(library.LanguageMap()->IsEmpty());
    EXPECT_EQ(library.CurrentLanguage(), 1033u);  // stays current
    EXPECT_EQ(library.LoadResString(70552), "Basic128Rsa15");
}

// Covers the lookups from URI to policy number and from number to text, then the tables of
// endpoint choices, and last the text splitter.
TEST(OpcUaCommonDefinition, PoliciesFromUrisAndEndpointChoices) {
    TempRoot root;
    ASSERT_TRUE(Languages().LngInit(ModuleFolder(root, channeltest::ShippedModules())));
    ASSERT_TRUE(Languages().SetLanguage(1031));
    OpcUaCommonDefinition definition;
    struct Case {
        std::wstring uri;
        int policy;
    };
    // The number depends on the name after "#", compared with case, so "#basic256sha256" gives 0
    // where "#Basic256Sha256" gives 8. 0 means no policy was recognised.
    const Case cases[] = {
        {L"http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256", 8},
        {L"http://opcfoundation.org/UA/SecurityPolicy#Basic256", 6},
        {L"http://opcfoundation.org/UA/SecurityPolicy#Basic128Rsa15", 3},
        {L"http://opcfoundation.org/UA/SecurityPolicy#None", 1},
        {L"Basic256Sha256", 0},
        {L"#Basic256Sha256", 0},  // "#" must come after the first character
        {L"http://x#basic256sha256", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(definition.GetSecurityPolicyFromUri(c.uri), c.policy);

    // Unlike GetCommandText, a refused number here leaves the caller's string as it was; the
    // preset word makes that visible.
    std::string text = "unchanged";
    EXPECT_FALSE(definition.GetSecurityPolicyText(0, text));
    EXPECT_FALSE(definition.GetSecurityPolicyText(10, text));
    EXPECT_EQ(text, "unchanged");
    EXPECT_TRUE(definition.GetSecurityPolicyText(8, text));
    EXPECT_EQ(text, "Basic256Sha256");
    EXPECT_TRUE(definition.GetSecurityModeText(2, text));
    EXPECT_EQ(text, "Signieren");  // the current language

    // The order of calls counts: the defaults come first, single additions follow, and the
    // highest-security choice is added last, on top of what the tables hold by then.
    OpcUaCommonDefinition::UserTokenTable tokens;
    OpcUaCommonDefinition::SecurityModeTable modes;
    definition.FillDefaultEndpointTables(tokens, modes);
    definition.AddSecurityMode(modes, 3, 2);
    definition.AddUserTokenTypes(tokens, 9, 4, {2});
    definition.AddHighestSecurityChoice(modes, tokens);
    // Policy 3 ends with mode 2 listed twice, so adding a mode does not drop duplicates. Policy 9
    // has the single mode 4.
    EXPECT_EQ(modes,
              (OpcUaCommonDefinition::SecurityModeTable{{1, {1}}, {3, {2, 2, 3}}, {6, {2, 3}}, {8, {2, 3}}, {9, {4}}}));
    // The 2 handed in for {9, 4} above is not in the final list, which is 0 and 1.
    EXPECT_EQ(tokens.at({9, 4}), (std::vector<int>{0, 1}));
    // One entry per distinct pair of policy and mode: 1 for policy 1, 2 each for policies 3, 6 and
    // 8, and 1 for policy 9, together 8. The repeated mode 2 adds none.
    EXPECT_EQ(tokens.size(), 8u);

    std::vector<std::wstring> parts;
    // Each character of "; " separates on its own; taken as one two-character separator it would
    // leave ";;a" as the first part. Leading, trailing and repeated separators produce no empty
    // parts.
    definition.SplitText(L";;a; b;;c;", L"; ", parts);
    EXPECT_EQ(parts, (std::vector<std::wstring>{L"a", L"b", L"c"}));
}

TEST(ChannelApp, EndpointDetailsAndTheHelpFilePath) {
    LinesDiagnose diagnose;
    ChannelDiagnostics = &diagnose;
    // The address holds "%s%n" on purpose: it must reach the output as plain text and not be read
    // as a format.
    WriteEndpointDetails(L"opc.tcp://h:4840/%s%n", L"Sign", L"http://opcfoundation.org/UA/SecurityPolicy#Basic256",
                         L"UserNameIdentityToken");
    // With no diagnostics set the next call writes nothing. Resetting the global also keeps it
    // from pointing at the local recorder once the test ends.
    ChannelDiagnostics = nullptr;
    WriteEndpointDetails(L"dropped", L"", L"", L"");
    // The whole report arrives as one entry with embedded newlines, so the prefix 14000000 appears
    // once.
    EXPECT_EQ(diagnose.lines,
              (std::vector<std::string>{"14000000 ServerUri: opc.tcp://h:4840/%s%n\n"
                                        "   SecurityMode     : Sign\n"
                                        "   SecurityPolicy   : http://opcfoundation.org/UA/SecurityPolicy#Basic256\n"
                                        "   UserIdentityToken: UserNameIdentityToken\n"}));

    // Without text 34031 in the current language: the executable's name.
    TempRoot root;
    ASSERT_TRUE(Languages().LngInit(
        ModuleFolder(root, {{Built("SarvelENU.LNG"), "SarvelENU.LNG"}, {PEXOL_TEST_MODULE_FRA, "SarvelXYZ.LNG"}})));
    ASSERT_TRUE(Languages().SetLanguage(1033));
    COPCUAApp app;
    // MFC expects this field to hold a heap string it can release with free, hence strdup instead
    // of a literal. The upper-case extension differs from the expected ".hlp", so an untouched
    // path would fail the comparison.
    app.m_pszHelpFilePath = strdup("/opt/pexol/bin/libsarvel.HLP");
    app.m_pszExeName = "libsarvel";
    EXPECT_TRUE(app.SetHelpFilePath());
    EXPECT_STREQ(app.m_pszHelpFilePath, "/opt/pexol/bin/libsarvel.hlp");
}

// Runs the same four dumps under three flag masks and compares the complete list of lines, so an
// extra or missing line fails as well as a wrong one.
TEST(ChannelDumps, ValuesResultsAndNamesAsTheDiagnosticsShowThem) {
    using namespace sarvel;
    char level[] = "Level", temperature[] = "Temperature", raw[] = "$A$PLC1";
    VARIABLESTRUCT variables[3] = {};
    // Sizes are given in bytes and again in bits, 8 and 64 here. This is the one variable with
    // 0x2000000 set, and the one whose write dump shows NoWriteAck = 1.
    variables[0] = {level, 0x2000000, 8, 64, nullptr, nullptr};
    variables[1] = {temperature, 0, 4, 32, nullptr, nullptr};
    variables[2] = {raw, 0, 40, 320, nullptr, nullptr};
    // The null fourth entry tests a missing variable: the list dump passes over it, while the
    // write-result dump prints a line saying that it cannot be displayed.
    VARIABLESTRUCT* list[] = {&variables[0], &variables[1], &variables[2], nullptr};
    BYTE bytes[40];
    // Each byte equals its index, so the hex output shows directly which bytes were printed and
    // where the dump stopped.
    for (BYTE i = 0; i < 40; ++i)
        bytes[i] = i;
    WORD good = 0xC0, bad = 0;
    // The second result has a valid data pointer but error 0x400; its line shows the error in
    // place of the bytes.
    HostReadResult read[] = {
        {bytes, 0, 1, &good, nullptr}, {bytes, 0x400, 1, &bad, nullptr}, {bytes, 0, 1, &good, nullptr}};
    HostReadResult* readResults[] = {&read[0], &read[1], &read[2]};
    // The lengths are in bits: 64 prints 8 bytes and 320 stands for 40. The null pointer must give
    // the marker text instead of being read.
    HostWriteValue written[] = {{0, 64, bytes}, {2, 32, nullptr}, {0, 320, bytes}};
    HostWriteValue* writeValues[] = {&written[0], &written[1], &written[2]};
    // Four results, so the last one is paired with the null variable.
    HostWriteResult answered[] = {{nullptr, 0, 1}, {nullptr, 0x80, 1}, {nullptr, 0x400, 1}, {nullptr, 0, 1}};
    HostWriteResult* writeResults[] = {&answered[0], &answered[1], &answered[2], &answered[3]};
    // 32 bytes, 00 to 1f, are printed; the dots stand for the remaining 8 of the 40.
    const std::string all40 =
        " 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10 11 12 13 14 15 16 17 18 19 1a 1b 1c 1d 1e 1f...";

    struct Case {
        const char* what;
        DWORD enabled;
        std::vector<std::string> lines;
    };
    // The number opening a line is the flag of its dump: 1 for the list, 2000002 for reads, 4 for
    // writes and write results. In both result dumps names are padded to the longest, the 11
    // characters of "Temperature"; the write-value dump does not pad.
    const Case cases[] = {
        {"every flag on",
         0xFFFFFFFF,
         {"00000001 > list 4", "00000001   | Level", "00000001   | Temperature", "00000001   | $A$PLC1",
          "02000002 - read 3", "02000002   | Level      : Status=0000 Quality=00c0 |  00 01 02 03 04 05 06 07",
          "02000002   | Temperature: Status=0400 Quality=0000 | ERROR 0400",
          "02000002   | $A$PLC1    : Status=0000 Quality=00c0 | " + all40, "00000004 > write 3",
          "00000004   | Level offset 0 length 64 =  00 01 02 03 04 05 06 07 NoWriteAck = 1",
          "00000004   | Temperature offset 2 length 32 =  *** Invalid Data Pointer *** NoWriteAck = 0",
          "00000004   | $A$PLC1 offset 0 length 320 = " + all40 + " NoWriteAck = 0", "00000004 - written 4",
          "00000004   | Level      : ok", "00000004   | Temperature: ERROR 0080",
          "00000004   | $A$PLC1    : ERROR 0400", "00000004   | Display impossible, invalid VARIABLESTRUCT"}},
        {"the list flag only",
         0x1,
         {"00000001 > list 4", "00000001   | Level", "00000001   | Temperature", "00000001   | $A$PLC1"}},
        {"no dump flag", 0x10000000, {}},
    };
    for (const Case& c : cases) {
        LinesDiagnose diagnose;
        diagnose.enabled = c.enabled;
        ChannelDiagnostics = &diagnose;
        DumpVariableList(kDumpVariableList, list, 4, "> list %d", 4);
        DumpReadResults(list, readResults, 3, "- read %d", 3);
        DumpWriteValues(list, writeValues, 3, "> write %d", 3);
        DumpWriteResults(list, writeResults, 4, "- written %d", 4);
        // Detached before the recorder, which is local to this pass, goes out of scope.
        ChannelDiagnostics = nullptr;
        std::vector<std::string> lines;
        for (std::string line : diagnose.lines) {
            // Strips the line ends, so the expected lines can be written without them.
            while (!line.empty() && line.back() == '\n')
                line.pop_back();
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines) << c.what;
    }
}

// ---- What the host's callbacks throw ---------------------------------------------------

void ThrowingConnectionState(HostConnectionRecord*, WORD, DWORD) { throw std::runtime_error("host refused"); }

// Write completions by transaction; transaction 1 throws as a host might.
std::mutex g_completedMutex;
// Signals growth of g_completed to a waiting test. Both are used with g_completedMutex, since
// completions can arrive on the unit's callback thread.
std::condition_variable g_completedChanged;
std::vector<DWORD> g_completed;
// The transaction is recorded before the throw, so a throwing completion still counts. The throw
// skips notify_all, and a waiter then wakes through a later completion; the lock is released
// either way.
void CompleteWrites(VARIABLESTRUCT**, HostWriteResult** results, DWORD count) {
    std::lock_guard lock(g_completedMutex);
    for (DWORD i = 0; i < count; ++i) {
        // push_back takes a reference, which cannot bind to a packed field, so a temporary copy is
        // passed.
        g_completed.push_back(DWORD{results[i]->dwTransactionId});  // a packed record's field
        if (results[i]->dwTransactionId == 1)
            throw std::runtime_error("host refused");
    }
    g_completedChanged.notify_all();
}

// Zeroed heap memory, so every field but the transaction is 0. The tests pass the record to
// OnReadWriteEvent and do not free it afterwards.
HostWriteResult* NewWriteResult(DWORD transaction) {
    auto* result = static_cast<HostWriteResult*>(std::calloc(1, sizeof(HostWriteResult)));
    result->dwTransactionId = transaction;
    return result;
}

// Sets two callbacks and leaves the remaining fields zero. The state callback throws every time,
// the write completion just for transaction 1.
ChannelStartInfo ThrowingHost() {
    ChannelStartInfo start{};
    start.dwSize = sizeof start;
    start.pfnConnectionState = &ThrowingConnectionState;
    start.pfnFinishDMWriteRequest = &CompleteWrites;
    return start;
}

// The unit's host callbacks with the diagnostics kept, and one tag.
class ChannelCallbacks : public ::testing::Test {
protected:
    // Members are built before this body runs, so the recorder is ready when the global gets its
    // address. g_completed outlives a test and is emptied here.
    ChannelCallbacks() {
        ChannelDiagnostics = &diagnose;
        std::lock_guard lock(g_completedMutex);
        g_completed.clear();
    }
    ~ChannelCallbacks() override { ChannelDiagnostics = nullptr; }
    // Mode 1 brings up the callback thread, mode 0 does not. A failed ASSERT returns from this
    // helper alone, not from the calling test.
    void Start(CChannelUnit& unit, DWORD mode) {
        ChannelStartInfo start = ThrowingHost();
        ChannelErrorRecord error{};
        ASSERT_TRUE(unit.Start(mode, &start, &error));
    }

    LinesDiagnose diagnose;
    // Declaration order matters: variable takes the address of name, and list that of variable.
    // Six characters hold "Level" and its terminator.
    char name[6] = "Level";
    VARIABLESTRUCT variable{name, 0, 8, 64, nullptr, nullptr};
    VARIABLESTRUCT* list[1] = {&variable};
};

// A state report whose host callback throws is written down with the
// thread's line, and the connection's diagnostics state is still set.
TEST_F(ChannelCallbacks, AThrowingStateReportIsWrittenDownAndTheStateStillSet) {
    struct Case {
        const char* what;
        bool established;
        const char* line;
        DWORD state;
    };
    // The texts begin with a blank, which gives two blanks after the prefix in the finished line.
    // The established report names the connection by its address, the other by its record name.
    const Case cases[] = {
        {"established", true, " CConnection::SetEstablished caused EXCEPTION for opc.tcp://plc1:4840 Connection ", 1},
        {"not established", false, " CConnection::SetNotEstablished caused EXCEPTION for PLC1 Connection ", 4},
    };
    for (const Case& c : cases) {
        // The recorder belongs to the fixture and serves both cases, so the first case's lines and
        // states would spoil the counts of the second.
        diagnose.lines.clear();
        diagnose.states.clear();
        {
            // The inner block ends the unit before the checks, so they also count what is written
            // while it shuts down.
            CChannelUnit unit;
            Start(unit, 0);
            HostConnectionRecord record{};
            std::strcpy(record.szName, "PLC1");
            auto connection = std::make_shared<sarvel::CConnection>(&record, L"opc.tcp://plc1:4840");
            if (c.established)
                unit.SetEstablished(*connection);
            else
                unit.SetNotEstablished(*connection, 8, {});
            connection->Terminate();
        }
        EXPECT_EQ(diagnose.Count("44000000 " + std::string(c.line)), 1u) << c.what;
        EXPECT_EQ(diagnose.Count("caused Exception in src\\CHNUNIT"), 1u) << c.what;
        // Comparing the whole list demands exactly one state per case: 1 for established, 4 for
        // not established.
        EXPECT_EQ(diagnose.states, std::vector<DWORD>{c.state}) << c.what;
    }
}

// A dump that fails on its way writes the thread's line instead, and the
// host's completion still happens.
TEST_F(ChannelCallbacks, AFailingDumpStillCompletesTheRequest) {
    // Makes the recorder throw at the line that opens the completion dump, which runs before the
    // host's callback is reached.
    diagnose.throwAt = "- ChannelUnit::FinishDMWriteRequest";
    {
        CChannelUnit unit;
        Start(unit, 0);
        HostWriteResult result{nullptr, 0, 5};
        HostWriteResult* results[] = {&result};
        // Called directly rather than through the queue, so the completion happens on this thread
        // and no wait is needed. That is also why a record on the stack will do.
        unit.FinishDMWriteRequest(list, results, 1);
    }
    EXPECT_EQ(diagnose.Count("44000000 Thread ID="), 1u);
    EXPECT_EQ(diagnose.Count("caused Exception in src\\CHNUNIT"), 1u);
    EXPECT_EQ(g_completed, std::vector<DWORD>{5});
}

// Every read or write event is taken (TRUE): one that comes before the
// callback thread runs is completed once it runs, one of an unknown kind
// is skipped without a host call, and one after the unload reaches no host.
TEST_F(ChannelCallbacks, EveryReadWriteEventIsTakenAndAnUnknownKindIsSkipped) {
    diagnose.enabled = 0;
    {
        CChannelUnit unit;
        Start(unit, 0);
        // Transactions 7 to 10 label the events, so the final list tells which of them reached the
        // host.
        HostWriteResult* early[] = {NewWriteResult(7)};
        EXPECT_TRUE(unit.OnReadWriteEvent(list, early, nullptr, 1, 2, nullptr)) << "before the callback thread runs";
        HostWriteResult* unknown[] = {NewWriteResult(8)};
        EXPECT_TRUE(unit.OnReadWriteEvent(list, unknown, nullptr, 1, 9, nullptr)) << "an unknown kind";
        EXPECT_TRUE(unit.OnReadWriteEvent(nullptr, nullptr, nullptr, 0, 2, nullptr)) << "an empty list";
        HostWriteResult* later[] = {NewWriteResult(9)};
        EXPECT_TRUE(unit.OnReadWriteEvent(list, later, nullptr, 1, 2, nullptr));
        // The second Start, in mode 1, sets the callback thread going, and it works through what
        // was queued before.
        Start(unit, 1);
        {
            std::unique_lock lock(g_completedMutex);
            // The predicate is checked before sleeping, so completions that came earlier are not
            // missed. Two are expected, 7 and 9; the unknown kind and the empty list add none.
            EXPECT_TRUE(g_completedChanged.wait_for(lock, kTestPatience, [] { return g_completed.size() == 2; }));
        }
        ChannelErrorRecord error{};
        unit.UnLoad(&error);
        HostWriteResult* afterUnload[] = {NewWriteResult(10)};
        EXPECT_TRUE(unit.OnReadWriteEvent(list, afterUnload, nullptr, 1, 2, nullptr)) << "after the unload";
    }
    // 7 before 9 also shows that tasks are completed in the order they were queued.
    EXPECT_EQ(g_completed, (std::vector<DWORD>{7, 9}));
}

// A task whose host callback throws is written down; the callback thread
// goes on with the next task.
TEST_F(ChannelCallbacks, TheCallbackThreadOutlivesAThrowingTask) {
    diagnose.enabled = 0;
    {
        CChannelUnit unit;
        Start(unit, 1);
        // Two events rather than one list of two: within one list the throw for transaction 1
        // would leave the loop before transaction 2 was recorded.
        for (DWORD transaction : {1u, 2u}) {
            HostWriteResult* results[] = {NewWriteResult(transaction)};
            ASSERT_TRUE(unit.OnReadWriteEvent(list, results, nullptr, 1, 2, nullptr));
        }
        std::unique_lock lock(g_completedMutex);
        EXPECT_TRUE(
            g_completedChanged.wait_for(lock, std::chrono::seconds(30), [] { return g_completed.size() == 2; }));
        // CompleteWrites takes this same mutex, so holding it through the unload could block the
        // callback thread.
        lock.unlock();
        ChannelErrorRecord error{};
        unit.UnLoad(&error);
    }
    EXPECT_EQ(g_completed, (std::vector<DWORD>{1, 2}));
    // The line carries the task's type and the exception's own text, "host refused".
    EXPECT_EQ(diagnose.Count("44000000  CChannelUnit::ProcessCallbackQueueItem caused EXCEPTION for task type 3 "
                             "(host refused)"),
              1u);
    EXPECT_EQ(diagnose.Count("caused Exception in src\\CHNUNIT"), 1u);
}

}  // namespace
