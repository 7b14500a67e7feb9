/*
 * Collects font folders in two stages: the roots come from the user's folders and the environment,
 * then a queue walks down from them level by level. Both functions replace what the caller's list
 * held. Folders are told apart by path text, and the depth and count limits end the walk even when
 * links form a loop.
 */
#include "app/platform/PlatformFontFolders.h"

#include <cstdlib>
#include <deque>
#include <set>
#include <string_view>
#include <utility>

#include "app/platform/PlatformFiles.h"
#include "app/platform/UserSystemFolders.h"

namespace orrery {

namespace {

void AddRoot(std::vector<std::string>& out, std::string folder) {
  if (folder.empty() || folder[0] != '/') return;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // Trailing slashes are gone by now, so "/usr/share/fonts/" and "/usr/share/fonts" count as one
  // root.
  for (const std::string& known : out) {
    if (known == folder) return;
  }
  if (IsExistingDirectory(folder)) out.push_back(std::move(folder));
}

}  // namespace

void ListFontFolderRoots(std::vector<std::string>& out) {
  out.clear();
  const LabeledString data = GetLocalAppDataFolder();
  if (!data.Empty()) AddRoot(out, std::string(data.View()) + "/fonts");
  const LabeledString home = GetHomeFolder();
  if (!home.Empty()) AddRoot(out, std::string(home.View()) + "/.fonts");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::string_view list = dirs != nullptr && dirs[0] != '\0' ? dirs : "/usr/local/share:/usr/share";
  while (!list.empty()) {
    const size_t colon = list.find(':');
    const std::string_view entry = list.substr(0, colon);
    // Empty entries, as in "/a::/b", are skipped; they would otherwise become "/fonts".
    if (!entry.empty()) AddRoot(out, std::string(entry) + "/fonts");
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
}

void ListSystemFontFolders(std::vector<std::string>& out) {
  std::vector<std::string> roots;
  ListFontFolderRoots(roots);
  out.clear();
  std::set<std::string> seen;
  std::deque<std::pair<std::string, int>> queue;
  for (const std::string& root : roots) queue.emplace_back(root, 0);
  while (!queue.empty() && out.size() < kMaxFontFolders) {
    auto [folder, depth] = std::move(queue.front());
    queue.pop_front();
    if (!seen.insert(folder).second) continue;
    out.push_back(folder);
    // A folder at the depth limit is still listed, but its subfolders are not looked for.
    if (depth >= kMaxFontFolderDepth) continue;
    PathSet entries;
    if (!ListDirectoryNames(folder, entries)) continue;
    for (const LabeledString& entry : entries) {
      if (IsExistingDirectory(entry.View())) queue.emplace_back(std::string(entry.View()), depth + 1);
    }
  }
}

}  // namespace orrery
