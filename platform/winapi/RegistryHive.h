// One registry hive kept in one text file, shared by every process that
// opens it. Internal to the registry functions.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>

#include "platform/winapi/WinTypes.h"

namespace winapi {

struct RegistryValue {
    std::wstring name;  // empty: the default value
    DWORD type = 0;
    std::string data;  // the bytes exactly as stored
};

// Orders folded (upper-case) names as Windows sorts keys: UTF-16 order.
struct RegistryNameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

struct RegistryKey {
    std::wstring name;                                                               // as first created
    std::map<std::wstring, std::unique_ptr<RegistryKey>, RegistryNameLess> subkeys;  // by folded name
    std::vector<RegistryValue> values;                                               // in the order first set

    RegistryKey* Find(const std::vector<std::wstring>& path);
    const RegistryKey* Find(const std::vector<std::wstring>& path) const;
    RegistryValue* FindValue(const std::wstring& name);
    const RegistryValue* FindValue(const std::wstring& name) const;
};

// Splits "A\B\C" into its names; false for a path that names no key
// ("\A", "A\\B").
bool SplitRegistryPath(const std::wstring& path, std::vector<std::wstring>& names);
std::wstring FoldRegistryName(const std::wstring& name);

// The text form of a hive, and back. Parse fails with a message naming the
// line at fault.
std::string SerializeHive(const RegistryKey& root);
bool ParseHive(const std::string& text, RegistryKey& root, std::string& error);

class RegistryHive {
public:
    RegistryHive(std::string file, mode_t mode);

    // Runs `read` on the hive as the file holds it now.
    LONG Read(const std::function<LONG(const RegistryKey& root)>& read);
    // Runs `change` on the hive as the file holds it now, under a lock all
    // processes honour; when it returns ERROR_SUCCESS with `changed` set, the
    // file is replaced atomically before the lock is let go.
    LONG Modify(const std::function<LONG(RegistryKey& root, bool& changed)>& change);

    const std::string& file() const { return file_; }

private:
    LONG Refresh();
    LONG Fail(LONG code, const std::string& text);
    LONG Write();

    std::string file_;
    mode_t mode_;
    std::mutex mutex_;
    // The file's bytes as last read: another process may have replaced the
    // file since, so every call reads it again and parses it when it differs.
    bool loaded_ = false;
    std::string text_;
    RegistryKey root_;
    std::string corrupt_;           // the fault of text_, if any
    std::string reported_;          // the corrupt text already reported on stderr
    std::string refused_reported_;  // the refusal of the file already reported on stderr
};

// The last hive fault of this thread (see RegistryLastErrorText).
void SetRegistryErrorText(std::string text);

}  // namespace winapi
