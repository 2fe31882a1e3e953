/*
 * Keeps one process-wide table of dialog, menu, toolbar, bitmap and icon templates and hands them
 * out as shared read-only objects. The typed Register and Find functions are thin wrappers over
 * Add and Lookup, which derive the kind part of the key from the template type. The table and the
 * default module handle sit in one Store under one mutex. Withdrawing a module's entries drops
 * only the table's references, so a caller that still holds a found resource keeps it alive.
 */
#include "platform/ui/Resources.h"

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <variant>

#include "platform/ui/Font.h"

namespace ui {
namespace {

using Resource = std::variant<std::shared_ptr<const DialogTemplate>, std::shared_ptr<const MenuTemplate>,
                              std::shared_ptr<const ToolbarTemplate>, std::shared_ptr<const BitmapResource>,
                              std::shared_ptr<const IconResource>>;

// Key: module, kind (the variant's index), id.
using Key = std::tuple<uintptr_t, size_t, UINT>;

struct Store {
    std::mutex mutex;
    std::map<Key, Resource> resources;
    HINSTANCE resourceHandle = nullptr;
};

Store& Resources() {
    static Store store;
    return store;
}

template <class T>
void Add(HINSTANCE module, UINT id, T resource) {
    Resource value = std::shared_ptr<const T>(std::make_shared<T>(std::move(resource)));
    Store& store = Resources();
    std::lock_guard<std::mutex> lock(store.mutex);
    // With the kind in the key, one module can use the same id for a dialog and a menu.
    // Registering the same module, kind and id again replaces the entry.
    Key key{reinterpret_cast<uintptr_t>(module), value.index(), id};
    store.resources[key] = std::move(value);
}

template <class T>
std::shared_ptr<const T> Lookup(HINSTANCE module, UINT id) {
    // An empty pointer of the wanted type has the same index that Add stored, so the std::get
    // below cannot meet another alternative.
    size_t kind = Resource(std::shared_ptr<const T>()).index();
    Store& store = Resources();
    std::lock_guard<std::mutex> lock(store.mutex);
    for (uintptr_t m : {reinterpret_cast<uintptr_t>(module), uintptr_t{0}}) {
        auto it = store.resources.find(Key{m, kind, id});
        if (it != store.resources.end())
            return std::get<std::shared_ptr<const T>>(it->second);
    }
    return nullptr;
}

}  // namespace

void RegisterDialog(HINSTANCE module, UINT id, DialogTemplate resource) { Add(module, id, std::move(resource)); }
void RegisterMenu(HINSTANCE module, UINT id, MenuTemplate resource) { Add(module, id, std::move(resource)); }
void RegisterToolbar(HINSTANCE module, UINT id, ToolbarTemplate resource) { Add(module, id, std::move(resource)); }
void RegisterBitmap(HINSTANCE module, UINT id, BitmapResource resource) { Add(module, id, std::move(resource)); }
void RegisterIcon(HINSTANCE module, UINT id, IconResource resource) { Add(module, id, std::move(resource)); }

void UnregisterResources(HINSTANCE module) {
    Store& store = Resources();
    std::lock_guard<std::mutex> lock(store.mutex);
    auto m = reinterpret_cast<uintptr_t>(module);
    for (auto it = store.resources.begin(); it != store.resources.end();) {
        // erase invalidates the iterator it is given, so the walk goes on from the one it returns.
        it = std::get<0>(it->first) == m ? store.resources.erase(it) : std::next(it);
    }
}

HFONT TemplateFont(const DialogTemplate& dialog) {
    if (dialog.fontFace == L"MS Shell Dlg" && dialog.fontPointSize == 8)
        return DefaultDialogFont();
    // The same description gives the same handle, so that a dialog made
    // again does not add a font each time.
    static std::mutex mutex;
    // The handles stay in this map and are shared by dialogs of the same font; deleting one
    // elsewhere would leave a dead handle for the next dialog.
    static std::map<std::pair<std::wstring, int>, HFONT> made;
    std::lock_guard<std::mutex> lock(mutex);
    HFONT& font = made[{dialog.fontFace, dialog.fontPointSize}];
    if (!font) {
        LOGFONT description{};
        // Points become pixels at 96 per inch, and adding 36, half of 72, rounds to the nearest:
        // 10 points give 996 / 72 = 13, stored as -13. A negative height asks for the character
        // height, not the cell height.
        description.lfHeight = -((dialog.fontPointSize * 96 + 36) / 72);
        description.lfWeight = FW_NORMAL;
        // The description starts zeroed, so copying at most LF_FACESIZE - 1 characters leaves the
        // terminator in place.
        const size_t n = std::min(dialog.fontFace.size(), static_cast<size_t>(LF_FACESIZE - 1));
        dialog.fontFace.copy(description.lfFaceName, n);
        font = CreateFontHandle(description);
    }
    return font;
}

std::shared_ptr<const DialogTemplate> FindDialog(HINSTANCE module, UINT id) {
    return Lookup<DialogTemplate>(module, id);
}
std::shared_ptr<const MenuTemplate> FindMenu(HINSTANCE module, UINT id) { return Lookup<MenuTemplate>(module, id); }
std::shared_ptr<const ToolbarTemplate> FindToolbar(HINSTANCE module, UINT id) {
    return Lookup<ToolbarTemplate>(module, id);
}
std::shared_ptr<const BitmapResource> FindBitmap(HINSTANCE module, UINT id) {
    return Lookup<BitmapResource>(module, id);
}
std::shared_ptr<const IconResource> FindIcon(HINSTANCE module, UINT id) { return Lookup<IconResource>(module, id); }

HINSTANCE ModuleOf(const void* address) {
    Dl_info info{};
    // dladdr returns 0 when no loaded module contains the address.
    if (!address || dladdr(address, &info) == 0)
        return nullptr;
    return static_cast<HINSTANCE>(info.dli_fbase);
}

}  // namespace ui

HINSTANCE AfxGetResourceHandle() {
    ui::Store& store = ui::Resources();
    std::lock_guard<std::mutex> lock(store.mutex);
    return store.resourceHandle;
}

void AfxSetResourceHandle(HINSTANCE module) {
    ui::Store& store = ui::Resources();
    std::lock_guard<std::mutex> lock(store.mutex);
    store.resourceHandle = module;
}
