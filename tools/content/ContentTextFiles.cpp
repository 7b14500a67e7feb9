#include "ContentTextFiles.h"

#include <cstdint>
#include <vector>

#include "ContentFiles.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

constexpr const char* kIncludeWord = "#include";
constexpr const char* kOptionsLine = "#options";

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || (!name.empty() && name[0] == '/')) return name;
  return folder + "/" + name;
}

bool IsOptionCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The name and option words of an include line (isInclude false when the
// line is not one); false for a malformed include line.
bool ParseInclude(const std::string& line, std::string& name, std::vector<std::string>& options, bool& isInclude) {
  isInclude = false;
  size_t at = line.find_first_not_of(" \t");
  const size_t wordLength = std::char_traits<char>::length(kIncludeWord);
  if (at == std::string::npos || line.compare(at, wordLength, kIncludeWord) != 0) return true;
  if (at + wordLength < line.size() && IsOptionCharacter(line[at + wordLength])) return true;  // another directive
  isInclude = true;
  at = line.find_first_not_of(" \t", at + wordLength);
  if (at == std::string::npos || line[at] != '"') return false;
  const size_t end = line.find('"', at + 1);
  if (end == std::string::npos) return false;
  name = line.substr(at + 1, end - at - 1);
  size_t position = end + 1;
  while (true) {
    position = line.find_first_not_of(" \t\r", position);
    if (position == std::string::npos) break;
    size_t wordEnd = position;
    while (wordEnd < line.size() && IsOptionCharacter(line[wordEnd])) ++wordEnd;
    if (wordEnd == position) return false;
    options.push_back(line.substr(position, wordEnd - position));
    position = wordEnd;
  }
  return true;
}

bool IsOptionsLine(const std::string& line) {
  const size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line.compare(at, std::char_traits<char>::length(kOptionsLine), kOptionsLine) != 0) {
    return false;
  }
  return line.find_first_not_of(" \t\r", at + std::char_traits<char>::length(kOptionsLine)) == std::string::npos;
}

bool SafeIncludeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  size_t start = 0;
  while (start <= name.size()) {
    const size_t end = name.find('/', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

bool Expand(const std::string& path, int depth, const std::vector<std::string>& options, std::string& out,
            LabeledString& error) {
  std::vector<uint8_t> bytes;
  if (!ReadContentFile(LabeledString(std::string_view(path)), bytes, error)) return false;
  const std::string text(bytes.begin(), bytes.end());
  if (text.find('\0') != std::string::npos) {
    error = FormatString("'%s' holds a NUL byte; it is not a text", path.c_str());
    return false;
  }
  const std::string folder = FolderOf(path);
  size_t start = 0;
  int lineNumber = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool lastLine = end == std::string::npos;
    if (lastLine) end = text.size();
    const std::string line = text.substr(start, end - start);
    ++lineNumber;
    std::string name;
    std::vector<std::string> innerOptions = options;
    bool isInclude = false;
    if (!ParseInclude(line, name, innerOptions, isInclude)) {
      error = FormatString("%s:%d: an include line is #include \"file\" followed by option words", path.c_str(),
                           lineNumber);
      return false;
    }
    if (IsOptionsLine(line)) {
      for (const std::string& option : options) out.append("#define ").append(option).append("\n");
    } else if (isInclude) {
      if (!SafeIncludeName(name)) {
        error = FormatString("%s:%d: '%s' is not a relative name inside the folder", path.c_str(), lineNumber,
                             name.c_str());
        return false;
      }
      if (depth >= kMaxTextIncludeDepth) {
        error = FormatString("%s:%d: includes nest more than %d deep", path.c_str(), lineNumber, kMaxTextIncludeDepth);
        return false;
      }
      LabeledString inner;
      if (!Expand(Join(folder, name), depth + 1, innerOptions, out, inner)) {
        error = FormatString("%s:%d: %s", path.c_str(), lineNumber, inner.CStr());
        return false;
      }
      if (!out.empty() && out.back() != '\n') out.push_back('\n');
    } else {
      out.append(line);
      if (!lastLine) out.push_back('\n');
    }
    if (out.size() > kMaxExpandedTextBytes) {
      error = FormatString("%s: the expanded text is larger than %zu bytes", path.c_str(), kMaxExpandedTextBytes);
      return false;
    }
    start = end + 1;
  }
  return true;
}

}  // namespace

bool ReadExpandedTextFile(const std::string& file, const std::string& folder, std::string& text,
                          LabeledString& error) {
  text.clear();
  if (file.empty()) {
    error = "a text file needs a name";
    return false;
  }
  return Expand(Join(folder, file), 0, {}, text, error);
}

}  // namespace orrery
