// A channel installation of the tests' own: the host installed (its
// libraries are found), and a folder holding a copy of the channel library
// with the language modules a test chooses. Each folder's library is a
// fresh load, with its own start.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/HostChannel.h"
#include "platform/host/HostLibraries.h"
#include "platform/winapi/Format.h"
#include "platform/winapi/Module.h"
#include "platform/winapi/StringResource.h"
#include "tests/support/TempRoot.h"

namespace channeltest {

// `count` emoji (U+1F600) in UTF-8: each is two UTF-16 units, as the node
// id's limit counts them.
inline std::string Emoji(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += "\xF0\x9F\x98\x80";
    return text;
}

// A built module and the name it gets in the folder.
struct Module {
    std::string source;
    std::string name;
};

inline std::string Built(const std::string& file) { return std::string(PEXOL_CHANNEL_FOLDER) + "/" + file; }
inline std::vector<Module> ShippedModules() {
    return {{Built("SarvelENU.LNG"), "SarvelENU.LNG"}, {Built("SarvelDEU.LNG"), "SarvelDEU.LNG"}};
}

class ChannelFolder {
public:
    explicit ChannelFolder(const std::vector<Module>& modules = ShippedModules()) {
        EXPECT_TRUE(host::SetInstallationFolder(PEXOL_HOST_FOLDER));
        folder_ = root_.File("bin/");
        std::filesystem::create_directories(folder_);
        std::filesystem::copy_file(Built("libsarvel.so"), library());
        // Its interface library beside it, as installed.
        for (const char* file : {"libottwyn.so", "Ottwyn.tlb"})
            std::filesystem::copy_file(Built(file), folder_ + file);
        for (const Module& m : modules)
            std::filesystem::copy_file(m.source, folder_ + m.name);
    }
    ~ChannelFolder() {
        if (module_)
            FreeLibrary(module_);
    }
    std::string library() const { return folder_ + "libsarvel.so"; }
    const std::string& folder() const { return folder_; }
    const TempRoot& root() const { return root_; }

    // Loads the library as the host does and fills the entry table (the
    // table's other slots hold `fill`). False when the library refused it.
    bool Load(ChannelEntryPoints& table) {
        module_ = LoadLibraryA(library().c_str());
        if (!module_)
            return false;
        auto get = reinterpret_cast<PFN_ChnGetEntryPoints>(GetProcAddress(module_, "ChnGetEntryPoints"));
        return get && get(&table);
    }
    HMODULE module() const { return module_; }
    // Loads the library and starts it for configuration (mode 0), as the
    // host's engineering does before it opens a sheet.
    void LoadForConfiguration(ChannelEntryPoints& table, ChannelErrorRecord& error) {
        ASSERT_TRUE(Load(table));
        ChannelUnitCaps caps{};
        ASSERT_TRUE(table.pfnGetCaps(0, &caps, &error));
        ChannelStartInfo start{};
        start.dwSize = sizeof start;
        ASSERT_TRUE(table.pfnStart(0, 0, &start, &error));
    }

    std::vector<std::string> LogLines(const std::string& name) const {
        std::vector<std::string> lines;
        std::istringstream in(root_.Read(name));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

private:
    TempRoot root_;
    std::string folder_;
    HMODULE module_ = nullptr;
};

// The text a message number has in a shipped module, formatted.
inline std::string Message(const char* moduleFile, UINT id, ...) {
    HMODULE module = LoadLibraryA(Built(moduleFile).c_str());
    char text[128] = {};
    if (module)
        LoadStringA(module, id, text, sizeof text);
    if (module)
        FreeLibrary(module);
    va_list args;
    va_start(args, id);
    std::string message = winapi::FormatVA(text, args);
    va_end(args);
    return message;
}

}  // namespace channeltest
