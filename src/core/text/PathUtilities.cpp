/*
 * Joins, splits and converts paths as plain text, without asking the file system or resolving "."
 * and "..". The splitting functions cut at the last '/', so they expect paths already in
 * forward-slash form, and the extension functions share one search and thus agree on where an
 * extension starts. Results are new strings, apart from the two slash converters, which change
 * their argument, and the wide conversion, which fills the caller's buffer.
 */
#include "core/text/PathUtilities.h"

#include "core/text/StringUtilities.h"
#include "core/text/UnicodeConversion.h"

namespace orrery {

namespace {

// Position of the last element's extension dot, or npos.
size_t FindExtensionDot(std::string_view path) {
  size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return dot;
  size_t slash = path.rfind('/');
  // A dot before the last '/' belongs to a folder: "a.b/c" has no extension. A leading dot does
  // count, so ".cfg" has the extension "cfg".
  if (slash != std::string_view::npos && slash > dot) return std::string_view::npos;
  return dot;
}

}  // namespace

LabeledString JoinWithSeparator(std::string_view a, std::string_view b, char separator) {
  LabeledString result;
  result.Reserve(a.size() + b.size() + 1);
  if (a.empty() || b.empty()) {
    result.Append(a.empty() ? b : a);
    return result;
  }
  bool aEnds = a.back() == separator;
  bool bStarts = b.front() == separator;
  result.Append(a);
  // With '/', "a/" and "/b" lose one separator, "a" and "b" gain one, and a pair that already has
  // exactly one is joined as it stands.
  if (aEnds && bStarts) {
    b.remove_prefix(1);
  } else if (!aEnds && !bStarts) {
    result.PushBack(separator);
  }
  result.Append(b);
  return result;
}

LabeledString PathJoin(std::string_view a, std::string_view b) { return JoinWithSeparator(a, b, '/'); }

LabeledString PathJoinBackslash(std::string_view a, std::string_view b) { return JoinWithSeparator(a, b, '\\'); }

LabeledString PathAppendExtension(std::string_view path, std::string_view extension) {
  if (extension.empty()) return LabeledString(path);
  LabeledString result;
  result.Reserve(path.size() + 1 + extension.size());
  result.Append(path);
  result.PushBack('.');
  result.Append(extension);
  return result;
}

LabeledString PathGetDirectory(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return LabeledString();
  return LabeledString(path.substr(0, slash));
}

LabeledString PathGetFileName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return LabeledString(path);
  return LabeledString(path.substr(slash + 1));
}

LabeledString PathGetExtension(std::string_view path) {
  size_t dot = FindExtensionDot(path);
  if (dot == std::string_view::npos) return LabeledString();
  return LabeledString(path.substr(dot + 1));
}

LabeledString PathDeleteExtension(const LabeledString& path) {
  size_t dot = FindExtensionDot(path.View());
  if (dot == std::string_view::npos) return path;
  return LabeledString(path.View().substr(0, dot));
}

bool PathStartsWithFolder(std::string_view path, std::string_view folder) {
  if (folder.size() > path.size()) return false;
  for (size_t i = 0; i < folder.size(); ++i) {
    if (AsciiToLower(path[i]) != AsciiToLower(folder[i])) return false;
  }
  // Without this check "data" would also claim "database/x". A folder that itself ends in '/'
  // matches only its own text or a path with another '/' right after it.
  return folder.empty() || folder.size() == path.size() || path[folder.size()] == '/';
}

void PathToForwardSlashes(LabeledString& path) {
  // Both separators are one byte, and UTF-8 uses neither inside a longer character, so bytes can
  // be swapped in place.
  char* data = path.Data();
  for (size_t i = 0; i < path.Size(); ++i) {
    if (data[i] == '\\') data[i] = '/';
  }
}

void PathToBackslashes(LabeledString& path) {
  char* data = path.Data();
  for (size_t i = 0; i < path.Size(); ++i) {
    if (data[i] == '/') data[i] = '\\';
  }
}

size_t Utf8PathToWindowsWide(std::string_view path, char16_t* buffer, size_t capacity) {
  size_t written = Utf8ToWideBuffer(path, buffer, capacity);
  for (size_t i = 0; i < written; ++i) {
    if (buffer[i] == u'/') buffer[i] = u'\\';
  }
  return written;
}

}  // namespace orrery
