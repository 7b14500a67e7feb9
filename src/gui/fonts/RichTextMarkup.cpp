/*
 * Turns the inline tags of a 16-bit text into a flat list of tag records, and replays such records
 * as a stack of formats. One forward pass recognises the tags, reads their values through small
 * helpers and records each tag; a final nesting check empties the list if opening and closing
 * records do not pair up. The stack relies on that check, since it pops on a closing record
 * without comparing kinds. A process-wide step counter only measures the scanning and steers
 * nothing.
 */
#include "gui/fonts/RichTextMarkup.h"

#include <charconv>
#include <cmath>
#include <string>

#include "gui/fonts/FontLibrary.h"
#include "gui/fonts/FontNames.h"

namespace orrery {

namespace {

constexpr int32_t kBoxNameIndex = 5;
// Indexed like the first six entries of kMarkupNames, so the two tables must keep the same order.
constexpr uint32_t kKindFlags[6] = {kMarkupBold, kMarkupItalic, kMarkupTint, kMarkupSize, kMarkupMaterial, kMarkupBox};

// Code units looked at by the parser's scans, over the process's life.
uint64_t gScanSteps = 0;

uint16_t FoldAscii(uint16_t c) { return c >= 'A' && c <= 'Z' ? static_cast<uint16_t>(c - 'A' + 'a') : c; }

// Whether the markup name `name` stands at text[at...] (letters in any case).
bool NameAt(const uint16_t* text, int32_t length, int32_t at, const char* name, int32_t& end) {
  // Only the text is folded, so the table's names must be lowercase. This is a prefix test: at
  // "boldly" the name "bold" matches with `end` on the 'l', and the caller must judge what
  // follows. On failure `end` keeps its old value.
  int32_t i = at;
  for (const char* p = name; *p != '\0'; ++p, ++i) {
    ++gScanSteps;
    if (i >= length || FoldAscii(text[i]) != static_cast<uint16_t>(*p)) return false;
  }
  end = i;
  return true;
}

// A quoted value (longer than 2, first and last alike) loses its quotes.
void Unquote(const uint16_t* text, int32_t& begin, int32_t& end) {
  if (end - begin > 2 && text[begin] == text[end - 1]) {
    ++begin;
    --end;
  }
}

// The value as ASCII (other units become '?', which no number takes).
std::string AsciiOf(const uint16_t* text, int32_t begin, int32_t end) {
  std::string out;
  out.reserve(static_cast<size_t>(end - begin));
  // Replacing a unit instead of dropping it keeps it as a stop: 1, a non-ASCII unit, 2 reads as 1
  // and not as 12.
  for (int32_t i = begin; i < end; ++i) out.push_back(text[i] < 128 ? static_cast<char>(text[i]) : '?');
  return out;
}

int32_t ParseInteger(const uint16_t* text, int32_t begin, int32_t end) {
  const std::string value = AsciiOf(text, begin, end);
  const char* first = value.data();
  // std::from_chars takes a minus sign but no plus, so a leading plus is stepped over here.
  if (!value.empty() && value[0] == '+') ++first;
  int32_t out = 0;
  const auto result = std::from_chars(first, value.data() + value.size(), out);
  // Parsing stops at the first character that does not fit, so "12pt" gives 12. An empty value,
  // one without digits or one beyond 32 bits gives 0.
  return result.ec == std::errc() ? out : 0;
}

// A finite float, or `fallback`.
float ParseFloat(const uint16_t* text, int32_t begin, int32_t end, float fallback) {
  const std::string value = AsciiOf(text, begin, end);
  const char* first = value.data();
  if (!value.empty() && value[0] == '+') ++first;
  float out = 0.0f;
  const auto result = std::from_chars(first, value.data() + value.size(), out);
  // std::from_chars reads "inf" and "nan" without an error, so the finite test is needed besides
  // the error code.
  if (result.ec != std::errc() || !std::isfinite(out)) return fallback;
  return out;
}

int32_t HexDigit(uint16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Other units count as 0 and do not refuse the colour: "#G00" comes out as opaque black.
  return 0;
}

// The value of a tint, size or material tag or attribute.
void ReadValue(TextFormatRun& run, uint32_t kind, const uint16_t* text, int32_t begin, int32_t end) {
  Unquote(text, begin, end);
  if (kind == kMarkupTint) {
    run.tint = ParseMarkupTint(text + begin, end - begin);
  } else if (kind == kMarkupSize) {
    run.size = ParseInteger(text, begin, end);
  } else if (kind == kMarkupMaterial) {
    run.material = ParseInteger(text, begin, end);
  }
}

// Each closing record must carry the same flags as the latest one still open. Bold, italic,
// closing bold fails, because italic is on top.
bool Balanced(const std::vector<TextFormatRun>& tags) {
  std::vector<uint32_t> open;
  open.reserve(tags.size());
  for (const TextFormatRun& tag : tags) {
    if ((tag.flags & kMarkupClosing) == 0) {
      open.push_back(tag.flags);
      continue;
    }
    if (open.empty() || open.back() != (tag.flags & ~kMarkupClosing)) return false;
    open.pop_back();
  }
  return open.empty();
}

}  // namespace

ColorRGBA32 ParseMarkupTint(const uint16_t* value, int32_t length) {
  if (length <= 0) return ColorRGBA32::White();
  if (value[0] != '#') {
    for (const MarkupTintName& entry : kMarkupTints) {
      int32_t i = 0;
      while (i < length && entry.name[i] != '\0' && value[i] == static_cast<uint16_t>(entry.name[i])) ++i;
      // Both strings must end together, so neither "re" nor "redd" passes for "red".
      if (i == length && entry.name[i] == '\0') {
        return ColorRGBA32(static_cast<uint8_t>(entry.rgba >> 24), static_cast<uint8_t>(entry.rgba >> 16),
                           static_cast<uint8_t>(entry.rgba >> 8), static_cast<uint8_t>(entry.rgba));
      }
    }
    return ColorRGBA32::White();
  }
  // Alpha starts at 255, so the forms without an alpha part are opaque.
  uint8_t bytes[4] = {255, 255, 255, 255};
  if (length == 4 || length == 5) {
    // Times 17 doubles the digit: C is 12, and 12 * 17 = 204 = 0xCC.
    for (int32_t i = 1; i < length; ++i) bytes[i - 1] = static_cast<uint8_t>(HexDigit(value[i]) * 17);
  } else if (length == 7 || length == 9) {
    // For "#E02020" i is 1, 3, 5 and fills bytes 0, 1, 2; the first is 14 * 16 + 0 = 224.
    for (int32_t i = 1; i + 1 < length; i += 2) {
      bytes[(i - 1) / 2] = static_cast<uint8_t>(HexDigit(value[i]) * 16 + HexDigit(value[i + 1]));
    }
  } else {
    return ColorRGBA32::White();
  }
  return ColorRGBA32(bytes[0], bytes[1], bytes[2], bytes[3]);
}

void ParseRichText(const uint16_t* text, int32_t length, std::vector<TextFormatRun>& tags) {
  tags.clear();
  if (text == nullptr || length <= 0) return;
  // The first '>' at or after a position, found by one forward scan over
  // the whole parse: tags start in text order and each looks for its end
  // beyond where the previous one ended, so every code unit is scanned for
  // '>' once however many tags are left open.
  int32_t nextClose = 0;
  const auto closeFrom = [&](int32_t from) {
    if (nextClose < from) nextClose = from;
    while (nextClose < length && text[nextClose] != '>') {
      ++gScanSteps;
      ++nextClose;
    }
    return nextClose;
  };
  int32_t i = 0;
  while (i < length) {
    // A '<' in the last unit cannot open a tag, and refusing it keeps text[at] below in range.
    if (text[i] != '<' || i == length - 1) {
      ++i;
      continue;
    }
    int32_t at = i + 1;
    const bool closing = text[at] == '/';
    if (closing) ++at;
    int32_t nameIndex = -1, nameEnd = 0;
    uint16_t follower = 0;
    for (int32_t k = 0; k < kMarkupNameCount; ++k) {
      int32_t end = 0;
      if (!NameAt(text, length, at, kMarkupNames[k], end) || end >= length) continue;
      const uint16_t next = text[end];
      // A closing tag takes no value, and only the box name may be followed by a space. Anything
      // else leaves the '<' as plain text.
      if (next == '>' || (next == '=' && !closing) || (next == ' ' && k == kBoxNameIndex)) {
        nameIndex = k;
        nameEnd = end;
        follower = next;
        break;
      }
    }
    if (nameIndex < 0) {
      ++i;
      continue;
    }
    // In "<tint=red>Hi</tint>" the name ends at 5 and the '>' is at 9, so the value is units 6 to
    // 8 and the length 10. The closing tag starts at 12 with length 7.
    TextFormatRun run;
    run.start = i;
    // A value or a box runs to the first '>' after its name. With none left
    // in the text no later tag can end either: the parse is over.
    const int32_t close = follower == '>' ? nameEnd : closeFrom(nameEnd + (follower == '=' ? 1 : 0));
    // Tags recorded so far still go through the nesting check.
    if (close >= length) break;
    if (follower == '=') {
      if (nameIndex < kBoxNameIndex) ReadValue(run, kKindFlags[nameIndex], text, nameEnd + 1, close);
    } else if (follower == ' ') {
      // The box's attributes, up to its '>' (no attribute name holds one).
      int32_t p = nameEnd;
      while (p < close) {
        ++gScanSteps;
        int32_t attribute = -1, end = 0;
        for (int32_t k = 0; k < kMarkupNameCount; ++k) {
          if (NameAt(text, close, p, kMarkupNames[k], end)) {
            attribute = k;
            break;
          }
        }
        if (attribute < 0 || end >= close || text[end] != '=') {
          ++p;
          continue;
        }
        // Bold, italic and box are no attributes of a box; the scan goes on at the '='.
        if (attribute < 2 || attribute == kBoxNameIndex) {
          p = end;
          continue;
        }
        int32_t valueBegin = end + 1, valueEnd = end + 1;
        while (valueEnd < close && text[valueEnd] != ' ') {
          ++gScanSteps;
          ++valueEnd;
        }
        p = valueEnd;
        if (attribute <= 4) {
          ReadValue(run, kKindFlags[attribute], text, valueBegin, valueEnd);
          // The flag tells TextFormatStack::Apply that the field was given; without it the value
          // read would be ignored.
          run.flags |= kKindFlags[attribute];
          continue;
        }
        Unquote(text, valueBegin, valueEnd);
        // Names 6 to 9 map to targets 0 to 3. The field's present value is the fallback, so a bad
        // number changes nothing.
        float* target[4] = {&run.boxX, &run.boxY, &run.boxWidth, &run.boxHeight};
        *target[attribute - 6] = ParseFloat(text, valueBegin, valueEnd, *target[attribute - 6]);
      }
    }
    run.length = close - i + 1;
    if (nameIndex <= kBoxNameIndex) {
      run.flags |= kKindFlags[nameIndex];
      if (closing) run.flags |= kMarkupClosing;
    } else {
      // An attribute name used as a tag, such as "<ux>", becomes a closing record without a kind.
      // It matches no open tag, so the whole markup is dropped.
      run.flags = kMarkupClosing;
    }
    tags.push_back(run);
    // The box closes itself at once. The copy keeps the attribute flags, or the pair would not
    // match in Balanced. A written "</box>" therefore finds no open box and drops the markup.
    if (nameIndex == kBoxNameIndex && !closing) {
      TextFormatRun copy = run;
      copy.flags |= kMarkupClosing;
      copy.length = 0;
      tags.push_back(copy);
    }
    i = close + 1;
  }
  if (!Balanced(tags)) tags.clear();
}

uint64_t CountMarkupScanSteps() { return gScanSteps; }

void TextFormatStack::Apply(const TextFormatRun& tag) {
  if ((tag.flags & kMarkupClosing) != 0) {
    if (states_.size() > 1) states_.pop_back();
    return;
  }
  // The new state starts as a copy of the current one, so spans inherit: italic inside bold gives
  // both styles, while an inner tint replaces the outer one until its tag closes. A box's tint or
  // material lasts only until its zero-length closing copy.
  TextFormatState next = states_.back();
  if ((tag.flags & kMarkupBold) != 0) next.fontStyle |= kGlyphStyleBold;
  if ((tag.flags & kMarkupItalic) != 0) next.fontStyle |= kGlyphStyleItalic;
  if ((tag.flags & kMarkupTint) != 0) next.tint = tag.tint;
  if ((tag.flags & kMarkupSize) != 0) next.fontSize = tag.size;
  if ((tag.flags & kMarkupMaterial) != 0) next.material = tag.material;
  states_.push_back(next);
}

}  // namespace orrery
