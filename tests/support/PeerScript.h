#pragma once
// Runs a client script of the test peer (tests/peer/test/<name>) with node
// and collects what it prints.

#include <map>
#include <string>

namespace pexol::test {

// The script's exit code (-1 when it could not be run or did not exit);
// its standard output and error are appended to output. The arguments are
// passed to the shell as given: quote paths that may hold blanks.
int RunPeerScript(const std::string& name, const std::string& arguments, std::string& output);

// What a script printed as "key: value" lines, by key (a later line of a
// key replaces an earlier one).
std::map<std::string, std::string> ScriptFindings(const std::string& output);

}  // namespace pexol::test
