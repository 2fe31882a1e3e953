/*
 * Points PEXOL_ROOT at a new temporary directory while the object lives, then restores the
 * variable and deletes the directory.
 */
#pragma once
// A fresh platform root (PEXOL_ROOT) for one test: an empty registry.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

class TempPlatformRoot {
 public:
  TempPlatformRoot() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pexol-com-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
    const char* old = getenv("PEXOL_ROOT");
    // hadOld_ tells a variable that was unset from one that was set but empty.
    if (old) old_ = old, hadOld_ = true;
    setenv("PEXOL_ROOT", path_.c_str(), 1);
  }
  ~TempPlatformRoot() {
    if (hadOld_)
      setenv("PEXOL_ROOT", old_.c_str(), 1);
    else
      unsetenv("PEXOL_ROOT");
    // The error_code overload reports a failed removal without throwing from the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempPlatformRoot(const TempPlatformRoot&) = delete;
  TempPlatformRoot& operator=(const TempPlatformRoot&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_, old_;
  bool hadOld_ = false;
};
