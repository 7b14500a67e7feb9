#include "render/TextureAtlasLayout.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <limits>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace orrery {

namespace {

int32_t NextPowerOfTwo(int64_t value) {
  int64_t result = 1;
  while (result < value && result < (int64_t{1} << 30)) result <<= 1;
  return static_cast<int32_t>(result);
}

int32_t CutSize(float size, bool alignTo4) {
  int32_t s = static_cast<int32_t>(size);
  if (alignTo4) s = (s + 3) & ~3;
  return s;
}

// A free rectangle: a leaf of the tree nothing has taken yet.
struct FreeRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

// Whether (w x h) with `pad` kept free fits in the rectangle.
bool Holds(const FreeRect& r, float w, float h, float pad) { return !(r.width - pad < w || r.height - pad < h); }

// Whether a rectangle that holds (w x h) is taken whole: what is left over
// is no more than the padding on both sides, or, with aligned cuts, too
// small for a block, or the cut would keep the whole rectangle for the
// input. The last happens only with aligned cuts (a size of 5 rounds up to
// 8 in a leaf 8 wide, or a padding of 1 makes 4 + 1 round up to 8) and
// would otherwise cut the same rectangle again and again without end.
bool TakesWhole(const FreeRect& r, float w, float h, float pad, bool alignTo4) {
  const float dw = r.width - w;
  const float dh = r.height - h;
  if ((dw <= 2.0f * pad && dh <= 2.0f * pad) ||
      (alignTo4 && dw < kAlignLeftoverThreshold && dh < kAlignLeftoverThreshold)) {
    return true;
  }
  return dw > dh ? static_cast<float>(CutSize(w + pad, alignTo4)) >= r.width
                 : static_cast<float>(CutSize(h + pad, alignTo4)) >= r.height;
}

// Cuts a rectangle across its larger leftover: `first` just holds the
// input along that side, `second` is the rest.
void Cut(const FreeRect& r, float w, float h, float pad, bool alignTo4, FreeRect& first, FreeRect& second) {
  if (r.width - w > r.height - h) {
    const float s = static_cast<float>(CutSize(w + pad, alignTo4));
    first = FreeRect{r.x, r.y, s, r.height};
    second = FreeRect{r.x + s, r.y, r.width - s, r.height};
  } else {
    const float s = static_cast<float>(CutSize(h + pad, alignTo4));
    first = FreeRect{r.x, r.y, r.width, s};
    second = FreeRect{r.x, r.y + s, r.width, r.height - s};
  }
}

// The free leaves of one tree, in the order its depth-first walk (child 0
// before child 1) meets them: an insert takes the first leaf that holds
// it, as the walk would, but looks at free leaves only (not at every node
// on the way down, nor at taken leaves), and a cut puts its two parts
// where the leaf was, which is where the walk meets them.
//
// The leaves lie in runs of at most kRunLeaves, each with the widest and
// the tallest leaf it holds (at least), so that an insert skips runs where
// nothing can fit; within a run the sizes lie in arrays of their own and
// are tested four at a time. Runs and their order are kept from one atlas
// size to the next, so packing allocates nothing per input once the first
// size has been tried.
class FreeLeafList {
 public:
  void Reset(float width, float height, size_t inputs) {
    runs_.clear();
    order_.clear();
    // A run fills to kRunLeaves and splits in two; every input adds at most
    // one free leaf in the common case.
    const size_t runs = inputs / (kRunLeaves / 2) + 2;
    runs_.reserve(runs);
    order_.reserve(runs);
    runs_.emplace_back();
    runs_[0].Put(0, FreeRect{0.0f, 0.0f, width, height});
    runs_[0].count = 1;
    runs_[0].FitRoom();
    order_.push_back(0);
  }

  // Places (w x h) in the first free leaf that holds it, cutting it as
  // `AtlasNode::Insert` does; false when none holds it, or when the part
  // a cut keeps for the input cannot hold it after all.
  bool Place(float w, float h, float pad, bool alignTo4, float& x, float& y) {
    size_t at = 0;
    uint32_t leaf = 0;
    if (!Find(w, h, pad, at, leaf)) return false;
    bool placed = false;
    for (;;) {
      Run* run = &runs_[order_[at]];
      const FreeRect rect = run->Get(leaf);
      if (TakesWhole(rect, w, h, pad, alignTo4)) {
        x = rect.x;
        y = rect.y;
        run->Remove(leaf);
        placed = true;
        break;
      }
      FreeRect first;
      FreeRect second;
      Cut(rect, w, h, pad, alignTo4, first, second);
      if (run->count == kRunLeaves) {
        SplitRun(at);
        if (leaf >= kRunLeaves / 2) {
          ++at;
          leaf -= kRunLeaves / 2;
        }
        run = &runs_[order_[at]];
      }
      // The leaf becomes the first part, the second follows it.
      run->Put(leaf, first);
      run->InsertAfter(leaf, second);
      if (!Holds(first, w, h, pad)) break;
    }
    runs_[order_[at]].FitRoom();
    return placed;
  }

 private:
  // A multiple of 4.
  static constexpr uint32_t kRunLeaves = 32;

  static constexpr float kNoRoom = -std::numeric_limits<float>::infinity();

  struct Run {
    // Slots from count on have no room, so that they never hold anything
    // and the sizes can be tested four at a time up to the end.
    Run() {
      std::fill(std::begin(widths), std::end(widths), kNoRoom);
      std::fill(std::begin(heights), std::end(heights), kNoRoom);
    }

    float xs[kRunLeaves] = {};
    float ys[kRunLeaves] = {};
    float widths[kRunLeaves];
    float heights[kRunLeaves];
    uint32_t count = 0;
    // At least the widest and the tallest leaf (possibly two leaves).
    float roomWidth = 0.0f;
    float roomHeight = 0.0f;

    FreeRect Get(uint32_t i) const { return FreeRect{xs[i], ys[i], widths[i], heights[i]}; }
    void Put(uint32_t i, const FreeRect& r) {
      xs[i] = r.x;
      ys[i] = r.y;
      widths[i] = r.width;
      heights[i] = r.height;
    }
    void Remove(uint32_t i) {
      for (float* a : {xs, ys, widths, heights}) std::copy(a + i + 1, a + count, a + i);
      --count;
      widths[count] = kNoRoom;
      heights[count] = kNoRoom;
    }
    // Room for one more is the caller's to make.
    void InsertAfter(uint32_t i, const FreeRect& r) {
      for (float* a : {xs, ys, widths, heights}) std::copy_backward(a + i + 1, a + count, a + count + 1);
      Put(i + 1, r);
      ++count;
    }
    void FitRoom() {
      roomWidth = kNoRoom;
      roomHeight = roomWidth;
      for (uint32_t i = 0; i < count; ++i) {
        roomWidth = std::max(roomWidth, widths[i]);
        roomHeight = std::max(roomHeight, heights[i]);
      }
    }
    // The first leaf that holds (w x h), or count.
    uint32_t FirstHolding(float w, float h, float pad) const {
#if defined(__SSE2__)
      // The same test as Holds: not (width - pad < w), not (height - pad < h).
      const __m128 vw = _mm_set1_ps(w);
      const __m128 vh = _mm_set1_ps(h);
      const __m128 vpad = _mm_set1_ps(pad);
      for (uint32_t i = 0; i < count; i += 4) {
        const __m128 wide = _mm_cmpnlt_ps(_mm_sub_ps(_mm_loadu_ps(widths + i), vpad), vw);
        const __m128 tall = _mm_cmpnlt_ps(_mm_sub_ps(_mm_loadu_ps(heights + i), vpad), vh);
        const int hits = _mm_movemask_ps(_mm_and_ps(wide, tall));
        if (hits != 0) return i + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(hits)));
      }
#else
      for (uint32_t i = 0; i < count; ++i) {
        if (Holds(Get(i), w, h, pad)) return i;
      }
#endif
      return count;
    }
  };

  // The first leaf (run `at` in order, `leaf` in it) that holds (w x h).
  bool Find(float w, float h, float pad, size_t& at, uint32_t& leaf) const {
    for (at = 0; at < order_.size(); ++at) {
      const Run& run = runs_[order_[at]];
      if (!Holds(FreeRect{0.0f, 0.0f, run.roomWidth, run.roomHeight}, w, h, pad)) continue;
      leaf = run.FirstHolding(w, h, pad);
      if (leaf < run.count) return true;
    }
    return false;
  }

  // Moves the upper half of the full run `at` into a new run just after it.
  void SplitRun(size_t at) {
    const auto made = static_cast<uint32_t>(runs_.size());
    runs_.emplace_back();
    Run& full = runs_[order_[at]];
    Run& upper = runs_[made];
    for (uint32_t i = kRunLeaves / 2; i < kRunLeaves; ++i) {
      upper.Put(i - kRunLeaves / 2, full.Get(i));
      full.widths[i] = kNoRoom;
      full.heights[i] = kNoRoom;
    }
    upper.count = kRunLeaves / 2;
    full.count = kRunLeaves / 2;
    full.FitRoom();
    upper.FitRoom();
    order_.insert(order_.begin() + static_cast<std::ptrdiff_t>(at) + 1, made);
  }

  std::vector<Run> runs_;
  // Indices into runs_ in walk order.
  std::vector<uint32_t> order_;
};

}  // namespace

AtlasNode* AtlasNode::Insert(float w, float h, float pad, bool alignTo4) {
  // Depth first, child 0 before child 1, without recursion: the tree grows
  // with every input a script passes.
  std::vector<AtlasNode*> pending{this};
  while (!pending.empty()) {
    AtlasNode* node = pending.back();
    pending.pop_back();
    if (node->child[0] != nullptr) {
      pending.push_back(node->child[1]);
      pending.push_back(node->child[0]);
      continue;
    }
    const FreeRect leaf{node->x, node->y, node->width, node->height};
    if (node->used != 0 || !Holds(leaf, w, h, pad)) continue;
    if (TakesWhole(leaf, w, h, pad, alignTo4)) {
      node->used = 1;
      return node;
    }
    FreeRect a;
    FreeRect b;
    Cut(leaf, w, h, pad, alignTo4, a, b);
    auto* first = new AtlasNode{{nullptr, nullptr}, a.x, a.y, a.width, a.height, 0};
    auto* second = new AtlasNode{{nullptr, nullptr}, b.x, b.y, b.width, b.height, 0};
    node->child[0] = first;
    node->child[1] = second;
    // The insert goes on in the first part only.
    pending.clear();
    pending.push_back(first);
  }
  return nullptr;
}

void AtlasNode::FreeTree() {
  std::vector<AtlasNode*> pending;
  for (AtlasNode*& c : child) {
    if (c != nullptr) pending.push_back(c);
    c = nullptr;
  }
  while (!pending.empty()) {
    AtlasNode* node = pending.back();
    pending.pop_back();
    for (AtlasNode* c : node->child) {
      if (c != nullptr) pending.push_back(c);
    }
    delete node;
  }
}

bool LayoutAtlas(const std::vector<AtlasInput>& inputs, int32_t maxSize, int32_t padding, AtlasLayout& out) {
  out = AtlasLayout{};
  maxSize = std::max(maxSize, kAtlasMinimumMaxSize);
  padding = std::max(padding, 0);
  const size_t count = inputs.size();
  std::vector<int32_t> widths(count);
  std::vector<int32_t> heights(count);
  int32_t mode = kAtlasBlock4Bit;
  bool anyReadable = false;
  bool anyUnreadable = false;
  for (size_t i = 0; i < count; ++i) {
    int32_t w = inputs[i].width;
    int32_t h = inputs[i].height;
    if (w < 1 || h < 1) return false;
    while ((w > maxSize && w >= kAtlasMinimumScaledSide) || (h > maxSize && h >= kAtlasMinimumScaledSide)) {
      if (w > maxSize && w >= kAtlasMinimumScaledSide) w /= 2;
      if (h > maxSize && h >= kAtlasMinimumScaledSide) h /= 2;
      out.scaled = true;
    }
    widths[i] = w;
    heights[i] = h;
    if (inputs[i].blockFormat == 0) {
      mode = kAtlasUncompressed;
    } else if (inputs[i].blockFormat == 2 && mode == kAtlasBlock4Bit) {
      mode = kAtlasBlock8Bit;
    }
    (inputs[i].readable ? anyReadable : anyUnreadable) = true;
  }
  if (out.scaled || (anyReadable && anyUnreadable) || count == 0) mode = kAtlasUncompressed;

  // Largest area first; equal areas keep their input order (the index
  // breaks ties, which makes a plain sort as stable as a stable one).
  struct ByArea {
    int64_t area;
    size_t index;
  };
  std::vector<ByArea> byArea(count);
  for (size_t i = 0; i < count; ++i) byArea[i] = ByArea{int64_t{widths[i]} * heights[i], i};
  std::sort(byArea.begin(), byArea.end(), [](const ByArea& a, const ByArea& b) {
    return a.area != b.area ? a.area > b.area : a.index < b.index;
  });
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = byArea[i].index;

  int64_t area = 0;
  for (size_t i = 0; i < count; ++i) area += int64_t{widths[i]} * heights[i];
  int32_t width = std::min(maxSize, NextPowerOfTwo(static_cast<int64_t>(std::sqrt(static_cast<double>(area)))));
  int32_t height = std::min(maxSize, NextPowerOfTwo((area + width - 1) / width));

  // The tree of `AtlasNode::Insert`, kept as its free leaves: the same
  // places, without a walk over every node per input.
  FreeLeafList tree;
  std::vector<float> placedX(count, 0.0f);
  std::vector<float> placedY(count, 0.0f);
  int32_t attempts = 0;
  for (;;) {
    tree.Reset(static_cast<float>(width), static_cast<float>(height), count);
    bool failed = false;
    for (size_t index : order) {
      if (!tree.Place(static_cast<float>(widths[index]), static_cast<float>(heights[index]),
                      static_cast<float>(padding), mode != kAtlasUncompressed, placedX[index], placedY[index])) {
        failed = true;
        break;
      }
    }
    if (!failed) break;
    if (width < maxSize) {
      if (height >= maxSize || width < height) {
        width *= 2;
      } else {
        height *= 2;
      }
    } else if (height < maxSize) {
      height *= 2;
    } else {
      for (size_t i = 0; i < count; ++i) {
        if (widths[i] >= kAtlasMinimumScaledSide && heights[i] >= kAtlasMinimumScaledSide) {
          widths[i] = widths[i] * 3 / 4;
          heights[i] = heights[i] * 3 / 4;
        }
      }
      out.scaled = true;
      mode = kAtlasUncompressed;
      if (++attempts >= kAtlasMaxShrinkRounds) return false;
    }
  }

  out.width = width;
  out.height = height;
  out.compressedMode = mode;
  out.placements.resize(count);
  const float fw = static_cast<float>(width);
  const float fh = static_cast<float>(height);
  for (size_t i = 0; i < count; ++i) {
    AtlasPlacement& p = out.placements[i];
    p.x = static_cast<int32_t>(placedX[i]);
    p.y = static_cast<int32_t>(placedY[i]);
    p.width = widths[i];
    p.height = heights[i];
    const float x = placedX[i] / fw;
    const float y = placedY[i] / fh;
    p.rect = Rect(x, y, (placedX[i] + static_cast<float>(widths[i])) / fw - x,
                  (placedY[i] + static_cast<float>(heights[i])) / fh - y);
  }
  return true;
}

}  // namespace orrery
