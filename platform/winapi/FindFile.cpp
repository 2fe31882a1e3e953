/*
 * Runs a file search as a snapshot: FindFirstFileA reads the folder once, keeps the matching names
 * sorted and hands out the first, and FindNextFileA steps through the rest. The handle is a
 * pointer to the heap-allocated FindState, which FindClose must delete. Attributes and sizes are
 * looked up as each name is handed out, so they can be newer than the list.
 */
#include "platform/winapi/FindFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/winapi/Sync.h"
#include "platform/winapi/Text.h"

namespace {

// One search: the matches found at FindFirstFileA, handed out one by one.
struct FindState {
    // Ends in "/", so a name can be appended directly.
    std::string folder;
    std::vector<std::string> names;
    size_t next = 0;
};

// If stat fails, say because the file has gone since the search began, the name is still
// delivered, with attributes and size left at zero.
bool Fill(const FindState& state, const std::string& name, WIN32_FIND_DATAA* data) {
    std::memset(data, 0, sizeof *data);
    struct stat info {};
    const std::string path = state.folder + name;
    if (stat(path.c_str(), &info) == 0) {
        data->dwFileAttributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        const uint64_t size = static_cast<uint64_t>(info.st_size);
        // A size of 5 GiB, 0x140000000, gives 1 here and 0x40000000 in the low half.
        data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
        data->nFileSizeLow = static_cast<DWORD>(size);
    }
    // copy adds no NUL; the memset above supplies it, as one byte is held back.
    name.copy(data->cFileName, sizeof data->cFileName - 1);
    return true;
}

}  // namespace

namespace winapi {

bool MatchFileName(const char* pattern, const char* name) {
    const std::wstring p = UpperCase(Utf8ToWide(pattern ? pattern : ""));
    const std::wstring n = UpperCase(Utf8ToWide(name ? name : ""));
    // Iterative match with one back-track point for the last "*".
    size_t pi = 0, ni = 0, star = std::wstring::npos, mark = 0;
    while (ni < n.size()) {
        if (pi < p.size() && (p[pi] == L'?' || p[pi] == n[ni])) {
            ++pi;
            ++ni;
        } else if (pi < p.size() && p[pi] == L'*') {
            star = pi++;
            mark = ni;
        } else if (star != std::wstring::npos) {
            // Lets the last "*" take one more character and retries the rest from there. For "A*C"
            // against "ABCBC" the first C leaves "BC" over, so the star grows from "B" to "BCB"
            // and the final C matches.
            pi = star + 1;
            ni = ++mark;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == L'*')
        ++pi;
    return pi == p.size();
}

}  // namespace winapi

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
    if (!pattern || !*pattern || !data) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string whole = pattern;
    std::replace(whole.begin(), whole.end(), '\\', '/');
    const size_t slash = whole.rfind('/');
    auto state = std::make_unique<FindState>();
    // "lang/S*.lng" splits into "lang/" and "S*.lng"; a pattern without a slash searches the
    // current folder.
    state->folder = slash == std::string::npos ? std::string("./") : whole.substr(0, slash + 1);
    const std::string namePattern = slash == std::string::npos ? whole : whole.substr(slash + 1);
    DIR* dir = opendir(state->folder.c_str());
    if (!dir) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    while (dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (std::strlen(name) >= sizeof data->cFileName)
            continue;
        if (winapi::MatchFileName(namePattern.c_str(), name))
            state->names.emplace_back(name);
    }
    closedir(dir);
    if (state->names.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // readdir promises no order, so sorting makes the sequence repeatable.
    std::sort(state->names.begin(), state->names.end());
    Fill(*state, state->names[state->next++], data);
    SetLastError(ERROR_SUCCESS);
    // Ownership passes to the caller here; on the earlier returns the unique_ptr frees the state.
    return static_cast<HANDLE>(state.release());
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
    if (!find || find == INVALID_HANDLE_VALUE || !data) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    auto* state = static_cast<FindState*>(find);
    if (state->next >= state->names.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    Fill(*state, state->names[state->next++], data);
    return TRUE;
}

BOOL FindClose(HANDLE find) {
    if (!find || find == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    delete static_cast<FindState*>(find);
    return TRUE;
}
