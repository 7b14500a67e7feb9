/*
 * Judges, prints and normalizes relative paths purely as text, without asking the file system.
 * Acceptance and normalization split paths with the same helper, so they agree on what a segment
 * is. Normalization reports no errors and therefore expects a path that was accepted first.
 */
#include "objectstore/ExternalFilePathCheck.h"

#include <string>
#include <vector>

#include "core/text/FormatString.h"
#include "objectstore/ObjectWorldNames.h"

namespace orrery {

namespace {

bool IsSeparator(char ch) { return ch == '/' || ch == '\\'; }

bool IsAsciiLetter(char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); }

// Splits at both separators; empty and "." segments are dropped.
std::vector<std::string_view> Segments(std::string_view path) {
  // The views point into the caller's path and are valid only as long as its characters are.
  std::vector<std::string_view> segments;
  size_t start = 0;
  // Runs one step past the end so that the last segment is taken too: "a//b/./c" gives a, b, c.
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && !IsSeparator(path[i])) continue;
    const std::string_view segment = path.substr(start, i - start);
    if (!segment.empty() && segment != ".") segments.push_back(segment);
    start = i + 1;
  }
  return segments;
}

}  // namespace

bool IsAcceptableExternalFilePath(std::string_view path, LabeledString& reason) {
  if (path.empty()) {
    reason = "is empty";
    return false;
  }
  if (path.size() > kMaxExternalFilePathLength) {
    reason = FormatString("is %zu bytes long; at most %zu are allowed", path.size(), kMaxExternalFilePathLength);
    return false;
  }
  for (char ch : path) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) {
      reason = FormatString("contains the control character 0x%02X", byte);
      return false;
    }
  }
  // Reading path[0] relies on the empty path having been refused above. A drive prefix counts even
  // without a separator, as in "C:x".
  if (IsSeparator(path[0]) || (path.size() >= 2 && IsAsciiLetter(path[0]) && path[1] == ':')) {
    reason = "is absolute; only paths relative to the data folder are allowed";
    return false;
  }
  int depth = 0;
  for (std::string_view segment : Segments(path)) {
    if (segment == "..") {
      // Checked at every step, not only at the end: "a/../../b/c" goes 1, 0, -1 and is refused,
      // although its total would be 1.
      if (--depth < 0) {
        reason = "climbs out of the data folder";
        return false;
      }
    } else {
      ++depth;
    }
  }
  // Reached by paths such as "." or "a/..".
  if (depth == 0) {
    reason = "names the data folder itself, not a file in it";
    return false;
  }
  return true;
}

LabeledString PrintableExternalFilePath(std::string_view path) {
  constexpr size_t kShown = 200;
  std::string text(path.substr(0, kShown));
  for (char& ch : text) {
    const unsigned char byte = static_cast<unsigned char>(ch);
    if (byte < 0x20 || byte == 0x7F) ch = '?';
  }
  // Tests the original length, as the text has already been cut.
  if (path.size() > kShown) text += "...";
  return LabeledString(std::string_view(text));
}

LabeledString NormalizeExternalFilePath(std::string_view path) {
  std::vector<std::string_view> kept;
  for (std::string_view segment : Segments(path)) {
    if (segment == "..") {
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(segment);
    }
  }
  std::string joined;
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i != 0) joined.push_back('/');
    joined.append(kept[i]);
  }
  return LabeledString(std::string_view(joined));
}

}  // namespace orrery
