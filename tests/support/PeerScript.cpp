#include "PeerScript.h"

#include <sys/wait.h>

#include <cstdio>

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

}  // namespace pexol::test
