#pragma once
// A text kept per thread (a last error's words) in storage that needs no
// destructor. A thread_local with a destructor has the loader register it
// for each thread that touches it, and a library holding such a
// registration is not unloaded by its last FreeLibrary: it stays, unowned,
// until that thread ends, and a later unload anywhere in the process can
// take it away while its own code runs. This layer is linked into the
// libraries a host loads and frees, so its per-thread texts use this.

#include <cstring>
#include <string>
#include <string_view>

namespace winapi {

template <size_t Size>
class ThreadText {
public:
    // Longer texts are cut to the storage.
    void Set(std::string_view text) noexcept {
        const size_t n = text.size() < Size ? text.size() : Size - 1;
        if (n > 0)  // an empty view may hold no pointer at all
            std::memcpy(text_, text.data(), n);
        text_[n] = '\0';
    }
    std::string Get() const { return text_; }

private:
    char text_[Size] = {};
};

}  // namespace winapi
