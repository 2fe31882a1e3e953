// Starting programs that outlive their starter: a COM local server, a
// service. The program is not the caller's child (nobody must wait for it)
// and runs in a session of its own.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace winapi {

// Runs arguments[0] (an absolute path) with the arguments and the caller's
// environment, where each "NAME=value" of `environment` replaces or adds
// that variable. 0 with the program's pid once it runs, else the errno of
// why it could not start. Without a console the program's standard input
// and output are /dev/null (a service's), else the caller's.
int StartDetached(const std::vector<std::string>& arguments, const std::vector<std::string>& environment, pid_t& pid,
                  bool console = true);

// Reads exactly `size` bytes from a pipe or socket, reading again after an
// interrupted read; false when the other end closed or failed first.
bool ReadAll(int fd, void* data, size_t size);

}  // namespace winapi
