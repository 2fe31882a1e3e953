#include "PeerScript.h"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include "PeerProcess.h"

namespace pexol::test {

int RunPeerScript(const std::string& name, const std::string& arguments, std::string& output) {
    const std::string script = PeerProcess::peerDir() + "/test/" + name;
    FILE* pipe = ::popen(("node '" + script + "' " + arguments + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = ::pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string> ScriptFindings(const std::string& output) {
    std::map<std::string, std::string> findings;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            findings[line.substr(0, colon)] = line.substr(colon + 2);
    }
    return findings;
}

}  // namespace pexol::test
