// pexol-host --project DIR LIBRARY [--interface PATH|none] [--table|--log|--count] [--ui=qt] [--auto-ack]
// pexol-host --project DIR LIBRARY --edit-tag TAG [--ui-script FILE | --ui=qt]
// pexol-host --project DIR LIBRARY --edit-connection (--new NAME | NAME) [--ui-script FILE | --ui=qt]
// Loads the channel library LIBRARY (an absolute path) and drives it as the
// host's data manager with the project in DIR, until SIGINT or SIGTERM.
// On a terminal (or with --table) it shows a live table of the connections
// and tags (keys: arrows and pages select, w writes, r reads, q quits);
// elsewhere (or with --log) one line per update, state change and write.
// --ui=qt shows the channel's dialogs in windows (the Qt front end of the
// window model, as PEXOL_UI=qt does).
// SIGUSR1 has it issue the project's one-time reads and writes once more.
// The project's alarm subscriptions fill an alarm list; with --log, lines on
// standard input command it (ack INSTANCE [EVENTID], update, unsubscribe, subscribe,
// list); --auto-ack acknowledges every alarm that comes unacknowledged.
// --edit-tag starts the channel for configuration instead, opens its tag
// sheet for TAG (the steps of FILE answer it, or a person with --ui=qt) and
// stores the address the channel then gives in the project.
// --edit-connection opens the channel's connection sheet the same way, for a
// new connection or an existing one, and stores its name and text on OK.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/HostConnectionEdit.h"
#include "platform/host/HostLibraries.h"
#include "platform/host/HostRuntime.h"
#include "platform/host/HostTagEdit.h"
#include "platform/host/HostTerminal.h"
#include "platform/host/Project.h"
#include "platform/winapi/Module.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: pexol-host --project DIR LIBRARY [--interface PATH|none] [--table|--log|--count] "
                 "[--ui=qt|none] [--auto-ack]\n"
                 "       pexol-host --project DIR LIBRARY --edit-tag TAG [--ui-script FILE | --ui=qt]\n"
                 "       pexol-host --project DIR LIBRARY --edit-connection (--new NAME | NAME) "
                 "[--ui-script FILE | --ui=qt]\n");
    return 1;
}

// The channel's interfaces to its service cross processes through the
// proxies and stubs of its interface library, which COM finds only once
// it is registered: the one given, else the one beside the channel
// library. Without one the connections would stay "not established" with
// no word why. 0 when registered (or none is wanted), else the exit status.
int RegisterInterfaceLibrary(std::string given, const std::string& library) {
    constexpr const char* kBeside = "libottwyn.so";
    if (given == "none")
        return 0;
    if (given.empty()) {
        const std::filesystem::path beside = std::filesystem::path(library).parent_path() / kBeside;
        std::error_code ec;
        if (!std::filesystem::exists(beside, ec)) {
            std::fprintf(stderr,
                         "pexol-host: no interface library to register: the channel's connections need the proxies "
                         "and stubs of its interface library registered (%s for libsarvel.so); put it beside %s or "
                         "give --interface PATH (--interface none for a channel that needs none)\n",
                         kBeside, library.c_str());
            return 1;
        }
        given = beside.string();
    }
    if (given.empty() || given[0] != '/' || !host::RegisterServerLibrary(given)) {
        std::fprintf(stderr,
                     "pexol-host: cannot register the interface library %s (an absolute path to a library with "
                     "DllRegisterServer is needed)\n",
                     given.c_str());
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    std::string library;
    std::string interfaceLibrary;
    bool count = false;
    bool table = false;
    bool log = false;
    std::string editTag;
    std::string editConnection;
    bool newConnection = false;
    std::string uiScript;
    bool qt = false;
    bool autoAck = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--project") == 0 && i + 1 < argc) {
            folder = argv[++i];
        } else if (std::strcmp(argv[i], "--interface") == 0 && i + 1 < argc) {
            interfaceLibrary = argv[++i];
        } else if (std::strcmp(argv[i], "--count") == 0) {
            count = true;
        } else if (std::strcmp(argv[i], "--table") == 0) {
            table = true;
        } else if (std::strcmp(argv[i], "--log") == 0) {
            log = true;
        } else if (std::strcmp(argv[i], "--auto-ack") == 0) {
            autoAck = true;
        } else if (std::strcmp(argv[i], "--edit-tag") == 0 && i + 1 < argc) {
            editTag = argv[++i];
        } else if (std::strcmp(argv[i], "--edit-connection") == 0 && i + 1 < argc) {
            newConnection = std::strcmp(argv[i + 1], "--new") == 0;
            if (newConnection && i + 2 >= argc)
                return Usage();
            i += newConnection ? 2 : 1;
            editConnection = argv[i];
        } else if (std::strcmp(argv[i], "--ui-script") == 0 && i + 1 < argc) {
            uiScript = argv[++i];
        } else if (std::strcmp(argv[i], "--ui=qt") == 0 || std::strcmp(argv[i], "--ui=none") == 0) {
            // Read by the window model when the first dialog opens.
            setenv("PEXOL_UI", argv[i] + 5, 1);
            qt = std::strcmp(argv[i], "--ui=qt") == 0;
        } else if (argv[i][0] != '-' && library.empty()) {
            library = argv[i];
        } else {
            return Usage();
        }
    }
    if (folder.empty() || library.empty() || count + table + log > 1)
        return Usage();
    // A tag or a connection is edited on its own, answered by a script or by
    // a person.
    const bool editing = !editTag.empty() || !editConnection.empty();
    if (!uiScript.empty() && (!editing || qt))
        return Usage();
    if (editing && (count + table + log > 0 || autoAck || (!editTag.empty() && !editConnection.empty())))
        return Usage();

    // The project folder may be given relative to the working directory.
    std::error_code ec;
    std::filesystem::path projectFolder = std::filesystem::absolute(folder, ec).lexically_normal();
    if (ec) {
        std::fprintf(stderr, "pexol-host: cannot resolve the project folder %s\n", folder.c_str());
        return 1;
    }
    if (projectFolder.filename().empty())
        projectFolder = projectFolder.parent_path();
    host::Project project;
    try {
        // A new connection may be a project's first thing, as an import may
        // be: a folder without a project starts one, named after the
        // folder, which is written when the connection is stored.
        project = newConnection ? host::Project::LoadOrStart(projectFolder.string())
                                : host::Project::Load(projectFolder.string());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pexol-host: %s\n", e.what());
        return 1;
    }

    // The host is installed where this program is, and the project is open
    // for the host's other programs (the project manager, the data manager).
    if (const std::string folder = host::ProgramFolder(); !folder.empty()) {
        const std::string problems = host::InstallHost(folder);
        if (!problems.empty())
            std::fprintf(stderr, "pexol-host: warning: %s", problems.c_str());
    }
    if (!host::SetOpenProjectFolder(project.folder))
        std::fprintf(stderr, "pexol-host: warning: cannot open the project for the host's other programs\n");
    // Configuration needs neither the service nor its interface library.
    if (!editTag.empty())
        return host::EditTag(project, host::TagEditOptions{library, editTag, uiScript}, stdout);
    if (!editConnection.empty())
        return host::EditConnection(
            project, host::ConnectionEditOptions{library, editConnection, newConnection, uiScript}, stdout);
    if (const int status = RegisterInterfaceLibrary(interfaceLibrary, library); status != 0)
        return status;

    // The signals are taken by one thread; the channel's threads inherit the
    // blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const host::OutputMode mode = count                                      ? host::OutputMode::kCount
                                  : table || (!log && isatty(STDOUT_FILENO)) ? host::OutputMode::kTable
                                                                             : host::OutputMode::kLines;
    std::unique_ptr<host::ScreenFront> screen;
    if (mode == host::OutputMode::kTable) {
        try {
            screen = std::make_unique<host::TerminalScreen>();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "pexol-host: %s\n", e.what());
            return 1;
        }
    }
    host::HostRuntime runtime(std::move(project), library, mode, stdout, std::move(screen));
    runtime.SetAutoAck(autoAck);
    // Commands come as lines on standard input, except where the table has
    // the terminal. The reader may stay blocked in its read at the end.
    static std::mutex commandMutex;
    static host::HostRuntime* commandRuntime = &runtime;
    if (mode == host::OutputMode::kLines) {
        std::thread([] {
            std::string line;
            while (std::getline(std::cin, line)) {
                std::lock_guard lock(commandMutex);
                if (commandRuntime && line.find_first_not_of(" \t\r") != std::string::npos)
                    commandRuntime->Command(line);
            }
        }).detach();
    }
    std::atomic<bool> signalled{false};
    std::thread waiter([&] {
        int signal = 0;
        while (sigwait(&signals, &signal) == 0 && signal == SIGUSR1)
            runtime.RequestRepeat();
        signalled = true;
        runtime.RequestStop();
    });
    const int result = runtime.Run();
    if (!signalled) {
        // Run ended by itself (an error, or q on the table): the waiter still
        // waits for a signal.
        pthread_kill(waiter.native_handle(), SIGTERM);
    }
    waiter.join();
    std::lock_guard lock(commandMutex);
    commandRuntime = nullptr;
    return result;
}
