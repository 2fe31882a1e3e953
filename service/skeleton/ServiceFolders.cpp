/*
 * Creates the folders above a file and splits text into tokens. CreateMissingFolders climbs with
 * ParentPath, collecting folders, then creates them from the top down, since a folder can only be
 * made inside an existing one.
 */
#include "service/skeleton/ServiceFolders.h"

#include "framework/Trace.h"
#include "platform/winapi/Directory.h"
#include "platform/winapi/Sync.h"

bool CreateMissingFolders(const std::wstring& path, size_t minimumLength) {
    std::list<std::wstring> folders;
    // Each parent is shorter than its child, so the first one too short ends the climb. For
    // "/a/b/c.txt" with a minimum of 2, only "/a/b" is tried.
    for (std::wstring folder = ParentPath(path); !folder.empty() && folder.size() > minimumLength;
         folder = ParentPath(folder))
        folders.push_front(folder);
    for (const std::wstring& folder : folders) {
        if (CreateDirectoryW(folder.c_str(), nullptr)) {
            utils::TraceInfo(L"CreateMissingFolders: directory '%ls' was created.", folder.c_str());
            continue;
        }
        const DWORD error = GetLastError();
        // An existing folder is the usual case and is not traced. Other failures do not stop the
        // loop; the deeper folders are still tried.
        if (error != static_cast<DWORD>(ERROR_ALREADY_EXISTS))
            utils::TraceInfo(L"CreateMissingFolders: cannot create dir. %ls (LastError=%ld)", folder.c_str(),
                             static_cast<long>(error));
    }
    return true;
}

std::wstring ParentPath(const std::wstring& path) {
    const size_t last = path.find_last_of(L"/\\");
    return last == std::wstring::npos ? std::wstring() : path.substr(0, last);
}

void SplitTokens(const std::wstring& text, const std::wstring& separators, std::list<std::wstring>& tokens) {
    size_t position = 0;
    for (;;) {
        const size_t start = text.find_first_not_of(separators, position);
        if (start == std::wstring::npos)
            return;
        const size_t end = text.find_first_of(separators, start);
        tokens.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos)
            return;
        // end is at a separator, which the next search skips: ";a;;b" gives "a", then "b".
        position = end;
    }
}
