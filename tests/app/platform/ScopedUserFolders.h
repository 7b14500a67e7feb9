// A private temporary folder for one test, with every per-user folder
// variable (HOME and the XDG folders, TMPDIR) pointed inside it, so that no
// test touches the real user's files. Everything is put back and the folder
// removed when it goes.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orrery::testing {

class ScopedEnvironmentVariable {
 public:
  // A null value unsets the variable.
  ScopedEnvironmentVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    Set(value);
  }
  ~ScopedEnvironmentVariable() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

  void Set(const char* value) {
    if (value != nullptr) {
      setenv(name_.c_str(), value, 1);
    } else {
      unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedUserFolders {
 public:
  ScopedUserFolders() {
    std::string pattern = "/tmp/orrery-app-XXXXXX";
    root_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
    std::filesystem::create_directories(root_ + "/home");
    std::filesystem::create_directories(root_ + "/run");
    std::filesystem::create_directories(root_ + "/tmp");
    variables_.emplace_back(std::make_unique<ScopedEnvironmentVariable>("HOME", (root_ + "/home").c_str()));
    variables_.emplace_back(
        std::make_unique<ScopedEnvironmentVariable>("XDG_CONFIG_HOME", (root_ + "/config").c_str()));
    variables_.emplace_back(std::make_unique<ScopedEnvironmentVariable>("XDG_DATA_HOME", (root_ + "/data").c_str()));
    variables_.emplace_back(
        std::make_unique<ScopedEnvironmentVariable>("XDG_CACHE_HOME", (root_ + "/cache").c_str()));
    variables_.emplace_back(
        std::make_unique<ScopedEnvironmentVariable>("XDG_RUNTIME_DIR", (root_ + "/run").c_str()));
    variables_.emplace_back(std::make_unique<ScopedEnvironmentVariable>("TMPDIR", (root_ + "/tmp").c_str()));
  }
  ~ScopedUserFolders() {
    variables_.clear();
    if (!root_.empty()) {
      // Folders a test made unwritable are opened up first.
      std::error_code ignored;
      for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
           it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
          std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                       std::filesystem::perm_options::add, ignored);
        }
      }
      std::filesystem::remove_all(root_, ignored);
    }
  }
  ScopedUserFolders(const ScopedUserFolders&) = delete;
  ScopedUserFolders& operator=(const ScopedUserFolders&) = delete;

  const std::string& Root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

 private:
  std::string root_;
  std::vector<std::unique_ptr<ScopedEnvironmentVariable>> variables_;
};

}  // namespace orrery::testing
