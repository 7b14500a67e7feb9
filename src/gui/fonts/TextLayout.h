// Text layout: a UTF-16 text, a font and layout settings become glyph quads
// (four vertices per character index, indices per material), the text's
// bounds and one cursor position per index plus one, with word wrap, tab
// stops, line alignment, kerning, pixel snapping and rich-text markup
// (RichTextMarkup.h). Layouts are asked for through GetCachedTextLayout and
// kept in one process-wide cache keyed by every input, so the same text
// costs a lookup on the next frame; a layout nobody asked for during 5
// frames is dropped (AgeTextLayoutCache, from the frame tick), and a font
// whose glyph texture is rebuilt clears the whole cache (the font's hook).
//
// Layout space has y growing downwards from the first line's top; a
// caller must not keep a layout across frames. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/math/Color.h"
#include "core/math/Rect.h"
#include "core/math/Vector2.h"
#include "core/CoreTypes.h"

namespace orrery {

class FontAsset;

// One glyph vertex (position, colour, first UV set: channel mask 13).
// Every vertex of a layout is written by the build, so the storage is not
// cleared first (TextVertexAllocator leaves new elements as they are).
struct TextGlyphVertex {
  float x, y, z;
  ColorRGBA32 color;
  float u, v;
};

template <class T>
struct TextVertexAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = TextVertexAllocator<U>;
  };
  TextVertexAllocator() = default;
  template <class U>
  TextVertexAllocator(const TextVertexAllocator<U>&) {}
  // The vertex is an aggregate, so an implicit-lifetime type: the
  // allocation itself creates it, and a default construction has nothing
  // to do.
  template <class U>
  void construct(U*) {
    static_assert(std::is_aggregate_v<U> && std::is_trivially_destructible_v<U>);
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};
using TextVertexArray = std::vector<TextGlyphVertex, TextVertexAllocator<TextGlyphVertex>>;
static_assert(sizeof(TextGlyphVertex) == 24, "a glyph vertex is 24 bytes");

inline constexpr uint32_t kTextGlyphChannelMask = 13;
// Characters laid out at most: four vertices each (and one more quad) stay
// within 16-bit indices.
inline constexpr int32_t kMaxLaidOutCharacters = 16382;
inline constexpr int32_t kMaxTextMaterials = 8;
// Frames a cached layout survives without a request.
inline constexpr int32_t kTextLayoutIdleFrames = 5;
// A requested anchor that matches a cached layout of any anchor.
inline constexpr uint32_t kAnyTextAnchor = 9;

struct TextLayoutRequest {
  FontAsset* font = nullptr;  // null: the built-in default font
  uint32_t anchor = 0;        // 0-8, row by row from the top left; 9 any
  uint32_t alignment = 0;     // 0 left, 1 centre, 2 right, 3 the anchor's column
  float wrapWidth = 0.0f;     // 0: no wrap
  float tabSize = 16.0f;
  float lineSpacing = 1.0f;
  bool markupEnabled = false;
  bool snapToPixels = false;
  int32_t fontSize = 0;   // 0: the font's own
  int32_t fontStyle = 0;  // glyph style bits
};

class TextLayout {
 public:
  // The origin of the text inside `rect`, by the anchor.
  Vector2 AnchorOrigin(const Rect& rect) const;
  Vector2 GetCursorPosition(const Rect& rect, int32_t index) const;
  int32_t GetIndexAtPosition(const Rect& rect, const Vector2& point) const;

  float wrapWidth = 0.0f;
  uint32_t anchor = 0;
  uint32_t alignment = 0;
  float lineSpacing = 1.0f;
  float tabSize = 16.0f;
  bool markupEnabled = false;
  InstanceId font = 0;
  int32_t fontSize = 0;
  int32_t fontStyle = 0;
  bool snapToPixels = false;
  Rect rect;
  float lineHeight = 0.0f;
  std::vector<uint16_t> text;
  // (laid-out length + 1) quads; indices of each material's triangles.
  TextVertexArray vertices;
  std::vector<uint16_t> materialIndices[kMaxTextMaterials];
  int32_t materialCount = 1;
  std::vector<Vector2> cursorPositions;
  int32_t lastUsedFrame = 0;
  // The cache's hash of every input but the anchor and alignment, and the
  // order of creation (the first of several matches answers).
  uint64_t cacheKey = 0;
  uint64_t serial = 0;
};

// The cached layout of `text` for `request` (built when missing).
TextLayout* GetCachedTextLayout(const uint16_t* text, int32_t length, const TextLayoutRequest& request);
// Builds a layout outside the cache (the cache's builder; for callers that
// keep their own, such as a benchmark).
void BuildTextLayout(TextLayout& layout, FontAsset& font);
// Drops layouts unused for more than kTextLayoutIdleFrames frames.
void AgeTextLayoutCache();
// Destroys every cached layout.
void DestroyCachedTextLayouts();
size_t CachedTextLayoutCount();
// How many times ageing has moved a kept layout to another slot of the
// cache (the work ageing does beyond looking at each layout once).
uint64_t CountTextLayoutAgeingMoves();
// Makes DestroyCachedTextLayouts the fonts' clear-layouts hook.
void InstallTextLayoutHooks();

// The kerning amount stored for (left, right), or 0: a binary search by the
// full unsigned codes over pairs stored in ascending order.
float FindKerningAmount(const FontAsset& font, uint32_t left, uint32_t right);

}  // namespace orrery
