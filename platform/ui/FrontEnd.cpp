/*
 * Keeps the process's one attached front end, loads the library that PEXOL_UI asks for, and reads
 * the window tree on a front end's behalf. A load runs from the name through a check to a path in
 * this library's own folder, then to the library's PexolUiAttach function, and its outcome is kept
 * for later calls. The readers that take a handle look it up in the window model on each call, so
 * an unknown handle gives an empty or null answer.
 */
#include "platform/ui/FrontEnd.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/ui/internal/Window.h"
#include "platform/winapi/Module.h"
#include "platform/winapi/Text.h"

namespace ui {
namespace {

std::atomic<FrontEnd*> g_frontEnd{nullptr};

// The folder of this library: front ends are looked for only there, never
// along a search path.
std::string OwnFolder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname)
        return {};
    std::string path = info.dli_fname;
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Lets through 1 to 32 lower-case letters and digits, so "qt" passes while "Qt" and "../qt" fail.
// With no slash or dot in the name, the path built from it cannot leave the folder.
bool IsAsciiName(const std::string& name) {
    if (name.empty() || name.size() > 32)
        return false;
    for (char ch : name) {
        if (!((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')))
            return false;
    }
    return true;
}

}  // namespace

void AttachFrontEnd(FrontEnd* frontEnd) { g_frontEnd.store(frontEnd); }
FrontEnd* AttachedFrontEnd() { return g_frontEnd.load(); }

std::string FrontEndLibraryPath(const std::string& name) {
    std::string folder = OwnFolder();
    if (folder.empty() || !IsAsciiName(name))
        return {};
    return folder + "/libpexol_ui_" + name + ".so";
}

bool AttachRequestedFrontEnd(std::wstring* error) {
    // These three outlive the call: the first attempt settles the outcome, and later calls return
    // the same failure or success without loading again. The lock makes a second thread wait for
    // that first result.
    static std::mutex mutex;
    static bool tried = false;
    static std::wstring failure;
    std::lock_guard<std::mutex> lock(mutex);
    const char* asked = std::getenv("PEXOL_UI");
    std::string name = asked ? asked : "";
    // An unset, empty or "none" request leaves tried false and counts as success.
    if (!tried && !name.empty() && name != "none") {
        tried = true;
        if (!AttachedFrontEnd()) {
            std::string path = FrontEndLibraryPath(name);
            HMODULE module = path.empty() ? nullptr : ::LoadLibraryA(path.c_str());
            using Attach = bool (*)();
            auto attach = module ? reinterpret_cast<Attach>(::GetProcAddress(module, "PexolUiAttach")) : nullptr;
            if (path.empty()) {
                failure = L"PEXOL_UI names no front end: \"" + winapi::Utf8ToWide(name) + L"\"";
            } else if (!attach) {
                failure = L"the front end " + winapi::Utf8ToWide(path) + L" cannot be loaded: " +
                          winapi::Utf8ToWide(winapi::LoadLibraryErrorText());
            } else if (!attach()) {
                failure = L"the front end " + winapi::Utf8ToWide(path) + L" found no display";
            }
            if (!failure.empty()) {
                // Asked for by a person starting the host: said where they look.
                detail::SetLastUiError(failure);
                std::fprintf(stderr, "window model: %s; the dialogs have no windows\n",
                             winapi::WideToUtf8(failure).c_str());
            }
        }
    }
    if (error)
        *error = failure;
    return failure.empty();
}

std::wstring WindowClassName(HWND window) {
    detail::Window* w = detail::Find(window);
    return w ? w->cls->name : std::wstring();
}

std::vector<HWND> ChildWindows(HWND window) {
    std::vector<HWND> children;
    if (detail::Window* w = detail::Find(window)) {
        for (detail::Window* child : w->children)
            children.push_back(child->handle);
    }
    return children;
}

HWND TopLevelWindow(HWND window) {
    detail::Window* w = detail::Find(window);
    // Climbs until a window has no parent, so a top-level window gives itself.
    while (w && w->parent)
        w = w->parent;
    return w ? w->handle : nullptr;
}

std::vector<HWND> ModalWindows() { return detail::ModalStack(); }

bool IsPasswordEdit(HWND window) {
    detail::Window* w = detail::Find(window);
    return w && w->cls->name == L"Edit" && (w->style & ES_PASSWORD);
}

std::wstring DisplayText(HWND window) {
    detail::Window* w = detail::Find(window);
    if (!w)
        return {};
    // Three hidden characters give three dots, so the length still shows.
    if (IsPasswordEdit(window))
        return std::wstring(w->text.size(), L'\u25CF');
    return w->text;
}

}  // namespace ui
