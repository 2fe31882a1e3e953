// The application object's start and end in its module's state, the
// per-thread module-state switch, and the word-to-object map.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/ui/MapWordToOb.h"
#include "platform/ui/WinApp.h"
#include "platform/winapi/Module.h"

namespace {

// Checks that the current application is visible only while its module's state is in force, and
// how the word-keyed map stores and walks its entries. The class below notes what AfxGetApp
// returns inside its start and end hooks, so a test can compare that with the null seen outside
// them. Its result field lets a test make the start fail. The map test needs no application or
// module state.
class TestApp : public CWinApp {
public:
    BOOL InitInstance() override {
        seenApp = AfxGetApp();
        return result;
    }
    int ExitInstance() override {
        exitApp = AfxGetApp();
        return 1;
    }
    BOOL result = TRUE;
    CWinApp* seenApp = nullptr;
    CWinApp* exitApp = nullptr;
};

TEST(WinApp, StartsAndEndsInItsModulesStateWithTheModulesNames) {
    char self[4096];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    ASSERT_GT(length, 0u);
    std::string path(self, length);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is then the
    // name.
    const std::string name = path.substr(path.rfind('/') + 1);

    AFX_MODULE_STATE state;
    TestApp app;
    EXPECT_EQ(AfxGetApp(), nullptr);
    EXPECT_TRUE(AfxWinModuleStart(&state, &app, nullptr));
    EXPECT_EQ(app.seenApp, &app);
    EXPECT_EQ(AfxGetApp(), nullptr);  // only inside the module's state
    EXPECT_EQ(std::string(app.m_pszExeName), name);
    EXPECT_EQ(std::string(app.m_pszAppName), name);
    EXPECT_EQ(std::string(app.m_pszHelpFilePath), path + ".HLP");
    // The 1 is what ExitInstance returned, passed on by the module's end.
    EXPECT_EQ(AfxWinModuleEnd(&state), 1);
    EXPECT_EQ(app.exitApp, &app);

    AFX_MODULE_STATE refusing;
    TestApp failing;
    failing.result = FALSE;
    EXPECT_FALSE(AfxWinModuleStart(&refusing, &failing, nullptr));
}

TEST(WinApp, TheModuleStateSwitchIsPerThreadAndNests) {
    AFX_MODULE_STATE outer, inner;
    TestApp a, b;
    outer.m_pCurrentWinApp = &a;
    inner.m_pCurrentWinApp = &b;
    {
        AFX_MANAGE_STATE(&outer);
        EXPECT_EQ(AfxGetApp(), &a);
        {
            AFX_MANAGE_STATE(&inner);
            EXPECT_EQ(AfxGetApp(), &b);
            CWinApp* other = &a;
            // The variable starts as &a, so the null seen afterwards must have been written by the
            // thread, which has no state switched in. The join comes before the read.
            std::thread([&] { other = AfxGetApp(); }).join();
            EXPECT_EQ(other, nullptr);
        }
        EXPECT_EQ(AfxGetApp(), &a);
    }
    EXPECT_EQ(AfxGetApp(), nullptr);
}

TEST(MapWordToOb, KeepsOneObjectPerKeyAndWalksInKeyOrder) {
    CMapWordToOb map;
    EXPECT_EQ(map.m_nBlockSize, 10);
    EXPECT_TRUE(map.IsEmpty());
    EXPECT_EQ(map.GetStartPosition(), nullptr);
    CMapWordToOb objects[4];
    map.SetAt(1036, &objects[0]);
    map.SetAt(1033, &objects[1]);
    map.SetAt(0, &objects[2]);
    map[1036] = &objects[3];  // replaces
    CObject* found = nullptr;
    EXPECT_TRUE(map.Lookup(1036, found));
    EXPECT_EQ(found, &objects[3]);
    EXPECT_FALSE(map.Lookup(1031, found));
    // Four stores leave three entries, because 1036 was stored twice.
    EXPECT_EQ(map.GetCount(), 3);

    std::vector<WORD> keys;
    // GetNextAssoc moves the position on and makes it null after the last entry, which ends the
    // loop.
    for (POSITION pos = map.GetStartPosition(); pos;) {
        WORD key = 0;
        CObject* value = nullptr;
        map.GetNextAssoc(pos, key, value);
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<WORD>{0, 1033, 1036}));
    EXPECT_TRUE(map.RemoveKey(0));
    EXPECT_FALSE(map.RemoveKey(0));
    map.RemoveAll();
    EXPECT_TRUE(map.IsEmpty());
}

}  // namespace
