#include "render/TextureAtlasLayout.h"

#include <algorithm>
#include <cmath>
#include <numeric>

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
// small for a block.
bool TakesWhole(const FreeRect& r, float w, float h, float pad, bool alignTo4) {
  const float dw = r.width - w;
  const float dh = r.height - h;
  return (dw <= 2.0f * pad && dh <= 2.0f * pad) ||
         (alignTo4 && dw < kAlignLeftoverThreshold && dh < kAlignLeftoverThreshold);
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
// before child 1) meets them, as a singly linked list in one pool: an
// insert takes the first leaf that holds it, as the walk would, but looks
// at free leaves only (not at every node on the way down, nor at taken
// leaves), and a cut puts the two parts where the leaf was, which is
// where the walk meets them. The pool is kept from one atlas size to the
// next, so packing allocates nothing per input.
class FreeLeafList {
 public:
  void Reset(float width, float height, size_t inputs) {
    leaves_.clear();
    // Every input cuts at most twice in the common case; the pool grows on
    // its own when it cuts more.
    leaves_.reserve(2 * inputs + 1);
    leaves_.push_back(Leaf{FreeRect{0.0f, 0.0f, width, height}, kEnd});
    head_ = 0;
  }

  // Places (w x h) in the first free leaf that holds it, cutting it as
  // `AtlasNode::Insert` does; false when none holds it, or when the part
  // a cut keeps for the input cannot hold it after all.
  bool Place(float w, float h, float pad, bool alignTo4, float& x, float& y) {
    uint32_t* link = &head_;
    while (*link != kEnd && !Holds(leaves_[*link].rect, w, h, pad)) link = &leaves_[*link].next;
    if (*link == kEnd) return false;
    for (;;) {
      const uint32_t at = *link;
      const FreeRect leaf = leaves_[at].rect;
      if (TakesWhole(leaf, w, h, pad, alignTo4)) {
        x = leaf.x;
        y = leaf.y;
        *link = leaves_[at].next;
        return true;
      }
      FreeRect first;
      FreeRect second;
      Cut(leaf, w, h, pad, alignTo4, first, second);
      // The leaf's slot becomes the first part, the second follows it.
      const auto secondAt = static_cast<uint32_t>(leaves_.size());
      leaves_.push_back(Leaf{second, leaves_[at].next});
      leaves_[at] = Leaf{first, secondAt};
      if (!Holds(first, w, h, pad)) return false;
    }
  }

 private:
  static constexpr uint32_t kEnd = 0xffffffffu;
  struct Leaf {
    FreeRect rect;
    uint32_t next = kEnd;
  };
  std::vector<Leaf> leaves_;
  uint32_t head_ = kEnd;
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

  // Largest area first; equal areas keep their input order.
  std::vector<size_t> order(count);
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return int64_t{widths[a]} * heights[a] > int64_t{widths[b]} * heights[b];
  });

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
