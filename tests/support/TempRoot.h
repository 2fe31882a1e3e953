// Points the platform root (PEXOL_ROOT) at a fresh folder for one test and
// removes it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

class TempRoot {
public:
    TempRoot() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pexol-test-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
        const char* old = std::getenv("PEXOL_ROOT");
        had_old_ = old != nullptr;
        if (old)
            old_ = old;
        ::setenv("PEXOL_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        if (had_old_) {
            ::setenv("PEXOL_ROOT", old_.c_str(), 1);
        } else {
            ::unsetenv("PEXOL_ROOT");
        }
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::string& path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const {
        std::filesystem::create_directories(std::filesystem::path(File(name)).parent_path());
        std::ofstream(File(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) const {
        std::ifstream in(File(name), std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }

private:
    std::string path_;
    std::string old_;
    bool had_old_ = false;
};
