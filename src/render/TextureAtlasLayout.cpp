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
    if (node->used != 0 || node->width - pad < w || node->height - pad < h) continue;
    const float dw = node->width - w;
    const float dh = node->height - h;
    if ((dw <= 2.0f * pad && dh <= 2.0f * pad) ||
        (alignTo4 && dw < kAlignLeftoverThreshold && dh < kAlignLeftoverThreshold)) {
      node->used = 1;
      return node;
    }
    auto* first = new AtlasNode;
    auto* second = new AtlasNode;
    if (dw > dh) {
      const float s = static_cast<float>(CutSize(w + pad, alignTo4));
      *first = AtlasNode{{nullptr, nullptr}, node->x, node->y, s, node->height, 0};
      *second = AtlasNode{{nullptr, nullptr}, node->x + s, node->y, node->width - s, node->height, 0};
    } else {
      const float s = static_cast<float>(CutSize(h + pad, alignTo4));
      *first = AtlasNode{{nullptr, nullptr}, node->x, node->y, node->width, s, 0};
      *second = AtlasNode{{nullptr, nullptr}, node->x, node->y + s, node->width, node->height - s, 0};
    }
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

  AtlasNode root;
  std::vector<AtlasNode*> nodes(count, nullptr);
  int32_t attempts = 0;
  for (;;) {
    root.FreeTree();
    root = AtlasNode{{nullptr, nullptr}, 0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height), 0};
    bool failed = false;
    for (size_t index : order) {
      nodes[index] = root.Insert(static_cast<float>(widths[index]), static_cast<float>(heights[index]),
                                 static_cast<float>(padding), mode != kAtlasUncompressed);
      if (nodes[index] == nullptr) {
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
      if (++attempts >= kAtlasMaxShrinkRounds) {
        root.FreeTree();
        return false;
      }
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
    p.x = static_cast<int32_t>(nodes[i]->x);
    p.y = static_cast<int32_t>(nodes[i]->y);
    p.width = widths[i];
    p.height = heights[i];
    const float x = nodes[i]->x / fw;
    const float y = nodes[i]->y / fh;
    p.rect = Rect(x, y, (nodes[i]->x + static_cast<float>(widths[i])) / fw - x,
                  (nodes[i]->y + static_cast<float>(heights[i])) / fh - y);
  }
  root.FreeTree();
  return true;
}

}  // namespace orrery
