/*
 * Keeps a gradient's colour and alpha keys quantised and sorted, and turns them into colours
 * either one time at a time or as a baked table. The setters quantise their input, sort it by time
 * and finish with the repair rule, which leaves both sequences with at least two keys. Evaluation
 * looks up the colour and alpha segments separately, because the two sequences share the key
 * entries but have their own times and counts. Baking gathers the times of both sequences and
 * evaluates the gradient at each distinct one.
 */
#include "core/math/ColorGradient.h"

#include "core/math/ColorGradientStoredForm.h"

#include <utility>

namespace orrery {

void ColorGradient::Construct() {
  for (int i = 0; i < kColorGradientMaxKeys; ++i) {
    keys[i] = ColorRGBA32();
    colorTimes[i] = 0;
    alphaTimes[i] = 0;
  }
  // White sets all four bytes, so these two entries serve as the colour keys and as the alpha
  // keys.
  keys[0] = ColorRGBA32::White();
  keys[1] = ColorRGBA32::White();
  colorTimes[1] = kGradientTimeScale;
  alphaTimes[1] = kGradientTimeScale;
  colorKeyCount = 2;
  alphaKeyCount = 2;
}

namespace {

int ClampKeyCount(int n) {
  return n < 0 ? 0 : (n > kColorGradientMaxKeys ? kColorGradientMaxKeys : n);
}

// Adjacent-exchange sort by time: on an exchange the walk steps back one
// position, so keys with equal times keep their order.
template <class Exchange>
void SortKeysByTime(uint16_t* times, int n, Exchange exchange) {
  // The callback must move whatever belongs to the times, or keys would part from their times.
  // Times 3, 1, 2 become 1, 3, 2, then 1, 2, 3. Only a strictly greater time causes an exchange,
  // so the loop ends even with duplicates.
  int i = 0;
  while (i + 1 < n) {
    if (times[i] > times[i + 1]) {
      std::swap(times[i], times[i + 1]);
      exchange(i, i + 1);
      if (i > 0) {
        --i;
      }
    } else {
      ++i;
    }
  }
}

// The segment of a key sequence holding time t: keys index - 1 and index,
// with the blend weight 0..256 towards key index. A single key gives
// index 0 and weight 0.
struct GradientSegment {
  int index;
  int weight;
};

// Needs count >= 1, since the first and last times are read before the single-key case is handled.
// Clamping t to those times makes the end keys hold their value outside the key range.
GradientSegment FindSegment(const uint16_t* times, int count, uint32_t t) {
  const uint32_t first = times[0];
  const uint32_t last = times[count - 1];
  if (t < first) {
    t = first;
  }
  if (t > last) {
    t = last;
  }
  if (count < 2) {
    return {0, 0};
  }
  // The first key at or after t ends the segment. With times 0, 100, 100, 200, t = 100 gives index
  // 1 at full weight, while t = 101 blends from index 2, so equal times form a hard step. The last
  // key is the fallback when the times are unsorted and the search finds none.
  int index = count - 1;
  for (int i = 1; i < count; ++i) {
    if (times[i] >= t) {
      index = i;
      break;
    }
  }
  const int64_t t0 = times[index - 1];
  const int64_t t1 = times[index];
  // At least 1, so two keys at the same time cannot cause a division by zero.
  const int64_t span = t1 - t0 > 1 ? t1 - t0 : 1;
  // A 16.16 fraction reduced to 8 bits: t = 32768 between 0 and 65535 gives 32768 after the
  // division and weight 128 after the shift.
  int64_t weight = (((static_cast<int64_t>(t) - t0) << 16) / span) >> 8;
  // Keys stored out of order can put t outside the segment.
  weight = weight < 0 ? 0 : (weight > 256 ? 256 : weight);
  return {index, static_cast<int>(weight)};
}

// Weights 0 and 256 return from and to exactly; between them the result is truncated, so 0 to 255
// at weight 128 gives 127.
inline uint8_t BlendByte(uint8_t from, uint8_t to, int weight) {
  return static_cast<uint8_t>((from * (256 - weight) + to * weight) >> 8);
}

}  // namespace

void ColorGradient::SetColorKeys(const GradientColorKey* colorKeys, int n) {
  // A null array counts as no keys. Entries from n on keep their old contents, so with n = 0 the
  // repair spreads the previous key 0 over the whole range.
  n = colorKeys != nullptr ? ClampKeyCount(n) : 0;
  for (int i = 0; i < n; ++i) {
    keys[i].r = QuantizeColorChannel(colorKeys[i].color.r);
    keys[i].g = QuantizeColorChannel(colorKeys[i].color.g);
    keys[i].b = QuantizeColorChannel(colorKeys[i].color.b);
    colorTimes[i] = QuantizeGradientTime(colorKeys[i].time);
  }
  colorKeyCount = static_cast<uint8_t>(n);
  // Swapping whole entries would also move the a bytes, which follow alphaTimes and not
  // colorTimes.
  SortKeysByTime(colorTimes, n, [this](int a, int b) {
    std::swap(keys[a].r, keys[b].r);
    std::swap(keys[a].g, keys[b].g);
    std::swap(keys[a].b, keys[b].b);
  });
  ApplyRepairRule();
}

void ColorGradient::SetAlphaKeys(const GradientAlphaKey* alphaKeys, int n) {
  n = alphaKeys != nullptr ? ClampKeyCount(n) : 0;
  for (int i = 0; i < n; ++i) {
    keys[i].a = QuantizeColorChannel(alphaKeys[i].alpha);
    alphaTimes[i] = QuantizeGradientTime(alphaKeys[i].time);
  }
  alphaKeyCount = static_cast<uint8_t>(n);
  SortKeysByTime(alphaTimes, n, [this](int a, int b) { std::swap(keys[a].a, keys[b].a); });
  ApplyRepairRule();
}

void ColorGradient::SetKeys(const GradientColorKey* colorKeys, int n, const GradientAlphaKey* alphaKeys, int m) {
  SetColorKeys(colorKeys, n);
  SetAlphaKeys(alphaKeys, m);
}

// Checks both counts, whichever setter called it. A single key loses its own time: it is copied to
// entry 1 and the pair is placed at 0 and 65535.
void ColorGradient::ApplyRepairRule() {
  if (colorKeyCount < 2) {
    colorKeyCount = 2;
    // Only r, g, b: entry 1's a byte belongs to alpha key 1, which a
    // colour repair must not change.
    keys[1].r = keys[0].r;
    keys[1].g = keys[0].g;
    keys[1].b = keys[0].b;
    colorTimes[0] = 0;
    colorTimes[1] = kGradientTimeScale;
  }
  if (alphaKeyCount < 2) {
    alphaKeyCount = 2;
    keys[1].a = keys[0].a;
    alphaTimes[0] = 0;
    alphaTimes[1] = kGradientTimeScale;
  }
}

ColorRGBA32 ColorGradient::Evaluate(float t) const {
  const uint32_t time = QuantizeGradientTime(t);
  // White stands in for a sequence without keys, which unrepaired counts allow.
  ColorRGBA32 result = ColorRGBA32::White();

  const int colorCount = GetColorKeyCount();
  if (colorCount > 0) {
    const GradientSegment segment = FindSegment(colorTimes, colorCount, time);
    if (segment.index == 0) {
      result = keys[0];
    } else {
      const ColorRGBA32& from = keys[segment.index - 1];
      const ColorRGBA32& to = keys[segment.index];
      for (int channel = 0; channel < 4; ++channel) {
        result[channel] = BlendByte(from[channel], to[channel], segment.weight);
      }
    }
  }

  // The colour step also wrote a, blended at the colour keys' times; this replaces it with the
  // value from the alpha keys' own segment.
  const int alphaCount = GetAlphaKeyCount();
  if (alphaCount > 0) {
    const GradientSegment segment = FindSegment(alphaTimes, alphaCount, time);
    result.a = segment.index == 0 ? keys[0].a
                                  : BlendByte(keys[segment.index - 1].a, keys[segment.index].a, segment.weight);
  }
  return result;
}

void ColorGradient::Bake(BakedColorGradient& out) const {
  for (int i = 0; i < BakedColorGradient::kMaxTimes; ++i) {
    out.colors[i] = ColorRGBA32();
    out.times[i] = 0;
    out.reciprocals[i] = 0;
  }

  // Eight times from each sequence at most, which exactly fills the kMaxTimes entries.
  int count = 0;
  const int colorCount = GetColorKeyCount();
  const int alphaCount = GetAlphaKeyCount();
  for (int i = 0; i < colorCount; ++i) {
    out.times[count++] = colorTimes[i];
  }
  for (int i = 0; i < alphaCount; ++i) {
    out.times[count++] = alphaTimes[i];
  }

  // Remove duplicates: a later equal entry is exchanged with the last one
  // and dropped; the same position is examined again.
  for (int p = 0; p < count; ++p) {
    int q = p + 1;
    while (q < count) {
      if (out.times[q] == out.times[p]) {
        std::swap(out.times[q], out.times[count - 1]);
        --count;
      } else {
        ++q;
      }
    }
  }

  // Sorting has to follow the removal, because dropping duplicates by exchange disturbs the order.
  int i = 0;
  while (i + 1 < count) {
    if (out.times[i] > out.times[i + 1]) {
      std::swap(out.times[i], out.times[i + 1]);
      if (i > 0) {
        --i;
      }
    } else {
      ++i;
    }
  }

  for (int k = 0; k < count; ++k) {
    // Dividing by 65535 and quantising again inside Evaluate returns the same 16-bit time, so each
    // entry is evaluated exactly at its key time.
    out.colors[k] = Evaluate(static_cast<float>(out.times[k]) / static_cast<float>(kGradientTimeScale));
  }
  out.count = count;
  for (int k = 1; k < count; ++k) {
    const uint32_t span = out.times[k] - out.times[k - 1];
    // The + 1 makes up for the truncated division, so span times reciprocal never falls short of
    // 2^24: for span 65535 the entry is 256 + 1 = 257, and the product is 16842495 against
    // 16777216.
    out.reciprocals[k] = 0x1000000u / (span > 1 ? span : 1) + 1;
  }
}

uint32_t ColorGradient::RepairStoredCounts() { return RepairStoredColorGradient(*this); }

}  // namespace orrery
