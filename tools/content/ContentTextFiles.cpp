/*
 * Builds one text out of a file and the pieces it includes, line by line. ReadExpandedTextFile
 * checks the name and starts Expand, which sorts each line through the small parsers and calls
 * itself for an include. All levels append to the same output and share one include count, while
 * options are handed down as copies. A failure stops the whole expansion, and its reason gathers a
 * file and line at each level on the way out.
 */
#include "ContentTextFiles.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "SharedProgramTexts.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

constexpr const char* kIncludeWord = "#include";
constexpr const char* kOptionsLine = "#options";
constexpr const char* kWhenWord = "#when";

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// An empty folder must not yield a leading slash, which would turn a name in the working directory
// into one at the root.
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
    // Skipping '\r' here lets a line with a CRLF ending pass; otherwise it would count as a bad
    // option word.
    position = line.find_first_not_of(" \t\r", position);
    if (position == std::string::npos) break;
    size_t wordEnd = position;
    while (wordEnd < line.size() && IsOptionCharacter(line[wordEnd])) ++wordEnd;
    // No progress means a character that cannot start a word, such as '-'; without this test the
    // loop would never end.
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

// A "#when" line: the condition words, each an option word that must be
// given or, after '!', one that must not, then ':' and the line's text.
// isWhen false when the line is not one; false for a malformed one.
bool ParseWhen(const std::string& line, const std::vector<std::string>& options, bool& isWhen, bool& holds,
               std::string& rest) {
  isWhen = false;
  size_t at = line.find_first_not_of(" \t");
  const size_t wordLength = std::char_traits<char>::length(kWhenWord);
  if (at == std::string::npos || line.compare(at, wordLength, kWhenWord) != 0) return true;
  if (at + wordLength < line.size() && IsOptionCharacter(line[at + wordLength])) return true;
  isWhen = true;
  holds = true;
  size_t position = at + wordLength;
  bool anyWord = false;
  while (true) {
    position = line.find_first_not_of(" \t", position);
    if (position == std::string::npos) return false;
    if (line[position] == ':') break;
    const bool negated = line[position] == '!';
    if (negated) ++position;
    size_t wordEnd = position;
    while (wordEnd < line.size() && IsOptionCharacter(line[wordEnd])) ++wordEnd;
    if (wordEnd == position) return false;
    const std::string word = line.substr(position, wordEnd - position);
    bool given = false;
    for (const std::string& option : options) given = given || option == word;
    // Equal flags mean a plain word that is missing or a '!' word that is present. With only FOG
    // given, "FOG !LIT" holds: true against false, then false against true. The loop goes on after
    // a miss, since the rest of the line must still be well formed.
    if (given == negated) holds = false;
    anyWord = true;
    position = wordEnd;
  }
  if (!anyWord) return false;
  rest = line.substr(position + 1);
  return true;
}

bool SafeIncludeName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos) return false;
  size_t start = 0;
  // The <= gives a trailing slash one more, empty part, so "a/" is refused like "a//b".
  while (start <= name.size()) {
    const size_t end = name.find('/', start);
    const std::string part = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (part.empty() || part == "..") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// Reads at most `limit` bytes: a bigger file (or one without end, such as a
// device) is refused before it is read whole.
bool ReadBoundedText(const std::string& path, size_t limit, std::string& text, LabeledString& error) {
  text.clear();
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    error = FormatString("cannot open '%s' for reading", path.c_str());
    return false;
  }
  char buffer[65536];
  bool ok = true;
  while (true) {
    const size_t got = std::fread(buffer, 1, sizeof(buffer), file);
    if (text.size() + got > limit) {
      std::fclose(file);
      error = FormatString("'%s' is larger than %zu bytes", path.c_str(), limit);
      return false;
    }
    text.append(buffer, got);
    // A short read means either the end or an error, and only ferror tells which; it has to be
    // asked before the file is closed.
    if (got < sizeof(buffer)) {
      ok = std::ferror(file) == 0;
      break;
    }
  }
  std::fclose(file);
  if (!ok) error = FormatString("cannot read '%s'", path.c_str());
  return ok;
}

bool Expand(const std::string& path, int depth, const std::vector<std::string>& options, int& includes,
            std::string& out, std::vector<TextSpan>* optionBlocks, LabeledString& error) {
  std::string text;
  if (!ReadBoundedText(path, kMaxExpandedTextBytes, text, error)) return false;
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
    // The copy takes this line's words after the inherited ones: under A, an include with B C
    // passes on A B C, while the next line here still sees A alone.
    std::vector<std::string> innerOptions = options;
    bool isInclude = false;
    if (!ParseInclude(line, name, innerOptions, isInclude)) {
      error = FormatString("%s:%d: an include line is #include \"file\" followed by option words", path.c_str(),
                           lineNumber);
      return false;
    }
    bool isWhen = false;
    bool holds = false;
    std::string rest;
    if (!ParseWhen(line, options, isWhen, holds, rest)) {
      error = FormatString("%s:%d: a #when line is #when followed by option words (or !words), ':' and its text",
                           path.c_str(), lineNumber);
      return false;
    }
    if (isWhen) {
      if (holds) {
        out.append(rest);
        if (!lastLine) out.push_back('\n');
      }
    } else if (IsOptionsLine(line)) {
      // Offsets count in the shared output, so spans from nested files need no shifting. With
      // SPECULAR alone and 100 bytes written, the block is 100 to 117, its end one past the last
      // byte; with no options the line vanishes and no span is listed.
      const size_t blockStart = out.size();
      for (const std::string& option : options) out.append("#define ").append(option).append("\n");
      if (optionBlocks != nullptr && out.size() > blockStart) optionBlocks->push_back(TextSpan{blockStart, out.size()});
    } else if (isInclude) {
      if (!SafeIncludeName(name)) {
        error = FormatString("%s:%d: '%s' is not a relative name inside the folder", path.c_str(), lineNumber,
                             name.c_str());
        return false;
      }
      // The starting file has depth 0, so with a limit of 8 a file at depth 8 is still read but
      // may not include more. This also stops a file that includes itself.
      if (depth >= kMaxTextIncludeDepth) {
        error = FormatString("%s:%d: includes nest more than %d deep", path.c_str(), lineNumber, kMaxTextIncludeDepth);
        return false;
      }
      // Depth alone would not bound the work: ten includes in each file, eight levels deep, would
      // already mean 100 million reads at the last level.
      if (++includes > kMaxTextIncludes) {
        error = FormatString("%s:%d: more than %d includes in all", path.c_str(), lineNumber, kMaxTextIncludes);
        return false;
      }
      LabeledString inner;
      if (!Expand(Join(folder, name), depth + 1, innerOptions, includes, out, optionBlocks, inner)) {
        error = FormatString("%s:%d: %s", path.c_str(), lineNumber, inner.CStr());
        return false;
      }
      // A piece without a final newline would otherwise run into the line that follows the
      // include.
      if (!out.empty() && out.back() != '\n') out.push_back('\n');
    } else {
      out.append(line);
      if (!lastLine) out.push_back('\n');
    }
    // Checked after each line at every level, as many small pieces can add up past a limit that
    // each file keeps by itself.
    if (out.size() > kMaxExpandedTextBytes) {
      error = FormatString("%s: the expanded text is larger than %zu bytes", path.c_str(), kMaxExpandedTextBytes);
      return false;
    }
    // After the last line, end equals the size, so start passes it and the loop stops; a final
    // newline does not produce an extra empty line.
    start = end + 1;
  }
  return true;
}

}  // namespace

bool ReadExpandedTextFile(const std::string& file, const std::string& folder, std::string& text,
                          LabeledString& error, std::vector<TextSpan>* optionBlocks) {
  text.clear();
  if (optionBlocks != nullptr) optionBlocks->clear();
  if (file.empty()) {
    error = "a text file needs a name";
    return false;
  }
  // The description names files beside it: a name from elsewhere could
  // copy any file the tool can read into the content.
  if (!SafeIncludeName(file)) {
    error = FormatString("'%s' is not a relative name inside the description's folder", file.c_str());
    return false;
  }
  int includes = 0;
  // The starting file has no options and does not count as an include. After a failure, text may
  // still hold what was expanded so far.
  return Expand(Join(folder, file), 0, {}, includes, text, optionBlocks, error);
}

}  // namespace orrery
