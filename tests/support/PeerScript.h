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

// Writes the input of one of the peer's alarms (`input`, a string id in
// namespace 1) at the endpoint with node-opcua's client; what the script
// printed when it failed, else empty.
inline std::string DriveAlarm(const std::string& endpointUrl, const std::string& input, double value) {
    std::string output;
    const int code = RunPeerScript("write-double.js",
                                   "'" + endpointUrl + "' 'ns=1;s=" + input + "' " + std::to_string(value), output);
    return code == 0 ? std::string() : output.empty() ? std::string("write-double.js failed") : output;
}

// The same for the tank alarm (ns=1;s=Alarms.TankInput).
inline std::string DriveTankAlarm(const std::string& endpointUrl, double value) {
    return DriveAlarm(endpointUrl, "Alarms.TankInput", value);
}

}  // namespace pexol::test
