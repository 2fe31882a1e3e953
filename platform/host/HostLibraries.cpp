/*
 * Finds the installed host and registers its parts. The registry value "Path" names the
 * installation folder, and HostLibraryPath builds the paths of the host's libraries from it.
 * InstallHost writes that value first and then registers the two server libraries, by loading them
 * here, and the project manager, by running it as a child process. A step that fails adds a line
 * to the returned text, and the later steps still run.
 */
#include "platform/host/HostLibraries.h"

#include "platform/host/HostRegistry.h"

namespace host {
namespace {
constexpr wchar_t kPexolKey[] = L"SOFTWARE\\Tessaro\\Tamzo\\Pexol";
}

std::string InstallationFolder() {
    std::string folder = ReadRegistryText(HKEY_LOCAL_MACHINE, kPexolKey, L"Path");
    // The size test keeps a lone "/" from becoming empty: "/opt/pexol//" gives "/opt/pexol", while
    // "/" stays "/".
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
        folder.pop_back();
    return folder;
}

bool SetInstallationFolder(const std::string& folder) {
    return WriteRegistryText(HKEY_LOCAL_MACHINE, kPexolKey, L"Path", folder);
}

std::string HostLibraryPath(const std::string& name) {
    const std::string folder = InstallationFolder();
    // A relative path or one that starts with a drive letter counts as no installation.
    if (folder.empty() || folder[0] != '/')
        return {};
    return folder + "/" + name + ".so";
}

}  // namespace host

#include <sys/wait.h>
#include <unistd.h>

#include "platform/com/Activation.h"
#include "platform/com/ComTypes.h"
#include "platform/host/HostInterfaces.h"
#include "platform/winapi/Module.h"

namespace host {

std::string InstallHost(const std::string& programFolder) {
    std::string problems;
    if (!SetInstallationFolder(programFolder))
        problems += "cannot write the host installation folder to the registry\n";
    return problems + RegisterHostServers(programFolder);
}

bool HostServersRegistered() {
    CLSID clsid{};
    return SUCCEEDED(CLSIDFromProgID(kProjectDataProgId, &clsid));
}

std::string RegisterHostServers(const std::string& programFolder) {
    std::string problems;
    for (const char* library : {"libpexol_host_ps.so", "libpexol_host_dm.so"}) {
        const std::string path = programFolder + "/" + library;
        if (!RegisterServerLibrary(path))
            problems += "cannot register " + path + "\n";
    }
    const std::string manager = programFolder + "/pexol-projectmgr";
    const pid_t pid = fork();
    if (pid == 0) {
        execl(manager.c_str(), manager.c_str(), "-RegServer", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and buffered output copied
        // from the parent, and 127 makes the parent report the failure.
        _exit(127);
    }
    int status = 0;
    // The test for a failed fork comes first, since waitpid with -1 would wait for any child.
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        problems += "cannot register " + manager + "\n";
    return problems;
}

bool RegisterServerLibrary(const std::string& path) {
    HMODULE module = LoadLibraryA(path.c_str());
    auto registerServer =
        module ? reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer")) : nullptr;
    return registerServer && SUCCEEDED(registerServer());
}

std::string ProgramFolder() {
    char self[4096];
    const DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    // A length that fills the buffer means the path was cut off.
    if (length == 0 || length >= sizeof self)
        return {};
    std::string folder(self, length);
    folder.erase(folder.rfind('/'));
    return folder;
}

}  // namespace host
