// Rich-text markup: inline tags that switch bold, italic, tint, pixel size
// and material for a span of text, and a self-closing inline box that
// places a quad of the span's material (FontNames.h spells the tags). The
// tags stay in the text: the layout gives their characters cursor positions
// and empty quads. Markup whose tags do not nest is dropped whole, so the
// text is then laid out as plain characters.
//
// Texts come from content and scripts: nesting is checked with an explicit
// stack no deeper than the text's tags, and box attributes that are not
// finite numbers are refused (their defaults stay), so no NaN reaches a
// vertex. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/math/Color.h"

namespace orrery {

// Kind flags of a tag record.
inline constexpr uint32_t kMarkupBold = 0x01;
inline constexpr uint32_t kMarkupItalic = 0x02;
inline constexpr uint32_t kMarkupTint = 0x04;
inline constexpr uint32_t kMarkupSize = 0x08;
inline constexpr uint32_t kMarkupMaterial = 0x10;
inline constexpr uint32_t kMarkupBox = 0x20;
inline constexpr uint32_t kMarkupClosing = 0x8000;

// One tag, in text order.
struct TextFormatRun {
  int32_t start = 0;   // index of the tag's '<'
  int32_t length = 0;  // code units of the whole tag; 0 for a box's closing copy
  ColorRGBA32 tint = ColorRGBA32::White();
  int32_t size = 0;
  int32_t material = 0;
  float boxX = 0.0f, boxY = 0.0f, boxWidth = 1.0f, boxHeight = 1.0f;
  uint32_t flags = 0;
};

// The format in force at a point of the text.
struct TextFormatState {
  uint32_t fontStyle = 0;
  ColorRGBA32 tint = ColorRGBA32::White();
  int32_t fontSize = 0;
  int32_t material = 0;
};

// The formats opened and not yet closed; the bottom record never pops.
class TextFormatStack {
 public:
  TextFormatStack(uint32_t fontStyle, int32_t fontSize) {
    states_.push_back(TextFormatState{fontStyle, ColorRGBA32::White(), fontSize, 0});
  }
  void Apply(const TextFormatRun& tag);
  const TextFormatState& Top() const { return states_.back(); }
  size_t Depth() const { return states_.size(); }

 private:
  std::vector<TextFormatState> states_;
};

// Fills `tags` with the text's tags, or leaves it empty when they do not
// nest.
void ParseRichText(const uint16_t* text, int32_t length, std::vector<TextFormatRun>& tags);
// How many code units the parser's scans have looked at since the process
// began (the work parsing costs; a text of n units costs a small multiple
// of n).
uint64_t CountMarkupScanSteps();
// A tint value: a name of the tint table, or #RGB, #RGBA, #RRGGBB,
// #RRGGBBAA; anything else is white.
ColorRGBA32 ParseMarkupTint(const uint16_t* value, int32_t length);

}  // namespace orrery
