// One line per call to <platform root>/host/<name>.log, whole lines even
// from many threads and processes.
#pragma once

#include <string>

namespace host {
void AppendLogLine(const char* name, const std::string& line);
}
