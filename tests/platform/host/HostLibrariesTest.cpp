// The host's libraries as a channel reaches them: by absolute path from the
// installation folder, recording what they get.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/host/HostLibraries.h"
#include "platform/host/Project.h"
#include "platform/winapi/Module.h"
#include "tests/support/TempRoot.h"

namespace {

// Loads the host's recording libraries the way a channel does, calls their exports through
// function pointers, and checks what they recorded. Each test makes a TempRoot, installs the host,
// takes a library's path from HostLibraryPath and resolves its exports before calling them. The
// first test compares the complete logs, which LogLines reads from the host folder under the root
// and splits into lines. The second asks the diagnostics library itself for lines through
// WembleLineAfter. Objects from a library are deleted before that library is freed.
std::vector<std::string> LogLines(const TempRoot& root, const char* name) {
    std::vector<std::string> lines;
    std::istringstream in(root.Read(std::string("host/") + name + ".log"));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(HostLibraries, AChannelFindsAndDrivesTheRecordingLibraries) {
    TempRoot root;
    EXPECT_EQ(host::HostLibraryPath("Wemble"), "");  // not installed
    // InstallHost returns an error text, empty on success. The path lookup above must come first,
    // as it shows the state before installation.
    ASSERT_EQ(host::InstallHost(PEXOL_HOST_FOLDER), "");
    EXPECT_EQ(host::InstallationFolder(), PEXOL_HOST_FOLDER);

    HMODULE wemble = LoadLibraryA(host::HostLibraryPath("Wemble").c_str());
    ASSERT_NE(wemble, nullptr) << host::HostLibraryPath("Wemble");
    // GetProcAddress gives an untyped pointer, so the PFN type must match the export's real
    // signature. The check that follows stops the test before a null pointer could be called.
    auto create = reinterpret_cast<PFN_WembleCreateChnDiagnose>(GetProcAddress(wemble, "WembleCreateChnDiagnose"));
    ASSERT_NE(create, nullptr);
    // The variable is set only around the creation, yet CompareFlags still sees its value
    // afterwards. 3 has the bits 1 and 2, so CompareFlags(2) is true and CompareFlags(4) is false.
    setenv("PEXOL_WEMBLE_FLAGS", "3", 1);
    CChnDiagnose* diagnose = create("Sarvel", "");
    unsetenv("PEXOL_WEMBLE_FLAGS");
    ASSERT_NE(diagnose, nullptr);
    EXPECT_TRUE(diagnose->CreateUserFlag(1, "VAR_LIST", nullptr));
    EXPECT_TRUE(diagnose->CompareFlags(2));
    EXPECT_FALSE(diagnose->CompareFlags(4));
    diagnose->WriteFormat(0x84000000, "%s %d\n", "Process Attach:", 7);
    // Connections and counters share one numbering: the log shows this connection as 1 and the
    // counter below as 2, with 1 as its owner.
    const DWORD_PTR connection = diagnose->CreateConnection("PLC1", 4);
    diagnose->SetConnectionState(connection, 1);
    const DWORD_PTR counter = diagnose->CreateCounter("Read Requests", connection);
    diagnose->SetCounter(counter, 5, 0);
    // This call picks the text overload, which the log shows by quoting the value.
    diagnose->SetCounter(counter, "2026-12-13", 0);
    diagnose->IncrementCounter(counter, 1);
    diagnose->DeleteConnection(connection);
    // The deletion writes a log line of its own, so it has to come before the log is read.
    delete diagnose;
    EXPECT_EQ(LogLines(root, "Wemble"), (std::vector<std::string>{
                                            "Sarvel: create \"Sarvel\" \"\"",
                                            "Sarvel: CreateUserFlag 0x00000001 \"VAR_LIST\"",
                                            "Sarvel: WriteFormat 0x84000000 Process Attach: 7",
                                            "Sarvel: CreateConnection 1 \"PLC1\" 4",
                                            "Sarvel: SetConnectionState 1 1",
                                            "Sarvel: CreateCounter 2 \"Read Requests\" 1",
                                            "Sarvel: SetCounter 2 5 0",
                                            "Sarvel: SetCounter 2 \"2026-12-13\" 0",
                                            "Sarvel: IncrementCounter 2 1",
                                            "Sarvel: DeleteConnection 1",
                                            "Sarvel: delete",
                                        }));

    HMODULE dakr = LoadLibraryA(host::HostLibraryPath("DakrCli").c_str());
    ASSERT_NE(dakr, nullptr);
    auto start = reinterpret_cast<PFN_DakrStartMsgService>(GetProcAddress(dakr, "DakrStartMsgService"));
    auto send = reinterpret_cast<PFN_DakrCreateMsg>(GetProcAddress(dakr, "DakrCreateMsg"));
    auto stop = reinterpret_cast<PFN_DakrStopMsgService>(GetProcAddress(dakr, "DakrStopMsgService"));
    ASSERT_TRUE(start && send && stop);
    // The service gets a raw pointer to this buffer, which therefore has to last until after stop.
    std::vector<uint8_t> buffer(kDakrServiceBufferSize, 0);
    DWORD handle = 0;
    ChannelErrorRecord error{};
    ASSERT_TRUE(start(&handle, 0, buffer.data(), 0xFFFF0000, 0, &error));
    // Zeroed first, so the fields not set below hold zero.
    HostMessageRecord message{};
    message.dwVersion = 1;
    message.dwNumber = 1003310;
    // The order is year, month, day of week, day, hour, minute, second, milliseconds. The third
    // entry, 0 for Sunday, does not appear in the logged time.
    const WORD time[8] = {2026, 12, 0, 13, 23, 40, 5, 123};
    std::memcpy(message.wTime, time, sizeof time);
    message.values[0] = 100000;
    message.wFlag = 1;
    std::strcpy(message.szText1, "ZOVADIDU");
    std::strcpy(message.szText2, "alarm");
    EXPECT_TRUE(send(handle, &message, &error));
    EXPECT_TRUE(stop(handle, &error));
    EXPECT_EQ(LogLines(root, "DakrCli"),
              (std::vector<std::string>{"DakrStartMsgService handle=1 reserved=0,0 mask=0xffff0000",
                                        "DakrCreateMsg handle=1 version=1 number=1003310 time=2026-12-13 23:40:05.123 "
                                        "value=100000 flag=1 text1=\"ZOVADIDU\" text2=\"alarm\"",
                                        "DakrStopMsgService handle=1"}));
    // start, send and stop point into this library and must not be called from here on.
    FreeLibrary(dakr);
    FreeLibrary(wemble);
}

// The host finds a line of the diagnostics written since the one it last
// showed, even one with the same text as that.
TEST(HostLibraries, TheDiagnosticsGiveTheNewestLineAfterOneAlreadySeen) {
    TempRoot root;
    ASSERT_EQ(host::InstallHost(PEXOL_HOST_FOLDER), "");
    HMODULE wemble = LoadLibraryA(host::HostLibraryPath("Wemble").c_str());
    ASSERT_NE(wemble, nullptr);
    auto create = reinterpret_cast<PFN_WembleCreateChnDiagnose>(GetProcAddress(wemble, "WembleCreateChnDiagnose"));
    auto lineAfter = reinterpret_cast<PFN_WembleLineAfter>(GetProcAddress(wemble, "WembleLineAfter"));
    ASSERT_TRUE(create && lineAfter);
    CChnDiagnose* diagnose = create("Sarvel", "");
    ASSERT_NE(diagnose, nullptr);
    char text[64] = {};
    // Zero means nothing has been seen yet; each successful search moves it to the line found.
    DWORD seen = 0;
    diagnose->WriteFormat(0x44000000, "alarms of connection PLC1 were lost\n");
    diagnose->WriteFormat(0x44000000, "something else\n");
    // A part of the line is enough to find it, and the later line that does not match is passed
    // over. The text comes back without its line end.
    ASSERT_TRUE(lineAfter("alarms of connection PLC1", &seen, text, sizeof text));
    EXPECT_STREQ(text, "alarms of connection PLC1 were lost");
    const DWORD first = seen;
    // With no newer match the call fails and leaves the position alone, so the caller can ask
    // again with the same variable.
    EXPECT_FALSE(lineAfter("alarms of connection PLC1", &seen, text, sizeof text));
    EXPECT_EQ(seen, first);
    diagnose->WriteFormat(0x44000000, "alarms of connection PLC1 were lost\n");
    ASSERT_TRUE(lineAfter("alarms of connection PLC1", &seen, text, sizeof text));
    // Positions count every line, not just matches: with the first match at n, \"something else\"
    // is n + 1 and the repeat n + 2.
    EXPECT_EQ(seen, first + 2);
    EXPECT_FALSE(lineAfter("alarms of connection PLC1", &seen, text, sizeof text));
    delete diagnose;
    FreeLibrary(wemble);
}

}  // namespace
