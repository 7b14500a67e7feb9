// Colour over a normalised time: up to eight colour keys and up to eight
// alpha keys, each at a time in [0, 1] kept as a 16-bit fraction (0..65535).
// Colour and alpha keys are independent sequences sharing the `keys`
// storage: colour key i uses r, g, b of entry i, alpha key i uses a.
#pragma once

#include <cstdint>

#include <cstring>

#include "core/archive/ArchiveFlags.h"
#include "core/archive/StoredNames.h"
#include "core/math/Color.h"

namespace orrery {

inline constexpr int kColorGradientMaxKeys = 8;
inline constexpr uint16_t kGradientTimeScale = 65535;

// t clamped to [0, 1], times 65535, plus 0.5, truncated.
inline constexpr uint16_t QuantizeGradientTime(float t) {
  return static_cast<uint16_t>(QuantizeUnitFloat(t, static_cast<float>(kGradientTimeScale)));
}

struct GradientColorKey {
  ColorRGBA color;  // alpha ignored
  float time = 0.0f;
};

struct GradientAlphaKey {
  float alpha = 1.0f;
  float time = 0.0f;
};

// The lookup form written by ColorGradient::Bake: the gradient's colour at
// each distinct key time, with 24-bit fixed-point reciprocals of the spans
// for fast interpolation between neighbours.
struct BakedColorGradient {
  static constexpr int kMaxTimes = 2 * kColorGradientMaxKeys;

  ColorRGBA32 colors[kMaxTimes];
  uint32_t times[kMaxTimes];        // ascending, 0..65535
  uint32_t reciprocals[kMaxTimes];  // entry k (1 <= k < count): 0x1000000 / (times[k] - times[k-1]) + 1
  int32_t count;                    // distinct times, 1..16
};

// The stored form of one colour key: a version-2 record holding one 32-bit
// word whose bytes are r, g, b, a in stored order, in either byte order of
// the file (a byte-swapped read undoes the swap of the word).
struct StoredColorKey {
  static constexpr const char* kStoredTypeName = kColorRGBA32TypeName;
  static constexpr int32_t kVersion = 2;
  ColorRGBA32* key;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.SetVersion(kVersion);
    uint32_t word = 0;
    std::memcpy(&word, static_cast<const void*>(key), sizeof(word));
    transfer.Transfer(word, "rgba", kMetaPlain);
    if constexpr (TransferFunction::kIsReading) {
      bool swapped = TransferFunction::kIsSwapped;
      if constexpr (TransferFunction::kIsNamedReading) swapped = (transfer.GetFlags() & kArchiveSwapped) != 0;
      if (swapped) word = __builtin_bswap32(word);
      std::memcpy(static_cast<void*>(key), &word, sizeof(word));
    }
  }
};
static_assert(sizeof(ColorRGBA32) == 4, "a colour key is one stored word");

// The names of the 26 stored fields in stored order: 8 colour keys, 8 colour
// times, 8 alpha times, the two counts.
inline constexpr const char* kColorGradientFieldNames[] = {
    "key0",       "key1",       "key2",       "key3",       "key4",       "key5",       "key6",
    "key7",       "colorTime0", "colorTime1", "colorTime2", "colorTime3", "colorTime4", "colorTime5",
    "colorTime6", "colorTime7", "alphaTime0", "alphaTime1", "alphaTime2", "alphaTime3", "alphaTime4",
    "alphaTime5", "alphaTime6", "alphaTime7", "colorKeyCount", "alphaKeyCount"};

struct ColorGradient {
  static constexpr const char* kStoredTypeName = "ColorGradient";

  ColorRGBA32 keys[kColorGradientMaxKeys];
  uint16_t colorTimes[kColorGradientMaxKeys];
  uint16_t alphaTimes[kColorGradientMaxKeys];
  uint8_t colorKeyCount;
  uint8_t alphaKeyCount;

  ColorGradient() { Construct(); }

  // Two opaque white colour keys and two opaque alpha keys at times 0 and
  // 65535; the other entries zero.
  void Construct();

  // Sets the first min(n, 8) colour keys (r, g, b and time; the a bytes are
  // left alone), sorts them by time and repairs fewer than two keys.
  void SetColorKeys(const GradientColorKey* colorKeys, int n);
  // Sets the first min(n, 8) alpha keys (a bytes and times), sorts, repairs.
  void SetAlphaKeys(const GradientAlphaKey* alphaKeys, int n);
  void SetKeys(const GradientColorKey* colorKeys, int n, const GradientAlphaKey* alphaKeys, int m);

  // Raises a key count below 2 to 2, making the one key constant over the
  // whole range. Runs after every setter and every read.
  void ApplyRepairRule();

  // The colour at time t (quantised to 16 bits). Safe on unrepaired data:
  // counts above 8 are read as 8.
  ColorRGBA32 Evaluate(float t) const;

  void Bake(BakedColorGradient& out) const;

  // Every archive kind: 8 colour keys, 8 colour times, 8 alpha times and the
  // two counts (26 fields, each with meta flags 1), then the 4-byte
  // alignment (68 bytes in a binary stream). Reads finish with the repair of
  // stored counts: above 8 is clamped to 8 (stored data is never trusted),
  // below 2 is raised by the repair rule.
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    (void)TransferReporting(transfer);
  }

  // Transfer, returning what the repair of a read changed (the
  // ColorGradientRepair bits of ColorGradientStoredForm.h; 0 for the kinds
  // that do not read), so that a holder can report damaged content.
  template <class TransferFunction>
  uint32_t TransferReporting(TransferFunction& transfer) {
    const char* const* names = kColorGradientFieldNames;
    for (int i = 0; i < kColorGradientMaxKeys; ++i) {
      StoredColorKey key{&keys[i]};
      transfer.Transfer(key, names[i], kMetaPlain);
    }
    names += kColorGradientMaxKeys;
    for (int i = 0; i < kColorGradientMaxKeys; ++i) transfer.Transfer(colorTimes[i], names[i], kMetaPlain);
    names += kColorGradientMaxKeys;
    for (int i = 0; i < kColorGradientMaxKeys; ++i) transfer.Transfer(alphaTimes[i], names[i], kMetaPlain);
    names += kColorGradientMaxKeys;
    transfer.Transfer(colorKeyCount, names[0], kMetaPlain);
    transfer.Transfer(alphaKeyCount, names[1], kMetaPlain);
    transfer.Align();
    if constexpr (TransferFunction::kIsReading) return RepairStoredCounts();
    return 0;
  }

  // The read-side repair of stored counts (RepairStoredColorGradient); its
  // bits.
  uint32_t RepairStoredCounts();

  int GetColorKeyCount() const { return colorKeyCount < kColorGradientMaxKeys ? colorKeyCount : kColorGradientMaxKeys; }
  int GetAlphaKeyCount() const { return alphaKeyCount < kColorGradientMaxKeys ? alphaKeyCount : kColorGradientMaxKeys; }
};

static_assert(sizeof(ColorGradient) == 66, "ColorGradient keeps its stored field widths in memory");

}  // namespace orrery
