/*
 * Carries out the Windows registry calls on two hive files, one for the machine and one for the
 * user. The A forms turn their names into wide text, and both forms then run one shared operation
 * inside Call. That operation resolves the handle to a root and a path, asks SourcesOf which hives
 * stand behind the root, and works on their trees through Read or Modify. A handle holds no key
 * data, so an operation finds its key anew and may learn that it has been deleted since it was
 * opened. The handle table and the hive cache are shared between threads, each under its own
 * mutex.
 */
#include "platform/winapi/Registry.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "platform/winapi/RegistryHive.h"
#include "platform/winapi/System.h"
#include "platform/winapi/Text.h"

namespace {

// The three predefined roots. kMachine and kUser each map to one hive, while kClasses is a merged
// view of both, so code that takes a root has to work with a list of sources.
enum class Root { kClasses, kUser, kMachine };

}  // namespace

// An open key: where it is, not what it holds, since another process may
// change the hive at any time.
struct HKEY__ {
    // Kept apart from the path because one root may stand for places in two hives; SourcesOf turns
    // it into those places when an operation runs.
    Root root;
    // Names from the root downwards, empty for the root itself. Under kClasses the leading
    // Software, Classes is not part of it; Source::base adds that for each hive.
    std::vector<std::wstring> path;
    // The rights asked for when the handle was opened. Operations test single bits of it, such as
    // KEY_SET_VALUE in SetValue.
    REGSAM access;
};

namespace {

using winapi::RegistryHive;
using winapi::RegistryKey;
using winapi::RegistryValue;

// Owns the open keys. The HKEY a caller holds is the address of the owned object, and it is looked
// up here before it is followed, so a pointer that is not in the table gives ERROR_INVALID_HANDLE
// instead of a read through it.
struct Handles {
    std::mutex mutex;
    std::unordered_map<HKEY__*, std::unique_ptr<HKEY__>> open;
};
// A function-local static is built on first use, so the table is ready even for a registry call
// made while other statics are being initialised.
Handles& OpenKeys() {
    static Handles handles;
    return handles;
}

// A copy of what a handle names, taken under the handle table's lock so a
// concurrent RegCloseKey cannot pull it away.
bool Resolve(HKEY key, HKEY__& out) {
    // The predefined roots are constants that never enter the table, so they need no lock, have an
    // empty path and carry full access.
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) {
        out.root = key == HKEY_CLASSES_ROOT ? Root::kClasses : key == HKEY_CURRENT_USER ? Root::kUser : Root::kMachine;
        out.path.clear();
        out.access = KEY_ALL_ACCESS;
        return true;
    }
    Handles& handles = OpenKeys();
    std::lock_guard lock(handles.mutex);
    auto it = handles.open.find(key);
    if (it == handles.open.end())
        return false;
    out = *it->second;
    return true;
}

// Registers a new handle that the caller ends with RegCloseKey. MAXIMUM_ALLOWED is replaced by the
// full set of rights here, because the later checks look for specific bits and would not find them
// in that flag.
HKEY NewHandle(Root root, std::vector<std::wstring> path, REGSAM access) {
    if (access & MAXIMUM_ALLOWED)
        access = KEY_ALL_ACCESS;
    auto handle = std::make_unique<HKEY__>(HKEY__{root, std::move(path), access});
    // The address must be read before the move into the table leaves `handle` empty.
    HKEY result = handle.get();
    Handles& handles = OpenKeys();
    std::lock_guard lock(handles.mutex);
    handles.open.emplace(result, std::move(handle));
    return result;
}

// Finds or makes the hive object for a file. Entries are keyed by the full file name and never
// removed, so a changed platform root gets new hives while references to the earlier ones stay
// valid. The pointers in Source depend on that.
RegistryHive& HiveOf(bool machine) {
    static std::mutex mutex;
    static std::map<std::string, std::unique_ptr<RegistryHive>> hives;
    // The root is looked up on every call: it is the environment's to change.
    std::string file = winapi::RegistryDirectory() + (machine ? "/HKLM.reg" : "/HKCU.reg");
    std::lock_guard lock(mutex);
    // operator[] leaves a null pointer for a file not seen before, which the next test fills. The
    // lock covers both steps, so two threads cannot each build a hive for the same file.
    auto& hive = hives[file];
    if (!hive)
        hive = std::make_unique<RegistryHive>(file, machine ? 0644 : 0600);
    return *hive;
}

// One hive and the key in it a root stands for. HKEY_CLASSES_ROOT has two:
// the user's classes first, then the machine's.
struct Source {
    // Not owned; the cache in HiveOf keeps the hive alive.
    RegistryHive* hive;
    // Path inside the hive to put before a handle's path; empty when the root is the top of the
    // hive.
    std::vector<std::wstring> base;
};

// The order of the list is a rule that other code relies on. Lookups and deletions go from the
// front, so the user's entry wins, while new keys go to the last source, the machine's.
std::vector<Source> SourcesOf(Root root) {
    switch (root) {
        case Root::kMachine:
            return {{&HiveOf(true), {}}};
        case Root::kUser:
            return {{&HiveOf(false), {}}};
        case Root::kClasses:
            break;
    }
    // A path of .txt under HKEY_CLASSES_ROOT thus means Software, Classes, .txt in the user's hive
    // and then the same path in the machine's.
    std::vector<std::wstring> classes = {L"Software", L"Classes"};
    return {{&HiveOf(false), classes}, {&HiveOf(true), classes}};
}

std::vector<std::wstring> Join(const std::vector<std::wstring>& a, const std::vector<std::wstring>& b) {
    std::vector<std::wstring> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Whether the key exists in one source.
LONG Exists(const Source& source, const std::vector<std::wstring>& path, bool& exists) {
    // A failed Read is passed on as the result, and `exists` means something only when that result
    // is ERROR_SUCCESS.
    return source.hive->Read([&](const RegistryKey& root) {
        exists = root.Find(Join(source.base, path)) != nullptr;
        return ERROR_SUCCESS;
    });
}

// The first source holding the key; -1 when none does. The roots themselves
// always exist.
LONG FirstHolding(const std::vector<Source>& sources, const std::vector<std::wstring>& path, int& index) {
    // Not finding the key is no error: the result is still ERROR_SUCCESS and the index stays -1.
    // Callers give it their own meaning: OpenKey reports a missing file, SetValue a deleted key,
    // and CreateKey goes on to make it.
    index = -1;
    for (size_t i = 0; i < sources.size(); ++i) {
        bool exists = false;
        if (LONG rc = Exists(sources[i], path, exists); rc != ERROR_SUCCESS)
            return rc;
        if (exists) {
            index = static_cast<int>(i);
            return ERROR_SUCCESS;
        }
    }
    if (path.empty())
        index = static_cast<int>(sources.size()) - 1;  // the machine's, made on first write
    return ERROR_SUCCESS;
}

// Walks down from `root`, adding each missing key, and returns the last one; an empty path returns
// `root` itself. `created` is true if at least one level was added: for Software, Vendor with only
// Software present, one key is made and `created` is true.
RegistryKey* MakePath(RegistryKey& root, const std::vector<std::wstring>& path, bool& created) {
    RegistryKey* key = &root;
    created = false;
    for (const std::wstring& name : path) {
        // Children are filed under the folded name, so lookup ignores case, while child->name
        // keeps the spelling used when the key was made. The reference lets the new key go
        // straight into the slot just found.
        auto& child = key->subkeys[winapi::FoldRegistryName(name)];
        if (!child) {
            child = std::make_unique<RegistryKey>();
            child->name = name;
            created = true;
        }
        key = child.get();
    }
    return key;
}

// A NULL path adds no names and succeeds, so OpenKey with NULL gives a second handle to the parent
// key. CreateKey does not use this helper, since it refuses NULL.
bool ParsePath(LPCWSTR text, std::vector<std::wstring>& names) {
    return !text || winapi::SplitRegistryPath(text, names);
}

// NULL and the empty string both become the empty name, which is how the registry names a key's
// default value.
std::wstring NameOf(LPCWSTR name) { return name ? std::wstring(name) : std::wstring(); }
std::wstring NameOf(LPCSTR name) { return name ? winapi::Utf8ToWide(name) : std::wstring(); }

// Decides which data is converted between text encodings. Data of other types is kept and returned
// byte for byte, so the A and W forms see the same bytes.
bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

// Every call starts with a clean error text and turns an allocation failure
// into the Windows code instead of an exception through C-style callers.
template <class F>
LONG Call(F&& body) {
    // Runs before the body, so a text left by an earlier call cannot be taken for the outcome of
    // this one.
    winapi::SetRegistryErrorText({});
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    }
}

// ---- The operations, on wide names ---------------------------------------------

LONG OpenKey(HKEY parent, LPCWSTR sub_key, REGSAM access, PHKEY result) {
    // The result is cleared as soon as the pointer is known to be usable, so later failures leave
    // a null handle and not an old one.
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    HKEY__ key;
    if (!Resolve(parent, key))
        return ERROR_INVALID_HANDLE;
    std::vector<std::wstring> names;
    if (!ParsePath(sub_key, names))
        return ERROR_BAD_PATHNAME;
    std::vector<std::wstring> path = Join(key.path, names);
    int index;
    // The handle is made only after a hive has been seen to hold the key. For HKEY_CLASSES_ROOT
    // either hive will do, and which one it was is not recorded in the handle.
    if (LONG rc = FirstHolding(SourcesOf(key.root), path, index); rc != ERROR_SUCCESS)
        return rc;
    if (index < 0)
        return ERROR_FILE_NOT_FOUND;
    *result = NewHandle(key.root, std::move(path), access);
    return ERROR_SUCCESS;
}

LONG CreateKey(HKEY parent, LPCWSTR sub_key, REGSAM access, PHKEY result, LPDWORD disposition) {
    if (!result)
        return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    HKEY__ key;
    if (!Resolve(parent, key))
        return ERROR_INVALID_HANDLE;
    std::vector<std::wstring> names;
    if (!sub_key || !winapi::SplitRegistryPath(sub_key, names))
        return ERROR_BAD_PATHNAME;
    std::vector<std::wstring> path = Join(key.path, names);
    std::vector<Source> sources = SourcesOf(key.root);
    int index;
    if (LONG rc = FirstHolding(sources, path, index); rc != ERROR_SUCCESS)
        return rc;
    bool created = false;
    if (index < 0) {
        // The right is needed only when a key must be made, and it is the parent handle's right
        // that counts. Opening an existing key through this call does not ask for it.
        if (!(key.access & KEY_CREATE_SUB_KEY))
            return ERROR_ACCESS_DENIED;
        // A new key under HKEY_CLASSES_ROOT goes to the machine's classes, as on
        // Windows; only values follow a key the user already has.
        index = static_cast<int>(sources.size()) - 1;
        const Source& target = sources[static_cast<size_t>(index)];
        // FirstHolding and Modify are separate hive calls, so another process may make the key in
        // between. MakePath then adds nothing, `created` stays false, and the disposition
        // correctly says that an existing key was opened.
        LONG rc = target.hive->Modify([&](RegistryKey& root, bool& changed) {
            MakePath(root, Join(target.base, path), created);
            changed = created;
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    if (disposition)
        *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = NewHandle(key.root, std::move(path), access);
    return ERROR_SUCCESS;
}

// The key's values as its view shows them: the user's classes hide the
// machine's of the same name.
LONG ValuesOf(const HKEY__& key, std::vector<RegistryValue>& values) {
    // A root counts as present even if no hive has an entry for it, so it reads as empty. Any
    // other path found in no source means the key behind the handle has gone.
    bool any = key.path.empty();
    for (const Source& source : SourcesOf(key.root)) {
        LONG rc = source.hive->Read([&](const RegistryKey& root) {
            const RegistryKey* found = root.Find(Join(source.base, key.path));
            if (!found)
                return ERROR_SUCCESS;
            any = true;
            for (const RegistryValue& v : found->values) {
                // With A in the user's classes and a and B in the machine's, the result is the
                // user's A and then B. Sources are read user first, so whatever is already in the
                // list wins.
                bool hidden = std::any_of(values.begin(), values.end(), [&](const RegistryValue& seen) {
                    return winapi::EqualsNoCase(seen.name, v.name);
                });
                if (!hidden)
                    values.push_back(v);
            }
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    return any ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Gathers the names of the direct subkeys across the sources. The map sorts them and removes
// duplicates, which gives EnumKey a steady order as long as the keys do not change.
LONG SubkeysOf(const HKEY__& key, std::vector<std::wstring>& names) {
    bool any = key.path.empty();
    std::map<std::wstring, std::wstring, winapi::RegistryNameLess> merged;
    for (const Source& source : SourcesOf(key.root)) {
        LONG rc = source.hive->Read([&](const RegistryKey& root) {
            const RegistryKey* found = root.Find(Join(source.base, key.path));
            if (!found)
                return ERROR_SUCCESS;
            any = true;
            // emplace does nothing when the folded name is already there, so a key found in both
            // hives is listed once, in the user's spelling.
            for (const auto& [folded, child] : found->subkeys)
                merged.emplace(folded, child->name);
            return ERROR_SUCCESS;
        });
        if (rc != ERROR_SUCCESS)
            return rc;
    }
    for (auto& [folded, name] : merged)
        names.push_back(std::move(name));
    return any ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

LONG QueryValue(HKEY handle, const std::wstring& name, RegistryValue& value) {
    HKEY__ key;
    if (!Resolve(handle, key))
        return ERROR_INVALID_HANDLE;
    if (!(key.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    std::vector<RegistryValue> values;
    if (LONG rc = ValuesOf(key, values); rc != ERROR_SUCCESS)
        return rc;
    // The search runs over the merged view, so a value in the user's classes is found before the
    // machine's value of the same name.
    for (RegistryValue& v : values) {
        if (winapi::EqualsNoCase(v.name, name)) {
            value = std::move(v);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_FILE_NOT_FOUND;
}

LONG SetValue(HKEY handle, const std::wstring& name, DWORD type, std::string data) {
    HKEY__ key;
    if (!Resolve(handle, key))
        return ERROR_INVALID_HANDLE;
    if (!(key.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    std::vector<Source> sources = SourcesOf(key.root);
    int index;
    if (LONG rc = FirstHolding(sources, key.path, index); rc != ERROR_SUCCESS)
        return rc;
    // The handle was valid but its key is in no hive any more. SetValue does not bring it back;
    // only the base of a root may be made below.
    if (index < 0)
        return ERROR_KEY_DELETED;
    const Source& target = sources[static_cast<size_t>(index)];
    // The name goes through UTF-16 once, as Windows would hold it.
    std::wstring stored = winapi::Utf16ToWide(winapi::WideToUtf16(name));
    return target.hive->Modify([&](RegistryKey& root, bool& changed) {
        // The key is looked up again inside Modify, since it may have been deleted after
        // FirstHolding saw it.
        RegistryKey* found = root.Find(Join(target.base, key.path));
        // A root is always accepted, but its base may not exist yet. Writing a value directly to
        // HKEY_CLASSES_ROOT on an empty machine hive therefore first makes Software and Classes.
        if (!found && key.path.empty()) {
            bool created;
            found = MakePath(root, target.base, created);
        }
        if (!found)
            return ERROR_KEY_DELETED;
        // An existing value keeps its place and the spelling of its name; only type and data are
        // replaced.
        if (RegistryValue* existing = found->FindValue(stored)) {
            existing->type = type;
            existing->data = std::move(data);
        } else {
            found->values.push_back(RegistryValue{stored, type, std::move(data)});
        }
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG DeleteValue(HKEY handle, const std::wstring& name) {
    HKEY__ key;
    if (!Resolve(handle, key))
        return ERROR_INVALID_HANDLE;
    if (!(key.access & KEY_SET_VALUE))
        return ERROR_ACCESS_DENIED;
    // Separates the two failures at the end: a key that is there without the value, and a key that
    // is gone.
    bool any = key.path.empty();
    for (const Source& source : SourcesOf(key.root)) {
        bool deleted = false;
        LONG rc = source.hive->Modify([&](RegistryKey& root, bool& changed) {
            RegistryKey* found = root.Find(Join(source.base, key.path));
            if (!found)
                return ERROR_SUCCESS;
            any = true;
            auto it = std::find_if(found->values.begin(), found->values.end(),
                                   [&](const RegistryValue& v) { return winapi::EqualsNoCase(v.name, name); });
            if (it == found->values.end())
                return ERROR_SUCCESS;
            found->values.erase(it);
            deleted = changed = true;
            return ERROR_SUCCESS;
        });
        // Stops at the first hive that held the value. If the machine's classes have one of the
        // same name, it stays, and is what the next query returns.
        if (rc != ERROR_SUCCESS || deleted)
            return rc;
    }
    return any ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
}

LONG DeleteKey(HKEY handle, LPCWSTR sub_key) {
    if (!sub_key)
        return ERROR_INVALID_PARAMETER;
    HKEY__ key;
    if (!Resolve(handle, key))
        return ERROR_INVALID_HANDLE;
    std::vector<std::wstring> names;
    if (!winapi::SplitRegistryPath(sub_key, names))
        return ERROR_BAD_PATHNAME;
    // The target is described like an open key so that SubkeysOf can check it in the merged view,
    // children from both hives included.
    HKEY__ doomed{key.root, Join(key.path, names), KEY_ALL_ACCESS};
    if (doomed.path.empty())
        return ERROR_ACCESS_DENIED;  // a root key
    std::vector<std::wstring> children;
    // For this call the named key is simply missing, so the code meant for a key lost behind its
    // handle is changed to ERROR_FILE_NOT_FOUND.
    if (LONG rc = SubkeysOf(doomed, children); rc != ERROR_SUCCESS) {
        return rc == ERROR_KEY_DELETED ? ERROR_FILE_NOT_FOUND : rc;
    }
    if (!children.empty())
        return ERROR_ACCESS_DENIED;
    for (const Source& source : SourcesOf(key.root)) {
        bool deleted = false;
        LONG rc = source.hive->Modify([&](RegistryKey& root, bool& changed) {
            // Removal needs the parent, because the parent's map owns the key. The path cannot be
            // empty here, as root keys were turned away above, so back() and pop_back() have an
            // element to work on.
            std::vector<std::wstring> full = Join(source.base, doomed.path);
            std::wstring last = full.back();
            full.pop_back();
            RegistryKey* parent = root.Find(full);
            if (!parent)
                return ERROR_SUCCESS;
            auto it = parent->subkeys.find(winapi::FoldRegistryName(last));
            if (it == parent->subkeys.end())
                return ERROR_SUCCESS;
            if (!it->second->subkeys.empty())
                return ERROR_ACCESS_DENIED;  // gained one meanwhile
            parent->subkeys.erase(it);
            deleted = changed = true;
            return ERROR_SUCCESS;
        });
        // Only the first hive holding the key loses it. A key in both the user's and the machine's
        // classes stays visible afterwards through the machine's copy.
        if (rc != ERROR_SUCCESS || deleted)
            return rc;
    }
    return ERROR_FILE_NOT_FOUND;
}

// Copies value data with the Windows size protocol.
LONG CopyData(const std::string& bytes, LPBYTE data, LPDWORD size) {
    // With neither pointer the call only tests that the value exists; with a size alone it reports
    // the bytes needed.
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    if (!size)
        return ERROR_SUCCESS;
    // The needed size is written before the room is compared. For 12 bytes of data and room for 8,
    // *size becomes 12, the buffer is left untouched and the result is ERROR_MORE_DATA, so the
    // caller can allocate and ask again.
    DWORD needed = static_cast<DWORD>(bytes.size());
    DWORD room = *size;
    *size = needed;
    if (!data)
        return ERROR_SUCCESS;
    if (room < needed)
        return ERROR_MORE_DATA;
    std::memcpy(data, bytes.data(), bytes.size());
    return ERROR_SUCCESS;
}

// Copies a name into a buffer of *size characters (with the NUL).
template <class Ch>
LONG CopyName(const std::basic_string<Ch>& name, Ch* buffer, LPDWORD size) {
    if (!buffer || !size)
        return ERROR_INVALID_PARAMETER;
    // The room must include the NUL, but the size returned leaves it out: Run needs *size of at
    // least 4 and comes back as 3. When the buffer is too small, *size stays as it was, so the
    // needed length has to come from elsewhere, such as QueryInfo.
    if (*size < name.size() + 1)
        return ERROR_MORE_DATA;
    std::memcpy(buffer, name.c_str(), (name.size() + 1) * sizeof(Ch));
    *size = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Data as the A functions return it: strings go from the hive's UTF-16LE to UTF-8, so the size
// reported is that of the UTF-8 text and not of the stored bytes.
std::string NarrowData(const RegistryValue& v) {
    if (!IsStringType(v.type))
        return v.data;
    return winapi::WideToUtf8(winapi::Utf16LeBytesToWide(v.data.data(), v.data.size()));
}

// Hives keep strings as UTF-16LE, as Windows does; the W functions see them
// as wchar_t text (UTF-32 here), so sizes a caller computes with
// sizeof(wchar_t) hold.
std::string WcharData(const RegistryValue& v) {
    if (!IsStringType(v.type))
        return v.data;
    // With four-byte wchar_t, the text ab takes 4 bytes in the hive and 8 bytes here. CopyData
    // must get this converted form, or the sizes would not match what the caller receives.
    std::wstring wide = winapi::Utf16LeBytesToWide(v.data.data(), v.data.size());
    return std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(wchar_t));
}

std::string StoredFromWchar(DWORD type, const BYTE* data, DWORD size) {
    if (!data)
        return {};
    if (!IsStringType(type))
        return std::string(reinterpret_cast<const char*>(data), size);
    // The division drops an incomplete last character: 10 bytes give two wchar_t and the remaining
    // 2 bytes are ignored. The text is copied with memcpy because a BYTE pointer need not be
    // aligned for wchar_t.
    std::wstring wide(size / sizeof(wchar_t), L'\0');
    std::memcpy(wide.data(), data, wide.size() * sizeof(wchar_t));
    return winapi::WideToUtf16LeBytes(wide);
}

std::string WideData(DWORD type, const BYTE* data, DWORD size) {
    if (!data)
        return {};
    // Built with an explicit length, so the NULs between the strings of a REG_MULTI_SZ do not cut
    // the data short.
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (!IsStringType(type))
        return bytes;
    return winapi::WideToUtf16LeBytes(winapi::Utf8ToWide(bytes));
}

// Callers count the index up from 0 until ERROR_NO_MORE_ITEMS. The list is built anew on each
// call, so a key added or deleted during the loop shifts the later indices.
template <class Ch>
LONG EnumKey(HKEY handle, DWORD index, Ch* name, LPDWORD name_size, Ch* key_class, LPDWORD class_size,
             PFILETIME last_write_time) {
    HKEY__ key;
    if (!Resolve(handle, key))
        return ERROR_INVALID_HANDLE;
    if (!(key.access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    std::vector<std::wstring> names;
    if (LONG rc = SubkeysOf(key, names); rc != ERROR_SUCCESS)
        return rc;
    if (index >= names.size())
        return ERROR_NO_MORE_ITEMS;
    LONG rc;
    // if constexpr is needed here: CopyName takes one character type for both the name and the
    // buffer, so the branch for the other type would not compile.
    if constexpr (sizeof(Ch) == 1) {
        rc = CopyName(winapi::WideToUtf8(names[index]), name, name_size);
    } else {
        rc = CopyName(names[index], name, name_size);
    }
    if (rc != ERROR_SUCCESS)
        return rc;
    // Hives keep no class name and no write time for a key, so these come back as an empty string,
    // length 0 and a zero time.
    if (key_class && class_size && *class_size > 0)
        *key_class = 0;
    if (class_size)
        *class_size = 0;
    if (last_write_time)
        *last_write_time = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

// Copies the name, then the type, then the data. If only the data does not fit, name and type are
// already written and *value_name_size holds the length without the NUL, so a caller that tries
// again must set both sizes anew.
template <class Ch>
LONG EnumValue(HKEY handle, DWORD index, Ch* value_name, LPDWORD value_name_size, LPDWORD type, LPBYTE data,
               LPDWORD data_size) {
    HKEY__ key;
    if (!Resolve(handle, key))
        return ERROR_INVALID_HANDLE;
    if (!(key.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    std::vector<RegistryValue> values;
    if (LONG rc = ValuesOf(key, values); rc != ERROR_SUCCESS)
        return rc;
    if (index >= values.size())
        return ERROR_NO_MORE_ITEMS;
    const RegistryValue& v = values[index];
    LONG rc;
    if constexpr (sizeof(Ch) == 1) {
        rc = CopyName(winapi::WideToUtf8(v.name), value_name, value_name_size);
    } else {
        rc = CopyName(v.name, value_name, value_name_size);
    }
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type)
        *type = v.type;
    return CopyData(sizeof(Ch) == 1 ? NarrowData(v) : WcharData(v), data, data_size);
}

template <class Ch>
LONG QueryInfo(HKEY handle, Ch* key_class, LPDWORD class_size, LPDWORD sub_keys, LPDWORD max_sub_key_length,
               LPDWORD max_class_length, LPDWORD values, LPDWORD max_value_name_length, LPDWORD max_value_length,
               LPDWORD security_descriptor_size, PFILETIME last_write_time) {
    HKEY__ key;
    if (!Resolve(handle, key))
        return ERROR_INVALID_HANDLE;
    std::vector<std::wstring> names;
    std::vector<RegistryValue> list;
    // Keys and values are gathered in separate reads, so a change by another process can fall
    // between them and the figures need not describe a single moment.
    if (LONG rc = SubkeysOf(key, names); rc != ERROR_SUCCESS)
        return rc;
    if (LONG rc = ValuesOf(key, list); rc != ERROR_SUCCESS)
        return rc;
    // Measures in the caller's own units: Café is 4 for the W form and 5 for the A form, where the
    // last letter takes two UTF-8 bytes. The NUL is not counted, so a name buffer needs one more.
    auto length = [](const std::wstring& text) {
        return static_cast<DWORD>(sizeof(Ch) == 1 ? winapi::WideToUtf8(text).size() : text.size());
    };
    DWORD longest_key = 0, longest_name = 0, longest_data = 0;
    for (const std::wstring& n : names)
        longest_key = std::max(longest_key, length(n));
    for (const RegistryValue& v : list) {
        longest_name = std::max(longest_name, length(v.name));
        // Data is measured after conversion, in bytes, so the maximum is enough for the buffer of
        // a later query through the same form.
        longest_data =
            std::max(longest_data, static_cast<DWORD>(sizeof(Ch) == 1 ? NarrowData(v).size() : WcharData(v).size()));
    }
    if (key_class && class_size && *class_size > 0)
        *key_class = 0;
    if (class_size)
        *class_size = 0;
    if (sub_keys)
        *sub_keys = static_cast<DWORD>(names.size());
    if (max_sub_key_length)
        *max_sub_key_length = longest_key;
    if (max_class_length)
        *max_class_length = 0;
    if (values)
        *values = static_cast<DWORD>(list.size());
    if (max_value_name_length)
        *max_value_name_length = longest_name;
    if (max_value_length)
        *max_value_length = longest_data;
    if (security_descriptor_size)
        *security_descriptor_size = 0;
    if (last_write_time)
        *last_write_time = FILETIME{0, 0};
    return ERROR_SUCCESS;
}

}  // namespace

namespace winapi {

std::string RegistryDirectory() { return PlatformRoot() + "/registry"; }

}  // namespace winapi

// The unnamed parameters are accepted to match the Windows signature and have no effect.
LONG RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD, LPWSTR, DWORD, REGSAM sam, LPSECURITY_ATTRIBUTES, PHKEY result,
                     LPDWORD disposition) {
    return Call([&] { return CreateKey(key, sub_key, sam, result, disposition); });
}

LONG RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD, LPSTR, DWORD, REGSAM sam, LPSECURITY_ATTRIBUTES, PHKEY result,
                     LPDWORD disposition) {
    return Call([&] {
        // The local string must outlive the CreateKey call that reads its c_str(). NULL is passed
        // on as NULL, so that it is refused and not taken for an empty path.
        std::wstring name = NameOf(sub_key);
        return CreateKey(key, sub_key ? name.c_str() : nullptr, sam, result, disposition);
    });
}

LONG RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD, REGSAM sam, PHKEY result) {
    return Call([&] { return OpenKey(key, sub_key, sam, result); });
}

LONG RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD, REGSAM sam, PHKEY result) {
    return Call([&] {
        // A NULL name stays NULL, which OpenKey takes as the parent key itself.
        std::wstring name = NameOf(sub_key);
        return OpenKey(key, sub_key ? name.c_str() : nullptr, sam, result);
    });
}

LONG RegCloseKey(HKEY key) {
    // Closing a predefined root succeeds and changes nothing, so callers need not tell the two
    // kinds of handle apart.
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE)
        return ERROR_SUCCESS;
    // Declared before the lock, so it is destroyed after it: the key's memory is released once the
    // table is free for other threads.
    std::unique_ptr<HKEY__> closed;
    Handles& handles = OpenKeys();
    std::lock_guard lock(handles.mutex);
    auto it = handles.open.find(key);
    if (it == handles.open.end())
        return ERROR_INVALID_HANDLE;
    closed = std::move(it->second);
    handles.open.erase(it);
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD data_size) {
    return Call([&] {
        // CopyData makes the same test, but only after the type has been written; testing here
        // makes a bad call fail before it touches its outputs.
        if (data && !data_size)
            return ERROR_INVALID_PARAMETER;
        RegistryValue value;
        if (LONG rc = QueryValue(key, NameOf(value_name), value); rc != ERROR_SUCCESS)
            return rc;
        if (type)
            *type = value.type;
        // *type is already set at this point, so a caller whose buffer is too small still learns
        // the type along with the needed size.
        return CopyData(WcharData(value), data, data_size);
    });
}

LONG RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD data_size) {
    return Call([&] {
        if (data && !data_size)
            return ERROR_INVALID_PARAMETER;
        RegistryValue value;
        if (LONG rc = QueryValue(key, NameOf(value_name), value); rc != ERROR_SUCCESS)
            return rc;
        if (type)
            *type = value.type;
        return CopyData(NarrowData(value), data, data_size);
    });
}

LONG RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD, DWORD type, const BYTE* data, DWORD data_size) {
    return Call([&] {
        // NULL data with size 0 is allowed and stores an empty value.
        if (!data && data_size)
            return ERROR_INVALID_PARAMETER;
        return SetValue(key, NameOf(value_name), type, StoredFromWchar(type, data, data_size));
    });
}

LONG RegSetValueExA(HKEY key, LPCSTR value_name, DWORD, DWORD type, const BYTE* data, DWORD data_size) {
    return Call([&] {
        if (!data && data_size)
            return ERROR_INVALID_PARAMETER;
        // The size counts bytes of UTF-8 here: abc passed with size 3 is stored as 6 bytes, and
        // RegQueryValueExW reports it as 12 where wchar_t has four bytes.
        return SetValue(key, NameOf(value_name), type, WideData(type, data, data_size));
    });
}

LONG RegDeleteValueW(HKEY key, LPCWSTR value_name) {
    // A NULL name deletes the key's default value, as NameOf turns it into the empty name.
    return Call([&] { return DeleteValue(key, NameOf(value_name)); });
}

LONG RegDeleteValueA(HKEY key, LPCSTR value_name) {
    return Call([&] { return DeleteValue(key, NameOf(value_name)); });
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
    return Call([&] { return DeleteKey(key, sub_key); });
}

LONG RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
    return Call([&] {
        // NULL has to reach DeleteKey as NULL to be refused; as an empty path it could name the
        // handle's own key.
        std::wstring name = NameOf(sub_key);
        return DeleteKey(key, sub_key ? name.c_str() : nullptr);
    });
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD, LPWSTR key_class, LPDWORD class_size,
                   PFILETIME last_write_time) {
    return Call([&] { return EnumKey(key, index, name, name_size, key_class, class_size, last_write_time); });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD name_size, LPDWORD, LPSTR key_class, LPDWORD class_size,
                   PFILETIME last_write_time) {
    // The buffer type selects the char form of EnumKey, so name_size counts UTF-8 bytes here and
    // wide characters in the W form.
    return Call([&] { return EnumKey(key, index, name, name_size, key_class, class_size, last_write_time); });
}

LONG RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, LPDWORD value_name_size, LPDWORD, LPDWORD type,
                   LPBYTE data, LPDWORD data_size) {
    // The two sizes have different units: the name's counts characters and the data's counts
    // bytes.
    return Call([&] { return EnumValue(key, index, value_name, value_name_size, type, data, data_size); });
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR value_name, LPDWORD value_name_size, LPDWORD, LPDWORD type, LPBYTE data,
                   LPDWORD data_size) {
    return Call([&] { return EnumValue(key, index, value_name, value_name_size, type, data, data_size); });
}

LONG RegQueryInfoKeyW(HKEY key, LPWSTR key_class, LPDWORD class_size, LPDWORD, LPDWORD sub_keys,
                      LPDWORD max_sub_key_length, LPDWORD max_class_length, LPDWORD values,
                      LPDWORD max_value_name_length, LPDWORD max_value_length, LPDWORD security_descriptor_size,
                      PFILETIME last_write_time) {
    return Call([&] {
        // The longest names are given in wide characters, but the longest data in bytes of wchar_t
        // text.
        return QueryInfo(key, key_class, class_size, sub_keys, max_sub_key_length, max_class_length, values,
                         max_value_name_length, max_value_length, security_descriptor_size, last_write_time);
    });
}

LONG RegQueryInfoKeyA(HKEY key, LPSTR key_class, LPDWORD class_size, LPDWORD, LPDWORD sub_keys,
                      LPDWORD max_sub_key_length, LPDWORD max_class_length, LPDWORD values,
                      LPDWORD max_value_name_length, LPDWORD max_value_length, LPDWORD security_descriptor_size,
                      PFILETIME last_write_time) {
    return Call([&] {
        return QueryInfo(key, key_class, class_size, sub_keys, max_sub_key_length, max_class_length, values,
                         max_value_name_length, max_value_length, security_descriptor_size, last_write_time);
    });
}
