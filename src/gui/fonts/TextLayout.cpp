#include "gui/fonts/TextLayout.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/time/FrameTimeManager.h"
#include "gui/fonts/FontAsset.h"
#include "objectstore/content/BuiltinResources.h"

namespace orrery {

namespace {

struct TextLayoutCache {
  // In creation order; the index finds candidates by their key, which the
  // full comparison then checks.
  std::vector<std::unique_ptr<TextLayout>> layouts;
  std::unordered_multimap<uint64_t, TextLayout*> index;
  uint64_t nextSerial = 0;
  // Layouts moved to another slot by ageing, over the process's life.
  uint64_t ageingMoves = 0;
  FontAsset* defaultFont = nullptr;
  bool defaultLooked = false;
};

TextLayoutCache& Cache() {
  static TextLayoutCache cache;
  return cache;
}

int32_t CurrentFrame() {
  FrameTimeManager* manager = GetFrameTimeManager();
  return manager != nullptr ? manager->GetFrameCount() : 0;
}

float Snap(float v, bool snap) { return snap ? std::floor(v + 0.5f) : v; }

// Numbers from content and scripts (font metrics, records, settings) that
// are not finite must not reach a vertex.
float Finite(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

// The walk's state: the pen, the current word and line.
struct WalkState {
  float penX = 0.0f, penY = 0.0f, penZ = 0.0f;
  float firstLineOffset = 0.0f;
  float lineHeight = 0.0f;
  float lineWidth = 0.0f;
  float wordWidth = 0.0f;
  float pendingSpaces = 0.0f;
  float endOfLineX = 0.0f;
  float wordStartX = 0.0f;
  float widest = 0.0f;
  int32_t previous = -1;
  int32_t wordStart = 0;
  int32_t lineStart = 0;
  bool missing = false;
};

// One build: the format stack, the tags and the settings the walk over the
// text needs.
class LayoutBuilder {
 public:
  LayoutBuilder(TextLayout& layout, FontAsset& font)
      : layout_(layout), font_(font), stack_(static_cast<uint32_t>(layout.fontStyle), layout.fontSize) {}

  void Build();

 private:
  // Lays the text out; answers whether a printable character had no glyph.
  bool Walk();
  // The glyph's metrics, stamped as used; a printable character the font
  // has not rendered marks the walk.
  [[gnu::always_inline]] void Metrics(WalkState& s, uint16_t ch, Rect& quad, Rect& uv, bool& rotated,
                                      float& advance) {
    if (!font_.FindUsedGlyph(ch, GlyphSize(), GlyphStyle(), frame_, quad, uv, rotated, advance) &&
        IsPrintableCharacter(ch)) {
      s.missing = true;
    }
    // Any NaN or infinity makes the sum not finite. Summed as a tree, not a
    // chain: the chain's dependent additions were the walk's longest wait.
    const float sum = ((quad.x + quad.y) + (quad.width + quad.height)) + ((uv.x + uv.y) + (uv.width + uv.height));
    if (!std::isfinite(sum + advance)) {
      quad = uv = Rect();
      advance = 0.0f;
    }
  }
  // Metrics with the build's pixel snapping applied (the quad's corners
  // and the advance). Characters below kMemoCodes are looked up once per
  // walk and format: a paragraph repeats a few dozen characters, and the
  // font's lookup, the finiteness test and the snapping were most of the
  // walk's time.
  [[gnu::always_inline]] void SnappedMetrics(WalkState& s, uint16_t ch, Rect& quad, Rect& uv, bool& rotated,
                                             float& advance) {
    MemoGlyph* memo = ch < kMemoCodes ? &Memo()[ch] : nullptr;
    if (memo != nullptr && memo->stamp == memoStamp_) {
      quad = memo->quad;
      uv = memo->uv;
      rotated = memo->rotated;
      advance = memo->advance;
      if (memo->missing) s.missing = true;
      return;
    }
    const bool missingBefore = s.missing;
    s.missing = false;
    Metrics(s, ch, quad, uv, rotated, advance);
    if (snap_) {
      advance = Snap(advance, true);
      quad = Rect(Snap(quad.x, true), Snap(quad.y, true), Snap(quad.width, true), Snap(quad.height, true));
    }
    if (memo != nullptr) *memo = MemoGlyph{quad, uv, advance, memoStamp_, rotated, s.missing};
    s.missing = s.missing || missingBefore;
  }
  // A new generation of the memo: every entry made before is stale.
  void RenewMemo() {
    if (++gMemoGeneration == 0) {
      MemoGlyph* memo = Memo();
      for (uint16_t i = 0; i < kMemoCodes; ++i) memo[i].stamp = 0;
      gMemoGeneration = 1;
    }
    memoStamp_ = gMemoGeneration;
  }
  [[gnu::always_inline]] void DegenerateQuad(const WalkState& s, int32_t c) {
    TextGlyphVertex* __restrict q = vertices_ + static_cast<size_t>(c) * 4;
    for (int32_t k = 0; k < 4; ++k) {
      q[k] = TextGlyphVertex{s.penX, s.penY, s.penZ, top_->tint, 0.0f, 0.0f};
    }
  }
  void AppendIndices(int32_t c, int32_t material) {
    const auto q = static_cast<uint16_t>(c * 4);
    size_t& used = indexCounts_[material];
    if (used + 6 > indexCapacity_[material]) [[unlikely]] {
      std::vector<uint16_t>& list = layout_.materialIndices[material];
      list.resize(std::max<size_t>(list.size() * 2, used + 6));
      indices_[material] = list.data();
      indexCapacity_[material] = list.size();
    }
    uint16_t* __restrict out = indices_[material] + used;
    out[0] = static_cast<uint16_t>(q + 1);
    out[1] = static_cast<uint16_t>(q + 2);
    out[2] = q;
    out[3] = static_cast<uint16_t>(q + 2);
    out[4] = static_cast<uint16_t>(q + 3);
    out[5] = q;
    used += 6;
  }
  void Shift(int32_t from, int32_t to, float dx, float dy) {
    for (int32_t i = from; i < to; ++i) {
      TextGlyphVertex* q = vertices_ + static_cast<size_t>(i) * 4;
      for (int32_t k = 0; k < 4; ++k) {
        q[k].x += dx;
        q[k].y += dy;
      }
      cursors_[i].x += dx;
      cursors_[i].y += dy;
    }
  }
  void AlignLine(int32_t from, int32_t to, float width) {
    if (layout_.alignment == 1) {
      Shift(from, to, -Snap(width * 0.5f, snap_), 0.0f);
    } else if (layout_.alignment == 2) {
      Shift(from, to, -width, 0.0f);
    }
  }
  // The per-character steps: inlined into the walk, so that its state (a
  // local of the walk whose address never escapes) stays in registers
  // across the vertex stores instead of being reloaded after each.
  [[gnu::always_inline]] inline void Glyph(WalkState& s, int32_t c, uint16_t ch);
  [[gnu::always_inline]] inline void Space(WalkState& s, int32_t c);
  [[gnu::always_inline]] inline void Tab(WalkState& s, int32_t c);
  [[gnu::always_inline]] inline void LineFeed(WalkState& s, int32_t c);
  [[gnu::always_inline]] inline void Box(WalkState& s, int32_t c, const TextFormatRun& tag);
  // The size glyphs were rendered at: requests beyond the largest glyph
  // size were clamped by the font, and are looked up as clamped.
  int32_t GlyphSize() const { return dynamic_ ? std::clamp(top_->fontSize, 0, kMaxGlyphPixelSize) : 0; }
  uint32_t GlyphStyle() const { return dynamic_ ? top_->fontStyle : 0u; }

  static constexpr uint16_t kMemoCodes = 128;
  struct MemoGlyph {
    Rect quad, uv;
    float advance;
    uint32_t stamp;
    bool rotated;
    bool missing;
  };
  // Layouts are built on the main thread; the memo outlives the builder so
  // that no build clears it (a generation number marks what is current).
  static MemoGlyph* Memo() {
    static MemoGlyph memo[kMemoCodes] = {};
    return memo;
  }
  static inline uint32_t gMemoGeneration = 0;
  uint32_t memoStamp_ = 0;

  TextLayout& layout_;
  FontAsset& font_;
  TextFormatStack stack_;
  std::vector<TextFormatRun> tags_;
  size_t nextTag_ = 0;
  // The format in force (the stack's top, kept apart from the stack so the
  // walk reads it in one step) and whether the font kerns at all.
  const TextFormatState* top_ = nullptr;
  bool kerning_ = false;
  int32_t largest_ = 0;
  float ascent_ = 0.0f;
  uint32_t frame_ = 0;
  // Indices written to each material's list (the lists are sized ahead),
  // and the walk's views of the layout's arrays (read through the layout,
  // every store would make the compiler load the vector's pointers again).
  size_t indexCounts_[kMaxTextMaterials] = {};
  size_t indexCapacity_[kMaxTextMaterials] = {};
  uint16_t* indices_[kMaxTextMaterials] = {};
  TextGlyphVertex* vertices_ = nullptr;
  Vector2* cursors_ = nullptr;
  bool dynamic_ = false;
  bool snap_ = false;
  bool wrap_ = false;
  int32_t length_ = 0;
};

void LayoutBuilder::Build() {
  TextLayout& L = layout_;
  dynamic_ = font_.IsDynamic();
  snap_ = L.snapToPixels;
  // An infinite or NaN wrap width wraps nothing.
  wrap_ = L.wrapWidth != 0.0f && std::isfinite(L.wrapWidth);
  ascent_ = Finite(font_.ascent, 0.0f);
  length_ = std::min(static_cast<int32_t>(L.text.size()), kMaxLaidOutCharacters);
  const uint16_t* text = L.text.data();
  if (L.markupEnabled) ParseRichText(text, length_, tags_);

  // The largest size and the materials the tags use.
  int32_t largest = L.fontSize != 0 ? L.fontSize : font_.fontSize;
  int32_t materials = 1;
  bool materialReported = false;
  for (TextFormatRun& tag : tags_) {
    if ((tag.flags & kMarkupClosing) != 0) continue;
    if ((tag.flags & kMarkupSize) != 0) largest = std::max(largest, tag.size != 0 ? tag.size : font_.fontSize);
    if ((tag.flags & kMarkupMaterial) != 0) {
      if (tag.material < 0 || tag.material >= kMaxTextMaterials) {
        if (!materialReported) {
          materialReported = true;
          ReportErrorString(FormatString("Text markup names material %d; a text has at most %d materials, so 0 is "
                                         "used",
                                         tag.material, kMaxTextMaterials),
                            0, __FILE__, __LINE__, kReportWarning, font_.GetInstanceId());
        }
        tag.material = 0;
      }
      materials = std::max(materials, tag.material + 1);
    }
  }
  // Sizes reach FreeType clamped (the font warns); the layout measures with
  // what is rendered.
  if (dynamic_) largest = std::clamp(largest, 0, kMaxGlyphPixelSize);
  L.materialCount = materials;
  largest_ = largest;
  frame_ = CurrentFontFrame();

  // The font renders what the text needs before the glyphs are placed. A
  // warm font holds them all: the walk itself finds and stamps them, and
  // the font is asked (and the text walked again) only when one is missing.
  if (Walk() && dynamic_) {
    font_.EnsureGlyphs(text, length_, L.fontSize, static_cast<uint32_t>(L.fontStyle), tags_);
    Walk();
  }
}

bool LayoutBuilder::Walk() {
  TextLayout& L = layout_;
  const uint16_t* text = L.text.data();
  const int32_t largest = largest_;
  stack_ = TextFormatStack(static_cast<uint32_t>(L.fontStyle), L.fontSize);
  nextTag_ = 0;
  top_ = &stack_.Top();
  kerning_ = !font_.kerningPairs.empty();
  std::fill(std::begin(indexCounts_), std::end(indexCounts_), size_t{0});
  RenewMemo();
  WalkState s;
  if (dynamic_ && font_.fontSize != 0) {
    s.firstLineOffset =
        Snap((static_cast<float>(largest) / static_cast<float>(font_.fontSize) - 1.0f) * ascent_, snap_);
  }
  s.penY = s.firstLineOffset;
  s.lineHeight = Snap(Finite(font_.GetLineSpacing(largest) * Finite(L.lineSpacing, 1.0f), 0.0f), snap_);
  L.lineHeight = s.lineHeight;

  L.vertices.clear();
  L.vertices.resize(static_cast<size_t>(length_ + 1) * 4);
  // Every character adds at most one quad to one material's list: the lists
  // of the materials the tags name are sized for all of them ahead.
  for (int32_t m = 0; m < kMaxTextMaterials; ++m) {
    std::vector<uint16_t>& list = L.materialIndices[m];
    list.clear();
    if (m < L.materialCount) list.resize(static_cast<size_t>(length_ + 1) * 6);
    indices_[m] = list.data();
    indexCapacity_[m] = list.size();
  }
  L.cursorPositions.assign(static_cast<size_t>(length_ + 1), Vector2(0.0f, 0.0f));
  vertices_ = L.vertices.data();
  cursors_ = L.cursorPositions.data();

  constexpr int32_t kNoTag = std::numeric_limits<int32_t>::max();
  int32_t nextTagStart = tags_.empty() ? kNoTag : tags_[0].start;
  for (int32_t c = 0; c <= length_; ++c) {
    bool skipped = false;
    while (nextTagStart <= c) {
      const TextFormatRun& tag = tags_[nextTag_++];
      nextTagStart = nextTag_ < tags_.size() ? tags_[nextTag_].start : kNoTag;
      stack_.Apply(tag);
      top_ = &stack_.Top();
      // The size and style may have changed.
      RenewMemo();
      const int32_t end = std::min(tag.start + tag.length, length_);
      for (int32_t k = std::max(tag.start, c); k < end; ++k) {
        cursors_[k] = Vector2(s.penX, s.penY - s.firstLineOffset);
        DegenerateQuad(s, k);
      }
      if ((tag.flags & (kMarkupBox | kMarkupClosing)) == kMarkupBox && end > tag.start) Box(s, end - 1, tag);
      if (end > c) {
        c = end;
        skipped = true;
      }
    }
    if (skipped && c > length_) break;
    cursors_[c] = Vector2(s.penX, s.penY - s.firstLineOffset);
    if (c == length_) {
      LineFeed(s, c);
      break;
    }
    const uint16_t ch = text[c];
    if (ch == 9) {
      Tab(s, c);
    } else if (ch == 10) {
      LineFeed(s, c);
    } else if (ch == 32) {
      Space(s, c);
    } else {
      Glyph(s, c, ch);
    }
  }

  for (int32_t m = 0; m < kMaxTextMaterials; ++m) L.materialIndices[m].resize(indexCounts_[m]);

  const float width = Snap(s.widest, snap_);
  float x = 0.0f;
  if (L.alignment == 1) x = -Snap(width * 0.5f, snap_);
  if (L.alignment == 2) x = -width;
  L.rect = Rect(x, s.firstLineOffset, width, s.penY - s.firstLineOffset);
  return s.missing;
}

inline void LayoutBuilder::Glyph(WalkState& s, int32_t c, uint16_t ch) {
  const TextFormatState& format = *top_;
  Rect r, uv;
  bool rotated = false;
  float advance = 0.0f;
  SnappedMetrics(s, ch, r, uv, rotated, advance);
  if (kerning_ && s.previous >= 0) {
    float amount = Finite(FindKerningAmount(font_, static_cast<uint32_t>(s.previous), ch), 0.0f);
    if (layout_.fontSize != 0 && font_.fontSize != 0) {
      amount = amount * static_cast<float>(layout_.fontSize) / static_cast<float>(font_.fontSize);
    }
    s.penX += Snap(amount, snap_);
  }
  {
    // The quad's stores touch nothing else the walk reads (its colour bytes
    // would otherwise make every member be loaded again after them); the
    // block ends before the line break moves quads through other pointers.
    TextGlyphVertex* __restrict q = vertices_ + static_cast<size_t>(c) * 4;
    const float left = s.penX + r.x, right = s.penX + r.x + r.width;
    const float top = s.penY - r.y, bottom = s.penY - r.y - r.height;
    q[0] = TextGlyphVertex{left, top, s.penZ, format.tint, uv.x, uv.y + uv.height};
    q[1] = TextGlyphVertex{right, top, s.penZ, format.tint, uv.x + uv.width, uv.y + uv.height};
    q[2] = TextGlyphVertex{right, bottom, s.penZ, format.tint, uv.x + uv.width, uv.y};
    q[3] = TextGlyphVertex{left, bottom, s.penZ, format.tint, uv.x, uv.y};
    if (rotated) {
      std::swap(q[0].u, q[2].u);
      std::swap(q[0].v, q[2].v);
    }
  }
  AppendIndices(c, format.material);

  if (wrap_ && layout_.wrapWidth < s.penX + advance) {
    if (s.wordStart == s.lineStart) {
      // One word fills the line: it breaks here.
      s.wordStart = c;
      s.wordWidth = 0.0f;
      s.wordStartX = s.penX;
      s.endOfLineX = s.penX;
    }
    AlignLine(s.lineStart, s.wordStart, s.endOfLineX);
    Shift(s.wordStart, c + 1, -s.wordStartX, s.lineHeight);
    s.widest = std::max(s.widest, s.lineWidth);
    s.lineStart = s.wordStart;
    s.penX -= s.wordStartX;
    s.lineWidth = s.wordWidth;
    s.penY += s.lineHeight;
    s.wordStartX = 0.0f;
    s.pendingSpaces = 0.0f;
  }
  s.previous = ch;
  s.wordWidth += advance;
  s.penX += advance;
  s.lineWidth += advance + s.pendingSpaces;
  s.pendingSpaces = 0.0f;
}

inline void LayoutBuilder::Space(WalkState& s, int32_t c) {
  DegenerateQuad(s, c);
  Rect quad, uv;
  bool rotated = false;
  float advance = 0.0f;
  SnappedMetrics(s, 32, quad, uv, rotated, advance);
  if (s.pendingSpaces == 0.0f) s.endOfLineX = s.penX;
  s.wordStart = c + 1;
  s.pendingSpaces += advance;
  s.wordWidth = 0.0f;
  s.wordStartX = s.penX + advance;
  s.penX += advance;
  // Kerning pairs characters that stand side by side, never across a gap.
  s.previous = -1;
}

inline void LayoutBuilder::Tab(WalkState& s, int32_t c) {
  const float tab = layout_.tabSize;
  if (s.pendingSpaces == 0.0f) s.endOfLineX = s.penX;
  s.pendingSpaces = 0.0f;
  // Tab stops need a positive, finite distance: otherwise a tab moves nothing.
  if (tab > 0.0f && std::isfinite(tab)) {
    const float stop = (std::floor(s.penX / tab) + 1.0f) * tab;
    if (wrap_ && layout_.wrapWidth < stop) {
      AlignLine(s.lineStart, c, s.lineWidth);
      s.widest = std::max(s.widest, s.lineWidth);
      s.penY += s.lineHeight;
      s.penX = s.lineWidth = tab;
      s.lineStart = c + 1;
    } else {
      s.penX = s.lineWidth = stop;
    }
  }
  DegenerateQuad(s, c);
  s.wordWidth = 0.0f;
  s.wordStartX = s.penX;
  s.wordStart = c + 1;
  s.previous = -1;
}

inline void LayoutBuilder::LineFeed(WalkState& s, int32_t c) {
  DegenerateQuad(s, c);
  // The line feed's own cursor position ends the line: it moves with it.
  AlignLine(s.lineStart, c + 1, s.lineWidth);
  s.penX = 0.0f;
  s.penY += s.lineHeight;
  s.widest = std::max(s.widest, s.lineWidth);
  s.lineWidth = 0.0f;
  s.pendingSpaces = 0.0f;
  s.wordWidth = 0.0f;
  s.wordStartX = 0.0f;
  s.endOfLineX = 0.0f;
  s.wordStart = s.lineStart = c + 1;
  s.previous = -1;
}

inline void LayoutBuilder::Box(WalkState& s, int32_t c, const TextFormatRun& tag) {
  const TextFormatState& format = *top_;
  float side = ascent_;
  if (dynamic_ && font_.fontSize != 0) {
    const int32_t size = format.fontSize != 0 ? std::clamp(format.fontSize, 0, kMaxGlyphPixelSize) : font_.fontSize;
    side = static_cast<float>(size) / static_cast<float>(font_.fontSize) * ascent_;
  }
  const float top = s.penY + ascent_ - side, bottom = s.penY + ascent_;
  TextGlyphVertex* __restrict q = vertices_ + static_cast<size_t>(c) * 4;
  q[0] = TextGlyphVertex{s.penX, top, s.penZ, format.tint, tag.boxX, tag.boxY + tag.boxHeight};
  q[1] = TextGlyphVertex{s.penX + side, top, s.penZ, format.tint, tag.boxX + tag.boxWidth, tag.boxY + tag.boxHeight};
  q[2] = TextGlyphVertex{s.penX + side, bottom, s.penZ, format.tint, tag.boxX + tag.boxWidth, tag.boxY};
  q[3] = TextGlyphVertex{s.penX, bottom, s.penZ, format.tint, tag.boxX, tag.boxY};
  AppendIndices(c, std::clamp(format.material, 0, kMaxTextMaterials - 1));
  const float advance = Snap(side, snap_);
  s.penX += advance;
  // The box takes room on its line as a glyph does.
  s.wordWidth += advance;
  s.lineWidth += advance + s.pendingSpaces;
  s.pendingSpaces = 0.0f;
}

FontAsset* DefaultFont() {
  TextLayoutCache& cache = Cache();
  if (!cache.defaultLooked) {
    cache.defaultLooked = true;
    cache.defaultFont = dynamic_cast<FontAsset*>(GetBuiltinResources().Find(FontAsset::kClassId, kBuiltinFontName));
  }
  return cache.defaultFont;
}

bool Matches(const TextLayout& L, InstanceId font, const TextLayoutRequest& r, uint32_t alignment,
             const uint16_t* text, int32_t length) {
  if (L.font != font) return false;
  if (r.anchor != kAnyTextAnchor && (L.anchor != r.anchor || L.alignment != alignment)) return false;
  if (L.wrapWidth != r.wrapWidth || L.tabSize != r.tabSize || L.lineSpacing != r.lineSpacing) return false;
  if (L.fontSize != r.fontSize || L.fontStyle != r.fontStyle || L.markupEnabled != r.markupEnabled ||
      L.snapToPixels != r.snapToPixels) {
    return false;
  }
  return L.text.size() == static_cast<size_t>(length) &&
         (length == 0 || std::memcmp(L.text.data(), text, static_cast<size_t>(length) * 2) == 0);
}

uint64_t Mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  return h;
}

uint64_t FloatBits(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, 4);
  return bits;
}

uint64_t CacheKeyOf(InstanceId font, const TextLayoutRequest& r, const uint16_t* text, int32_t length) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (int32_t i = 0; i < length; ++i) h = (h ^ text[i]) * 0x100000001B3ull;
  h = Mix(h, static_cast<uint32_t>(font));
  h = Mix(h, FloatBits(r.wrapWidth) | (FloatBits(r.tabSize) << 32));
  h = Mix(h, FloatBits(r.lineSpacing) | (uint64_t{static_cast<uint32_t>(r.fontSize)} << 32));
  h = Mix(h, static_cast<uint32_t>(r.fontStyle) | (uint64_t{r.markupEnabled} << 32) | (uint64_t{r.snapToPixels} << 33));
  return h;
}

void Unindex(TextLayoutCache& cache, TextLayout* layout) {
  auto [first, last] = cache.index.equal_range(layout->cacheKey);
  for (auto it = first; it != last; ++it) {
    if (it->second == layout) {
      cache.index.erase(it);
      return;
    }
  }
}

}  // namespace

float FindKerningAmount(const FontAsset& font, uint32_t left, uint32_t right) {
  const std::vector<KerningPair>& pairs = font.kerningPairs;
  size_t low = 0, high = pairs.size();
  while (low < high) {
    const size_t mid = low + (high - low) / 2;
    const KerningPair& pair = pairs[mid];
    if (pair.left == left && pair.right == right) return pair.amount;
    if (pair.left < left || (pair.left == left && pair.right < right)) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return 0.0f;
}

void BuildTextLayout(TextLayout& layout, FontAsset& font) {
  LayoutBuilder builder(layout, font);
  builder.Build();
}

Vector2 TextLayout::AnchorOrigin(const Rect& r) const {
  if (anchor > 8) return Vector2(0.0f, 0.0f);
  const float h = rect.height;
  float x = r.x, y = r.y;
  const uint32_t column = anchor % 3, row = anchor / 3;
  if (column == 1) x = r.x + r.width * 0.5f;
  if (column == 2) x = r.x + r.width;
  if (row == 1) y = r.y + (r.height - h) * 0.5f;
  if (row == 2) y = r.y + r.height - h;
  return Vector2(Snap(x, snapToPixels), Snap(y, snapToPixels));
}

Vector2 TextLayout::GetCursorPosition(const Rect& r, int32_t index) const {
  const Vector2 origin = AnchorOrigin(r);
  if (cursorPositions.empty()) return origin;
  const int32_t last = static_cast<int32_t>(cursorPositions.size()) - 1;
  const Vector2& at = cursorPositions[static_cast<size_t>(std::clamp(index, 0, last))];
  return Vector2(origin.x + at.x, origin.y + at.y);
}

int32_t TextLayout::GetIndexAtPosition(const Rect& r, const Vector2& point) const {
  const Vector2 origin = AnchorOrigin(r);
  const Vector2 p(point.x - origin.x, point.y - origin.y);
  if (cursorPositions.size() < 2) return 0;
  // The line step the layout was built with (tag sizes and the spacing
  // multiplier included).
  const float h = lineHeight;
  constexpr float kFar = 1e30f;
  int32_t low = 0, high = static_cast<int32_t>(cursorPositions.size()) - 1;
  while (low < high) {
    const int32_t i = low + (high - low) / 2;
    const Vector2& cell = cursorPositions[static_cast<size_t>(i)];
    if (p.y - h >= cell.y) {
      low = i + 1;
      continue;
    }
    if (cell.y > p.y) {
      high = i;
      continue;
    }
    const Vector2& next = cursorPositions[static_cast<size_t>(i) + 1];
    const float xNext = next.y == cell.y ? next.x : kFar;
    const float xPrev = i > 0 && cursorPositions[static_cast<size_t>(i) - 1].y == cell.y
                            ? cursorPositions[static_cast<size_t>(i) - 1].x
                            : -kFar;
    if (p.x > (cell.x + xNext) * 0.5f) {
      low = i + 1;
    } else if (p.x < (cell.x + xPrev) * 0.5f) {
      high = i;
    } else {
      return i;
    }
  }
  return std::max(high, 0);
}

TextLayout* GetCachedTextLayout(const uint16_t* text, int32_t length, const TextLayoutRequest& request) {
  if (text == nullptr || length < 0) length = 0;
  FontAsset* font = request.font != nullptr ? request.font : DefaultFont();
  if (font == nullptr) return nullptr;
  TextLayoutRequest r = request;
  bool staticAsked = false;
  if (!font->IsDynamic()) {
    staticAsked = r.fontSize != 0 || r.fontStyle != 0;
    r.fontSize = 0;
    r.fontStyle = 0;
  }
  uint32_t alignment = r.alignment;
  if (alignment == 3) alignment = r.anchor <= 8 ? r.anchor % 3 : 0;
  const InstanceId fontId = font->GetInstanceId();
  const int32_t frame = CurrentFrame();
  TextLayoutCache& cache = Cache();
  const uint64_t key = CacheKeyOf(fontId, r, text, length);
  TextLayout* found = nullptr;
  auto [first, last] = cache.index.equal_range(key);
  for (auto it = first; it != last; ++it) {
    TextLayout* candidate = it->second;
    if ((found == nullptr || candidate->serial < found->serial) &&
        Matches(*candidate, fontId, r, alignment, text, length)) {
      found = candidate;
    }
  }
  if (found != nullptr) {
    found->lastUsedFrame = frame;
    return found;
  }
  if (staticAsked) {
    ReportErrorString(FormatString("Font \"%s\": sizes and styles apply to dynamic fonts only; the text is laid out "
                                   "at the font's own",
                                   font->GetName()),
                      0, __FILE__, __LINE__, kReportWarning, fontId);
  }
  auto layout = std::make_unique<TextLayout>();
  layout->wrapWidth = r.wrapWidth;
  layout->anchor = r.anchor == kAnyTextAnchor ? 0 : r.anchor;
  layout->alignment = alignment;
  layout->lineSpacing = r.lineSpacing;
  layout->tabSize = r.tabSize;
  layout->markupEnabled = r.markupEnabled;
  layout->font = fontId;
  layout->fontSize = r.fontSize;
  layout->fontStyle = r.fontStyle;
  layout->snapToPixels = r.snapToPixels;
  layout->text.assign(text, text + length);
  layout->lastUsedFrame = frame;
  BuildTextLayout(*layout, *font);
  // The build may have cleared the cache (an atlas rebuild): file it after.
  layout->cacheKey = key;
  layout->serial = cache.nextSerial++;
  cache.index.emplace(key, layout.get());
  cache.layouts.push_back(std::move(layout));
  return cache.layouts.back().get();
}

void AgeTextLayoutCache() {
  TextLayoutCache& cache = Cache();
  std::vector<std::unique_ptr<TextLayout>>& layouts = cache.layouts;
  const int32_t frame = CurrentFrame();
  // One pass: the kept layouts close up in their order, each moved at most
  // once (thousands of changing labels expire every frame, and erasing each
  // from the middle moved all behind it). An expired layout is destroyed
  // when a kept one takes its slot, or with the tail.
  size_t kept = 0;
  for (size_t i = 0; i < layouts.size(); ++i) {
    if (frame - layouts[i]->lastUsedFrame > kTextLayoutIdleFrames) {
      Unindex(cache, layouts[i].get());
      continue;
    }
    if (kept != i) {
      layouts[kept] = std::move(layouts[i]);
      ++cache.ageingMoves;
    }
    ++kept;
  }
  layouts.erase(layouts.begin() + static_cast<std::ptrdiff_t>(kept), layouts.end());
}

void DestroyCachedTextLayouts() {
  Cache().index.clear();
  Cache().layouts.clear();
}

size_t CachedTextLayoutCount() { return Cache().layouts.size(); }

uint64_t CountTextLayoutAgeingMoves() { return Cache().ageingMoves; }

void InstallTextLayoutHooks() { SetClearTextLayoutCacheHook(&DestroyCachedTextLayouts); }

}  // namespace orrery
