/*
 * Turns environment variables into folder paths, with a fallback for each kind of folder. The
 * settings, cache and data folders take the same route: the variable's value if it is absolute,
 * else a relative default joined to the home folder. A missing home folder passes through as an
 * empty result. Nothing here creates a folder or checks that it exists.
 */
#include "app/platform/UserSystemFolders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "core/text/PathUtilities.h"

namespace orrery {

namespace {

// The value of an environment variable when it is an absolute path, without
// trailing separators; empty otherwise.
LabeledString AbsoluteEnvironmentPath(const char* variable) {
  const char* value = std::getenv(variable);
  // An empty value is refused too, since its first character is the terminating zero.
  if (value == nullptr || value[0] != '/') return LabeledString();
  // Trimming stops at one character: "/home/a//" becomes "/home/a", while "/" stays.
  std::string_view path(value);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return LabeledString(path);
}

LabeledString HomeSubfolder(std::string_view relative) {
  LabeledString home = GetHomeFolder();
  if (home.Empty()) return home;
  return PathJoin(home.View(), relative);
}

LabeledString XdgFolder(const char* variable, std::string_view homeRelativeDefault) {
  LabeledString fromEnvironment = AbsoluteEnvironmentPath(variable);
  if (!fromEnvironment.Empty()) return fromEnvironment;
  return HomeSubfolder(homeRelativeDefault);
}

}  // namespace

LabeledString GetHomeFolder() {
  // A HOME that is set wins, even when it is unusable: then there is no
  // home folder.
  if (std::getenv("HOME") != nullptr) return AbsoluteEnvironmentPath("HOME");
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no size to suggest.
  size_t size = suggested > 0 ? static_cast<size_t>(suggested) : 16384;
  std::vector<char> buffer(size);
  passwd entry{};
  passwd* result = nullptr;
  // A user without an entry gives return value 0 and a null result, so both are tested.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) != 0 || result == nullptr ||
      result->pw_dir == nullptr || result->pw_dir[0] != '/') {
    return LabeledString();
  }
  // pw_dir points into buffer, so the view holds only while buffer lives.
  std::string_view path(result->pw_dir);
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return LabeledString(path);
}

LabeledString GetLocalAppDataFolder() { return XdgFolder("XDG_DATA_HOME", ".local/share"); }

LabeledString GetTempFolder() {
  LabeledString fromEnvironment = AbsoluteEnvironmentPath("TMPDIR");
  if (!fromEnvironment.Empty()) return fromEnvironment;
  return LabeledString("/tmp");
}

LabeledString GetUserConfigFolder() { return XdgFolder("XDG_CONFIG_HOME", ".config"); }

LabeledString GetUserCacheFolder() { return XdgFolder("XDG_CACHE_HOME", ".cache"); }

LabeledString GetUserRuntimeFolder() {
  LabeledString fromEnvironment = AbsoluteEnvironmentPath("XDG_RUNTIME_DIR");
  if (!fromEnvironment.Empty()) return fromEnvironment;
  // This fallback can itself be empty, when there is no home folder either.
  return GetLocalAppDataFolder();
}

}  // namespace orrery
