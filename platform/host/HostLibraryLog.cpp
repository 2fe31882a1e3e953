/*
 * Appends a line to a named log below the platform root, creating the folder and the file on first
 * use, open to their owner alone; a log that cannot be opened drops the line without telling the
 * caller.
 */
#include "platform/host/HostLibraryLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/winapi/System.h"

namespace host {

void AppendLogLine(const char* name, const std::string& line) {
    const std::string folder = winapi::PlatformRoot() + "/host";
    mkdir(folder.c_str(), 0700);
    const std::string path = folder + "/" + name + ".log";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    const std::string whole = line + "\n";
    // One write of an appended file keeps lines whole.
    const ssize_t written = write(fd, whole.data(), whole.size());
    (void)written;
    close(fd);
}

}  // namespace host
