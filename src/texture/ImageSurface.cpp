/*
 * Converts, scales, fills and flips images in memory, working row by row. ImageSurface::ConvertTo
 * compares the two layouts and sizes, has PixelConverter::Build choose one span function, then
 * describes each row in a SpanJob and calls that function on it. Pairs of layouts found in
 * kStandard get spans whose shifts are fixed at compile time; other pairs use shifts and masks
 * that Build stores in the converter. Pixels travel as uint32_t values of 1 to 4 bytes, while
 * float and half images are handed to separate helpers. Scaling positions are 16.16 fixed point.
 */
#include "texture/ImageSurface.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "texture/FloatImageConversion.h"
#include "texture/TextureNames.h"

namespace orrery {

namespace {

// --- Pixel access ---

template <int N>
inline uint32_t LoadPixel(const uint8_t* p) {
  // Rows may start at any address, so 2 and 4 byte pixels are copied with memcpy instead of being
  // read through a wider pointer. Three byte pixels are put together byte by byte, lowest byte
  // first, because a 4 byte read would run past the last pixel of a row.
  if constexpr (N == 1) {
    return p[0];
  } else if constexpr (N == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  } else if constexpr (N == 3) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
  } else {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
  }
}

// Mirror of LoadPixel: the low N bytes of the value are stored and higher bits are dropped. The 3
// byte case writes exactly three bytes, so the first byte of the next pixel survives.
template <int N>
inline void StorePixel(uint8_t* p, uint32_t value) {
  if constexpr (N == 1) {
    p[0] = static_cast<uint8_t>(value);
  } else if constexpr (N == 2) {
    const uint16_t v = static_cast<uint16_t>(value);
    std::memcpy(p, &v, 2);
  } else if constexpr (N == 3) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
  } else {
    std::memcpy(p, &value, 4);
  }
}

// --- Luminance tables ---

struct LuminanceTables {
  uint8_t red[256];
  uint8_t green[256];
  uint8_t blue[256];
};

// Built once, on first use. Each product is cut to a whole number before LuminanceOf adds the
// three, so the grey can come out up to 2 lower than if the exact sum had been cut once.
const LuminanceTables& Luminance() {
  static const LuminanceTables tables = [] {
    LuminanceTables t{};
    for (int i = 0; i < 256; ++i) {
      t.red[i] = static_cast<uint8_t>(static_cast<float>(i) * kLumaRed);
      t.green[i] = static_cast<uint8_t>(static_cast<float>(i) * kLumaGreen);
      t.blue[i] = static_cast<uint8_t>(static_cast<float>(i) * kLumaBlue);
    }
    return t;
  }();
  return tables;
}

// --- Standard layouts ---

struct StandardLayout {
  // The low 16 bits are the bits per pixel and agree with bytes: 0x10 is 16 bits for a 2 byte
  // layout. GetStandardPixelFormat passes them on as the depth.
  uint32_t code;
  // Masks within the loaded pixel value. A grey layout keeps its only channel in blue and leaves
  // red and green 0; an alpha of 0 means the layout has no alpha.
  uint32_t red, green, blue, alpha;
  int bytes;
  bool grey;
};

// Indexed by the kStandard... slot constants, so the order of the rows must match them. The first
// two rows are identical, and FindStandardPixelFormat, which searches from the front, answers 0
// for that layout.
constexpr StandardLayout kStandard[kStandardFormatCount] = {
    {0x88000008u, 0, 0, 0xFF, 0, 1, true},
    {0x88000008u, 0, 0, 0xFF, 0, 1, true},
    {0x90000008u, 0xE0, 0x1C, 0x03, 0, 1, false},
    {0x90000010u, 0xF800, 0x07E0, 0x001F, 0, 2, false},
    {0x90000018u, 0xFF0000, 0xFF00, 0xFF, 0, 3, false},
    {0x90000010u, 0x7C00, 0x03E0, 0x001F, 0x8000, 2, false},
    {0x90000010u, 0x0F00, 0x00F0, 0x000F, 0xF000, 2, false},
    {0x90000020u, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u, 4, false},
};

// Zero is handled apart because __builtin_clz is undefined for it.
constexpr int ConstHighestBit(uint32_t v) { return v == 0 ? -1 : 31 - __builtin_clz(v); }

// Lines up the top bits of source mask a and destination mask b, so the most significant bits
// survive. From 0xF800 to 0xFF0000 the top bits are 15 and 23: shift left by 8, mask 0xF80000. The
// other way gives a right shift by 8 and mask 0xF800. Widening leaves the new low bits 0, so a
// full 5 bit channel becomes 0xF8 and not 0xFF. If either mask is empty the result mask is 0 and
// the channel adds nothing.
constexpr ChannelShift ConstChannelShift(uint32_t a, uint32_t b) {
  if (a == 0 || b == 0) return ChannelShift{0, 0, 0};
  const int c = ConstHighestBit(b) - ConstHighestBit(a);
  if (c <= 0) return ChannelShift{0, -c, b & (a >> -c)};
  return ChannelShift{c, 0, b & (a << c)};
}

// Shifts that bring the top bit of a channel to bit 7, and back again. Mask 0x001F has top bit 4,
// so it moves left by 3; mask 0xF800 has top bit 15, so it moves right by 8. An absent channel
// gets a right shift of 32 and mask 0, so ExtractByte yields 0 for it.
constexpr ChannelShift ConstByteChannelShift(uint32_t m) {
  if (m == 0) return ChannelShift{0, 32, 0};
  const int t = ConstHighestBit(m);
  if (t < 7) return ChannelShift{7 - t, 0, m & (255u >> (7 - t))};
  return ChannelShift{0, t - 7, m & (255u << (t - 7))};
}

// The 64 bit intermediate makes the right shift of 32 used for an absent channel well defined. The
// mask is not applied here: for a field narrower than 8 bits the low bits of the byte can belong
// to its neighbour, and they are only removed by InsertByte after blending.
inline uint32_t ExtractByte(const ChannelShift& s, uint32_t p) {
  return static_cast<uint32_t>(((static_cast<uint64_t>(p) >> s.right) << s.left) & 0xFF);
}
inline uint32_t InsertByte(const ChannelShift& s, uint32_t v) {
  return static_cast<uint32_t>((static_cast<uint64_t>(v >> s.left) << s.right) & s.mask);
}

// The converter's channel records for a pair of layouts (modes 2 and 3).
struct ChannelPlan {
  // For a grey destination, red, green and blue bring the channels to 8 bits for the luminance and
  // grey moves the result into place. For a colour destination they go straight to their final
  // position and grey stays unused.
  ChannelShift red, green, blue, alpha, grey;
  // Bits set in every converted pixel: the whole destination alpha when the source has none, which
  // makes such pixels opaque.
  uint32_t fillBits;
};

constexpr ChannelPlan PlanChannels(uint32_t sr, uint32_t sg, uint32_t sb, uint32_t sa, bool sourceGrey, uint32_t dr,
                                   uint32_t dg, uint32_t db, uint32_t da, bool destinationGrey) {
  ChannelPlan plan{};
  // A grey source holds its value under the blue mask, so red and green are read from there too
  // and the three channels come out of the same bits.
  const uint32_t r = sourceGrey ? sb : sr;
  const uint32_t g = sourceGrey ? sb : sg;
  if (destinationGrey) {
    plan.red = ConstChannelShift(r, 0xFF);
    plan.green = ConstChannelShift(g, 0xFF);
    plan.blue = ConstChannelShift(sb, 0xFF);
    plan.grey = ConstChannelShift(0xFF, db);
  } else {
    plan.red = ConstChannelShift(r, dr);
    plan.green = ConstChannelShift(g, dg);
    plan.blue = ConstChannelShift(sb, db);
  }
  plan.alpha = ConstChannelShift(sa, da);
  plan.fillBits = sa == 0 ? da : 0;
  return plan;
}

// --- Conversion spans ---

// Every destination pixel of a row from one source pixel: the source walks
// pixel by pixel, or by the 16.16 step when scaling; convert(p) gives the
// destination pixel.
template <int SB, int DB, bool Scaled, class Convert>
inline void ForEachConvertedPixel(const SpanJob& job, Convert convert) {
  // Position in source pixels, 16 bits whole and 16 bits fraction; the shift by 16 takes the
  // column. It is not clamped here, so the start and step from ConvertTo must keep it inside the
  // row.
  uint32_t x = job.xStart;
  for (int32_t i = 0; i < job.count; ++i) {
    const size_t column = Scaled ? static_cast<size_t>(x >> 16) : static_cast<size_t>(i);
    StorePixel<DB>(job.destination + static_cast<size_t>(i) * DB, convert(LoadPixel<SB>(job.source + column * SB)));
    if constexpr (Scaled) x += job.xStep;
  }
}

// The grey value of a pixel's red, green and blue moved to 8 bits.
inline uint8_t GreyOf(const ChannelShift& r, const ChannelShift& g, const ChannelShift& b, uint32_t p) {
  return LuminanceOf(static_cast<uint8_t>(r.Apply(p)), static_cast<uint8_t>(g.Apply(p)), static_cast<uint8_t>(b.Apply(p)));
}

template <int SB, int DB, bool Grey, bool Scaled>
void GenericConvertSpan(const PixelConverter& c, const SpanJob& job) {
  // Local copies let the compiler keep the shifts in registers; a store through a byte pointer
  // could otherwise alias the converter and force them to be read again.
  const ChannelShift r = c.red, g = c.green, b = c.blue, a = c.alpha, gr = c.grey;
  const uint32_t fill = c.fillBits;
  ForEachConvertedPixel<SB, DB, Scaled>(job, [&](uint32_t p) {
    if constexpr (Grey) return gr.Apply(GreyOf(r, g, b, p)) | a.Apply(p) | fill;
    return r.Apply(p) | g.Apply(p) | b.Apply(p) | a.Apply(p) | fill;
  });
}

// Span for two kStandard slots. The plan is computed at compile time and the converter argument is
// ignored, which is why Build leaves the channel fields unset when it picks this one.
template <int S, int D, bool Scaled>
void DedicatedConvertSpan(const PixelConverter&, const SpanJob& job) {
  constexpr StandardLayout src = kStandard[S];
  constexpr StandardLayout dst = kStandard[D];
  static constexpr ChannelPlan plan =
      PlanChannels(src.red, src.green, src.blue, src.alpha, src.grey, dst.red, dst.green, dst.blue, dst.alpha, dst.grey);
  ForEachConvertedPixel<src.bytes, dst.bytes, Scaled>(job, [](uint32_t p) {
    uint32_t alphaBits;
    // Widening alpha by shifting alone would leave opaque pixels slightly transparent, so these
    // pairs fill the whole field. One alpha bit becomes 0xF or 0xFF, where a shift would give 0x8
    // or 0x80. Four bits are repeated by the factor 0x11: 0xA becomes 0xAA and 0xF becomes 0xFF.
    // The generic spans have no such step and keep the shifted value.
    if constexpr (S == kStandardARGB1555 && D == kStandardARGB4444) {
      alphaBits = (p & 0x8000u) != 0 ? 0xF000u : 0u;
    } else if constexpr (S == kStandardARGB1555 && D == kStandardARGB8888) {
      alphaBits = (p & 0x8000u) != 0 ? 0xFF000000u : 0u;
    } else if constexpr (S == kStandardARGB4444 && D == kStandardARGB8888) {
      alphaBits = ((p >> 12) & 15u) * 0x11u << 24;
    } else {
      alphaBits = plan.alpha.Apply(p);
    }
    if constexpr (dst.grey) return plan.grey.Apply(GreyOf(plan.red, plan.green, plan.blue, p)) | alphaBits | plan.fillBits;
    return plan.red.Apply(p) | plan.green.Apply(p) | plan.blue.Apply(p) | alphaBits | plan.fillBits;
  });
}

// Four-byte colour layouts whose channels are whole bytes (RGBA32, BGRA32,
// ARGB32 ...) move bytes: the byte each destination byte takes from the
// source (-1: none), when every channel is such a byte.
bool FindBytePermutation(const PixelConverter& c, int8_t from[4]) {
  for (int j = 0; j < 4; ++j) from[j] = -1;
  for (const ChannelShift& channel : {c.red, c.green, c.blue, c.alpha}) {
    // A channel with no bits to move leaves its destination byte at -1; the shuffle writes 0 there
    // and the fill bits are added afterwards.
    if (channel.mask == 0) continue;
    const int32_t low = LowestBitIndex(channel.mask);
    if (low % 8 != 0 || channel.mask != (0xFFu << low) || (channel.right - channel.left) % 8 != 0) return false;
    // The net right shift in bytes added to the destination byte gives the source byte. Red going
    // from mask 0xFF to 0xFF0000 has low 16 and a left shift of 16, so 2 - 2 = byte 0.
    const int32_t source = low / 8 + (channel.right - channel.left) / 8;
    if (source < 0 || source > 3) return false;
    from[low / 8] = static_cast<int8_t>(source);
  }
  return true;
}

#if defined(__SSE2__)
// Sixteen bytes (four pixels) per shuffle where the processor has one.
__attribute__((target("ssse3"))) int32_t ShuffleBytes4(const uint8_t* s, uint8_t* d, int32_t count,
                                                       const int8_t from[4], uint32_t fill) {
  int8_t table[16];
  // The pattern for one pixel is repeated for four, offset by 4 each time: from = {2, 1, 0, 3}
  // gives 2 1 0 3, 6 5 4 7 and so on. An index with its top bit set (0x80) makes the shuffle write
  // a zero byte.
  for (int i = 0; i < 16; ++i) table[i] = from[i % 4] < 0 ? static_cast<int8_t>(0x80) : static_cast<int8_t>(i / 4 * 4 + from[i % 4]);
  const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
  const __m128i fillBits = _mm_set1_epi32(static_cast<int32_t>(fill));
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + static_cast<size_t>(i) * 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + static_cast<size_t>(i) * 4),
                     _mm_or_si128(_mm_shuffle_epi8(p, shuffle), fillBits));
  }
  // The number of pixels done, a multiple of 4. Up to three are left over for the caller.
  return i;
}

// Must be asked before ShuffleBytes4 is called: that function is compiled for SSSE3 even when the
// rest of the program is not, and would be an illegal instruction on a processor without it.
bool HasByteShuffle() {
  static const bool available = __builtin_cpu_supports("ssse3");
  return available;
}
#endif

// Four-byte colour layouts to four-byte colour layouts, unscaled: several
// pixels per step with the same shifts and masks as the generic span.
void PackedShiftSpan4(const PixelConverter& c, const SpanJob& job) {
  const uint8_t* s = job.source;
  uint8_t* d = job.destination;
  const int32_t count = job.count;
  // Shared by the three loops below, each going on where the one before stopped. With 11 pixels
  // and a usable shuffle, the shuffle does 8, the SSE2 loop finds fewer than 4 left, and the
  // scalar loop does the last 3.
  int32_t i = 0;
#if defined(__SSE2__)
  int8_t from[4];
  if (HasByteShuffle() && FindBytePermutation(c, from)) i = ShuffleBytes4(s, d, count, from, c.fillBits);
  const ChannelShift channels[4] = {c.red, c.green, c.blue, c.alpha};
  __m128i right[4], left[4], mask[4];
  for (int k = 0; k < 4; ++k) {
    // The SSE2 shifts take their count from the low 64 bits of a register, so one count serves
    // four pixels, but each channel needs its own pair.
    right[k] = _mm_cvtsi32_si128(channels[k].right);
    left[k] = _mm_cvtsi32_si128(channels[k].left);
    mask[k] = _mm_set1_epi32(static_cast<int32_t>(channels[k].mask));
  }
  const __m128i fill = _mm_set1_epi32(static_cast<int32_t>(c.fillBits));
  for (; i + 4 <= count; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + static_cast<size_t>(i) * 4));
    __m128i out = fill;
    for (int k = 0; k < 4; ++k) out = _mm_or_si128(out, _mm_and_si128(_mm_sll_epi32(_mm_srl_epi32(p, right[k]), left[k]), mask[k]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + static_cast<size_t>(i) * 4), out);
  }
#endif
  for (; i < count; ++i) {
    uint32_t p;
    std::memcpy(&p, s + static_cast<size_t>(i) * 4, 4);
    const uint32_t out = c.red.Apply(p) | c.green.Apply(p) | c.blue.Apply(p) | c.alpha.Apply(p) | c.fillBits;
    std::memcpy(d + static_cast<size_t>(i) * 4, &out, 4);
  }
}

// --- Nearest copy spans ---

template <int B>
void NearestCopySpan(const PixelConverter&, const SpanJob& job) {
  // Pixels are copied whole with one size B for both sides, so the two layouts must be the same.
  // The column needs no clamp: with a start of half a step, the last position stays below count
  // times step, which is at most the source width in 16.16.
  uint32_t x = job.xStart;
  for (int32_t i = 0; i < job.count; ++i) {
    std::memcpy(job.destination + static_cast<size_t>(i) * B, job.source + static_cast<size_t>(x >> 16) * B, B);
    x += job.xStep;
  }
}

// --- Filtered spans ---

// Every destination pixel of a filtered row from its four source samples:
// blend(p00, p10, p01, p11, fx, fy) gives the pixel. The right neighbour of
// the last column is that column.
template <int B, class BlendSamples>
inline void ForEachFilteredPixel(const SpanJob& job, BlendSamples blend) {
  const int32_t last = job.lastSourceColumn;
  const uint32_t fy = job.yFraction & 0xFFFF;
  uint32_t x = job.xStart;
  for (int32_t i = 0; i < job.count; ++i, x += job.xStep) {
    // Clamped to the last column. Its right neighbour is itself, so whatever fraction is left
    // there blends a pixel with itself and nothing past the row is read.
    const int32_t c0 = std::min(static_cast<int32_t>(x >> 16), last);
    const int32_t c1 = c0 < last ? c0 + 1 : last;
    const uint32_t p00 = LoadPixel<B>(job.source + static_cast<size_t>(c0) * B);
    const uint32_t p10 = LoadPixel<B>(job.source + static_cast<size_t>(c1) * B);
    const uint32_t p01 = LoadPixel<B>(job.nextSource + static_cast<size_t>(c0) * B);
    const uint32_t p11 = LoadPixel<B>(job.nextSource + static_cast<size_t>(c1) * B);
    StorePixel<B>(job.destination + static_cast<size_t>(i) * B, blend(p00, p10, p01, p11, x & 0xFFFF, fy));
  }
}

// Blends in the source layout and writes the same layout back, one channel at a time at 8 bits.
// Alpha is blended like a colour, independently of it.
template <int B, bool Grey>
void GenericFilteredSpan(const PixelConverter& c, const SpanJob& job) {
  const ChannelShift shifts[4] = {Grey ? c.grey : c.red, c.green, c.blue, c.alpha};
  const int channelCount = Grey ? 1 : 3;
  ForEachFilteredPixel<B>(job, [&](uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t fx, uint32_t fy) {
    uint32_t out = 0;
    auto blend = [&](const ChannelShift& s) {
      if (s.mask == 0) return;
      // The two weights add up to 65536 and a sample is at most 255, so the sum stays below 2^24.
      // The two rows are blended across first, then the results are blended down by fy.
      const uint32_t h0 = (ExtractByte(s, p00) * (65536 - fx) + ExtractByte(s, p10) * fx) >> 16;
      const uint32_t h1 = (ExtractByte(s, p01) * (65536 - fx) + ExtractByte(s, p11) * fx) >> 16;
      out |= InsertByte(s, (h0 * (65536 - fy) + h1 * fy) >> 16);
    };
    for (int k = 0; k < channelCount; ++k) blend(shifts[k]);
    blend(shifts[3]);
    return out;
  });
}

// Weight w runs from 0 to 2^bits - 1 and is the share of b, so equal inputs come back unchanged.
// With 8 bits, blending 0 and 255 at w = 128 gives 127, since the result is cut and not rounded.
inline uint32_t Blend(uint32_t a, uint32_t b, uint32_t w, int bits) {
  return (a * ((1u << bits) - w) + b * w) >> bits;
}

// Each field of a packed pixel blended in place with coarse weights.
template <int B, int kWeightBits, uint32_t... kMasks>
inline uint32_t BlendFields(uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t wx, uint32_t wy) {
  uint32_t out = 0;
  ((out |= [&] {
     constexpr int shift = __builtin_ctz(kMasks);
     const uint32_t h0 = Blend((p00 & kMasks) >> shift, (p10 & kMasks) >> shift, wx, kWeightBits);
     const uint32_t h1 = Blend((p01 & kMasks) >> shift, (p11 & kMasks) >> shift, wx, kWeightBits);
     return (Blend(h0, h1, wy, kWeightBits) << shift) & kMasks;
   }()),
   ...);
  return out;
}

template <int Slot>
void DedicatedFilteredSpan(const PixelConverter&, const SpanJob& job) {
  // Fractions are cut from 16 bits to 8, 5 or 4 depending on the layout: 0x8000, one half, becomes
  // 128 of 256, 16 of 32 or 8 of 16. Results can therefore differ slightly from
  // GenericFilteredSpan, which uses the full fraction.
  constexpr int B = kStandard[Slot].bytes;
  ForEachFilteredPixel<B>(job, [](uint32_t p00, uint32_t p10, uint32_t p01, uint32_t p11, uint32_t fx, uint32_t fy) {
    if constexpr (Slot == kStandardL8) {
      return BlendFields<1, 8, 0xFFu>(p00, p10, p01, p11, fx >> 8, fy >> 8);
    } else if constexpr (Slot == kStandardRGB888) {
      return BlendFields<3, 8, 0xFFu, 0xFF00u, 0xFF0000u>(p00, p10, p01, p11, fx >> 8, fy >> 8);
    } else if constexpr (Slot == kStandardARGB8888) {
      return BlendFields<4, 8, 0xFFu, 0xFF00u, 0xFF0000u, 0xFF000000u>(p00, p10, p01, p11, fx >> 8, fy >> 8);
    } else if constexpr (Slot == kStandardRGB565) {
      return BlendFields<2, 5, 0xF800u, 0x07E0u, 0x001Fu>(p00, p10, p01, p11, fx >> 11, fy >> 11);
    } else if constexpr (Slot == kStandardARGB1555) {
      // The alpha bit is the first sample's.
      return BlendFields<2, 5, 0x7C00u, 0x03E0u, 0x001Fu>(p00, p10, p01, p11, fx >> 11, fy >> 11) | (p00 & 0x8000u);
    } else {
      static_assert(Slot == kStandardARGB4444, "no dedicated filtered span for this layout");
      return BlendFields<2, 4, 0xF000u, 0x0F00u, 0x00F0u, 0x000Fu>(p00, p10, p01, p11, fx >> 12, fy >> 12);
    }
  });
}

// --- Span tables ---

template <bool Scaled>
SpanFunction GenericConvertSpanFor(int sb, int db, bool grey) {
  // Indexed by source bytes - 1, destination bytes - 1 and grey destination. There is no range
  // check here; Build has already refused pixel sizes outside 1 to 4.
  static constexpr SpanFunction kTable[4][4][2] = {
#define ORRERY_ROW(S)                                                                                    \
  {{&GenericConvertSpan<S, 1, false, Scaled>, &GenericConvertSpan<S, 1, true, Scaled>},                  \
   {&GenericConvertSpan<S, 2, false, Scaled>, &GenericConvertSpan<S, 2, true, Scaled>},                  \
   {&GenericConvertSpan<S, 3, false, Scaled>, &GenericConvertSpan<S, 3, true, Scaled>},                  \
   {&GenericConvertSpan<S, 4, false, Scaled>, &GenericConvertSpan<S, 4, true, Scaled>}}
      ORRERY_ROW(1), ORRERY_ROW(2), ORRERY_ROW(3), ORRERY_ROW(4)
#undef ORRERY_ROW
  };
  return kTable[sb - 1][db - 1][grey ? 1 : 0];
}

// These two templates instantiate one span for each pair of slots. The outer index is the source
// slot and the inner one the destination slot, and DedicatedConvertSpanFor has to look them up in
// that order.
template <int S, bool Scaled, size_t... D>
constexpr std::array<SpanFunction, kStandardFormatCount> DedicatedRow(std::index_sequence<D...>) {
  return {&DedicatedConvertSpan<S, static_cast<int>(D), Scaled>...};
}

template <bool Scaled, size_t... S>
constexpr std::array<std::array<SpanFunction, kStandardFormatCount>, kStandardFormatCount> DedicatedTable(
    std::index_sequence<S...>) {
  return {DedicatedRow<static_cast<int>(S), Scaled>(std::make_index_sequence<kStandardFormatCount>{})...};
}

SpanFunction DedicatedConvertSpanFor(int sourceSlot, int destinationSlot, bool scaled) {
  static constexpr auto kUnscaled = DedicatedTable<false>(std::make_index_sequence<kStandardFormatCount>{});
  static constexpr auto kScaled = DedicatedTable<true>(std::make_index_sequence<kStandardFormatCount>{});
  return scaled ? kScaled[sourceSlot][destinationSlot] : kUnscaled[sourceSlot][destinationSlot];
}

// --- Fills ---

template <int B>
void FillRows(ImageSurface& surface, uint32_t value, uint32_t selected) {
  // Each pixel is read, changed and written back, so bits outside the selection, such as alpha
  // during a colour only fill, keep their value.
  const uint32_t keep = ~selected;
  const uint32_t put = value & selected;
  for (int32_t y = 0; y < surface.height; ++y) {
    uint8_t* row = surface.pixels + static_cast<size_t>(y) * static_cast<size_t>(surface.rowBytes);
    for (int32_t x = 0; x < surface.width; ++x) {
      uint8_t* p = row + static_cast<size_t>(x) * B;
      StorePixel<B>(p, (LoadPixel<B>(p) & keep) | put);
    }
  }
}

}  // namespace

// --- Public helpers ---

uint8_t LuminanceOf(uint8_t red, uint8_t green, uint8_t blue) {
  const LuminanceTables& t = Luminance();
  return static_cast<uint8_t>(t.red[red] + t.green[green] + t.blue[blue]);
}

ChannelShift MakeChannelShift(uint32_t sourceMask, uint32_t destinationMask) {
  return ConstChannelShift(sourceMask, destinationMask);
}

ChannelShift MakeByteChannelShift(uint32_t mask) { return ConstByteChannelShift(mask); }

// ConvertTo relies on this to decide between copying pixels as they are and converting them.
bool PixelFormatDescsEqual(const PixelFormatDesc& a, const PixelFormatDesc& b) {
  return a.code == b.code && a.redMask == b.redMask && a.greenMask == b.greenMask && a.blueMask == b.blueMask &&
         a.alphaMask == b.alphaMask;
}

bool PixelFormatDescsDiffer(const PixelFormatDesc& a, const PixelFormatDesc& b) { return !PixelFormatDescsEqual(a, b); }

const PixelFormatDesc& GetStandardPixelFormat(int32_t slot) {
  static const std::array<PixelFormatDesc, kStandardFormatCount> descs = [] {
    std::array<PixelFormatDesc, kStandardFormatCount> out{};
    for (int i = 0; i < kStandardFormatCount; ++i) {
      const StandardLayout& s = kStandard[i];
      // The grey channel is passed from the blue column, where kStandard keeps it.
      out[i] = s.grey ? MakeGreyPixelFormatDesc(static_cast<int32_t>(s.code & 0xFFFF), s.blue, s.alpha,
                                                kPixelFormatFlagInteger)
                      : MakeColorPixelFormatDesc(static_cast<int32_t>(s.code & 0xFFFF), s.red, s.green, s.blue,
                                                 s.alpha, kPixelFormatFlagInteger);
    }
    return out;
  }();
  // A slot out of range gives the nearest end of the table instead of failing.
  return descs[static_cast<size_t>(std::clamp(slot, 0, kStandardFormatCount - 1))];
}

// The code and the four masks must match exactly. A layout with the same channels in another
// order, such as 32 bit RGBA, gives -1 and takes the generic route in Build.
int32_t FindStandardPixelFormat(const PixelFormatDesc& desc) {
  for (int32_t i = 0; i < kStandardFormatCount; ++i) {
    const StandardLayout& s = kStandard[i];
    if (desc.code == s.code && desc.redMask == s.red && desc.greenMask == s.green && desc.blueMask == s.blue &&
        desc.alphaMask == s.alpha)
      return i;
  }
  return -1;
}

PixelConverter PixelConverter::Build(const PixelFormatDesc& destination, const PixelFormatDesc& source, int32_t mode) {
  PixelConverter c;
  // Spans carry a pixel in a uint32_t. A wider or empty layout returns the converter before a span
  // is chosen, and ConvertTo treats a null span as failure.
  if (destination.BitsPerPixel() > 32 || source.BitsPerPixel() > 32) return c;
  const int sb = source.BytesPerPixel();
  const int db = destination.BytesPerPixel();
  if (sb < 1 || sb > 4 || db < 1 || db > 4) return c;
  c.mode = mode;
  c.destinationDesc = destination;
  c.sourceDesc = source;
  switch (mode) {
    // Assumes both layouts are equal, as does the filtered case below: only one of the two pixel
    // sizes is used to pick the span.
    case kConverterNearestCopy: {
      static constexpr SpanFunction kCopies[4] = {&NearestCopySpan<1>, &NearestCopySpan<2>, &NearestCopySpan<3>,
                                                  &NearestCopySpan<4>};
      c.span = kCopies[db - 1];
      break;
    }
    case kConverterConvert:
    case kConverterConvertNearest: {
      const bool scaled = mode == kConverterConvertNearest;
      const int sourceSlot = FindStandardPixelFormat(source);
      const int destinationSlot = FindStandardPixelFormat(destination);
      if (sourceSlot >= 0 && destinationSlot >= 0) {
        c.span = DedicatedConvertSpanFor(sourceSlot, destinationSlot, scaled);
        break;
      }
      const ChannelPlan plan = PlanChannels(source.redMask, source.greenMask, source.blueMask, source.alphaMask,
                                            source.IsGrey(), destination.redMask, destination.greenMask,
                                            destination.blueMask, destination.alphaMask, destination.IsGrey());
      c.red = plan.red;
      c.green = plan.green;
      c.blue = plan.blue;
      c.alpha = plan.alpha;
      c.grey = plan.grey;
      c.fillBits = plan.fillBits;
      // The packed span has no luminance step and walks the source pixel by pixel, so grey
      // destinations and scaled rows must go to the generic spans.
      if (sb == 4 && db == 4 && !destination.IsGrey() && !scaled) {
        c.span = &PackedShiftSpan4;
      } else {
        c.span = scaled ? GenericConvertSpanFor<true>(sb, db, destination.IsGrey())
                        : GenericConvertSpanFor<false>(sb, db, destination.IsGrey());
      }
      break;
    }
    case kConverterFiltered: {
      // The dedicated spans need nothing from the converter, so these cases return at once. Other
      // layouts fall through to the byte shifts, where a grey source uses its blue mask as the
      // only colour channel.
      switch (FindStandardPixelFormat(source)) {
        case kStandardL8: c.span = &DedicatedFilteredSpan<kStandardL8>; return c;
        case kStandardRGB565: c.span = &DedicatedFilteredSpan<kStandardRGB565>; return c;
        case kStandardRGB888: c.span = &DedicatedFilteredSpan<kStandardRGB888>; return c;
        case kStandardARGB1555: c.span = &DedicatedFilteredSpan<kStandardARGB1555>; return c;
        case kStandardARGB4444: c.span = &DedicatedFilteredSpan<kStandardARGB4444>; return c;
        case kStandardARGB8888: c.span = &DedicatedFilteredSpan<kStandardARGB8888>; return c;
        default: break;
      }
      if (source.IsGrey()) {
        c.grey = MakeByteChannelShift(source.blueMask);
      } else {
        c.red = MakeByteChannelShift(source.redMask);
        c.green = MakeByteChannelShift(source.greenMask);
        c.blue = MakeByteChannelShift(source.blueMask);
      }
      c.alpha = MakeByteChannelShift(source.alphaMask);
      static constexpr SpanFunction kFiltered[4][2] = {
          {&GenericFilteredSpan<1, false>, &GenericFilteredSpan<1, true>},
          {&GenericFilteredSpan<2, false>, &GenericFilteredSpan<2, true>},
          {&GenericFilteredSpan<3, false>, &GenericFilteredSpan<3, true>},
          {&GenericFilteredSpan<4, false>, &GenericFilteredSpan<4, true>}};
      c.span = kFiltered[sb - 1][source.IsGrey() ? 1 : 0];
      break;
    }
    default:
      break;
  }
  return c;
}

// --- ImageSurface ---

void ImageSurface::Init(int32_t w, int32_t h, int32_t pitch, const PixelFormatDesc& d, void* p) {
  if (w < 1 || h < 1) ReportError(kMessageSurfaceSize, 0, __FILE__, __LINE__, kReportAssert);
  width = w;
  height = h;
  rowBytes = pitch;
  desc = d;
  pixels = static_cast<uint8_t*>(p);
}

bool ImageSurface::Allocate(int32_t w, int32_t h, const PixelFormatDesc& d) {
  width = w;
  height = h;
  desc = d;
  // Cleared before the checks, so a refused size leaves the surface without pixels. Memory the
  // surface already owned has to be released with Destroy first, as the old pointer is lost here.
  pixels = nullptr;
  rowBytes = 0;
  if (w < 1 || h < 1) {
    ReportError(kMessageSurfaceSize, 0, __FILE__, __LINE__, kReportAssert);
    return false;
  }
  const int64_t pixelBytes = d.BytesPerPixel();
  // Worked out in 64 bits because rowBytes is an int32_t: 600 million pixels of 4 bytes need 2.4
  // billion bytes and are refused. The total, row size times height, then fits 64 bits as well.
  const int64_t rowSize = static_cast<int64_t>(w) * pixelBytes;
  if (pixelBytes == 0 || rowSize > INT32_MAX) return false;
  rowBytes = static_cast<int32_t>(rowSize);
  pixels = static_cast<uint8_t*>(LabeledAllocAligned(static_cast<size_t>(rowSize * h + pixelBytes), 16,
                                                     kLabelGlobalNew, kAllocFailSilently, __FILE__, __LINE__));
  return pixels != nullptr;
}

// Frees whatever pixels points to, so it belongs to surfaces filled by Allocate and not to those
// that Init placed over memory owned elsewhere.
void ImageSurface::Destroy() {
  FreeUnlabeled(pixels);
  pixels = nullptr;
}

int32_t ImageSurface::ConvertTo(const ImageSurface& source, int32_t mode) {
  if (!HasPixels() || !source.HasPixels()) return 0;
  const bool differ = PixelFormatDescsDiffer(desc, source.desc);
  const bool resize = width != source.width || height != source.height;
  // Bit 1 asks for scaling, 2 for a change of layout, 4 for filtering. Without a scaling mode,
  // surfaces of different size share only the overlap starting at row 0, column 0, and the rest of
  // the destination keeps its pixels.
  int32_t plan = differ ? 2 : 0;
  if (mode == kConvertScaleNearest && resize) plan += 1;
  if (mode == kConvertScaleFiltered && resize) plan += 1 + 4;
  if (!desc.IsInteger() || !source.desc.IsInteger()) return ConvertFloatImage(*this, source, mode);
  const int32_t rows = std::min(height, source.height);
  const int32_t columns = std::min(width, source.width);
  if (plan == 0) {
    const size_t bytes = static_cast<size_t>(columns) * static_cast<size_t>(desc.BytesPerPixel());
    for (int32_t y = 0; y < rows; ++y) {
      // Copied row by row because the two pitches may differ. Bytes between the end of the columns
      // and the end of the pitch are not touched.
      std::memmove(pixels + static_cast<size_t>(y) * rowBytes, source.pixels + static_cast<size_t>(y) * source.rowBytes,
                   bytes);
    }
    return 1;
  }
  // No span both converts and filters. When the layouts differ the filter bit is dropped, so 7
  // becomes 3 and the image is scaled by nearest pixel instead.
  const PixelConverter converter = PixelConverter::Build(desc, source.desc, (plan & 2) != 0 ? (plan & ~4) : plan);
  if (converter.span == nullptr) return 0;
  SpanJob job{};
  job.lastSourceColumn = source.width - 1;
  if ((converter.mode & 1) == 0) {
    for (int32_t y = 0; y < rows; ++y) {
      job.destination = pixels + static_cast<size_t>(y) * rowBytes;
      job.source = source.pixels + static_cast<size_t>(y) * source.rowBytes;
      job.nextSource = job.source;
      job.count = columns;
      job.xStart = 0;
      job.xStep = 0x10000;
      job.yFraction = 0;
      converter.span(converter, job);
    }
    return 1;
  }
  // Has to come before the steps are computed: a side shifted left by 16 fits an int32_t only up
  // to 32767.
  if (width > kMaxScaledSide || height > kMaxScaledSide || source.width > kMaxScaledSide ||
      source.height > kMaxScaledSide) {
    ReportError(kMessageScaleTooLarge, 0, __FILE__, __LINE__, kReportError);
    return 0;
  }
  auto steps = [&](int32_t sourceSide, int32_t destinationSide, uint32_t& start, uint32_t& step) {
    const int32_t shifted = sourceSide << 16;
    if ((converter.mode & 4) == 0) {
      // Nearest: samples are taken at the middle of each destination pixel. From 3 pixels to 2 the
      // step is 1.5 and the start 0.75, giving positions 0.75 and 2.25, columns 0 and 2.
      step = static_cast<uint32_t>(shifted / destinationSide);
      start = step / 2;
    } else if (destinationSide < sourceSide) {
      // Filtered shrinking: the extra half pixel taken off centres the two samples on the
      // destination pixel. From 4 to 2 the step is 2 and the start 0.5, so columns 0 and 1 are
      // averaged, then 2 and 3. The step is at least 1 here, so the start cannot go below 0.
      step = static_cast<uint32_t>(shifted / destinationSide);
      start = step / 2 - 0x8000u;
    } else {
      // Filtered enlarging, or a side that stays the same: first and last pixels line up with
      // those of the source. From 2 to 4 the step is a third, 0x5555, and the last position is
      // 0xFFFF, just short of column 1. The max avoids dividing by zero for a side of 1.
      step = static_cast<uint32_t>((shifted - 0x10000) / std::max(destinationSide - 1, 1));
      start = 0;
    }
  };
  uint32_t xStart = 0, xStep = 0, yStart = 0, yStep = 0;
  steps(source.width, width, xStart, xStep);
  steps(source.height, height, yStart, yStep);
  uint32_t yPosition = yStart;
  for (int32_t j = 0; j < height; ++j) {
    const int32_t row = std::min(static_cast<int32_t>(yPosition >> 16), source.height - 1);
    // The last row is its own lower neighbour, so the vertical blend never reads below the image.
    const int32_t next = row + 1 < source.height ? row + 1 : row;
    job.destination = pixels + static_cast<size_t>(j) * rowBytes;
    job.source = source.pixels + static_cast<size_t>(row) * source.rowBytes;
    job.nextSource = source.pixels + static_cast<size_t>(next) * source.rowBytes;
    job.count = width;
    job.xStart = xStart;
    job.xStep = xStep;
    job.yFraction = yPosition & 0xFFFF;
    converter.span(converter, job);
    yPosition += yStep;
  }
  return 1;
}

// The colour is 0xAARRGGBB whatever the layout of the surface; channels chooses which parts are
// written.
void ImageSurface::Fill(uint32_t color, int32_t channels) {
  if (!HasPixels()) return;
  if (!desc.IsInteger()) {
    if (desc.IsFloat()) {
      FillFloatImage(*this, color, channels);
    } else if (desc.IsHalf()) {
      FillHalfImage(*this, color, channels);
    }
    return;
  }
  const int bytes = desc.BytesPerPixel();
  if (bytes < 1 || bytes > 4) return;
  uint32_t selected = 0;
  if ((channels & kFillColorChannels) != 0) selected |= desc.IsGrey() ? desc.blueMask : (desc.redMask | desc.greenMask | desc.blueMask);
  if ((channels & kFillAlphaChannel) != 0) selected |= desc.alphaMask;
  // Channels are cut to the width of their field, and one the layout lacks adds nothing. For 565,
  // colour 0xFFFF8000 gives red 0xF800, green 0x0400 and blue 0, so 0xFC00.
  uint32_t value = MakeChannelShift(0xFF000000u, desc.alphaMask).Apply(color);
  if (desc.IsGrey()) {
    const uint8_t lum = LuminanceOf(static_cast<uint8_t>(color >> 16), static_cast<uint8_t>(color >> 8),
                                    static_cast<uint8_t>(color));
    value |= MakeChannelShift(0xFF, desc.blueMask).Apply(lum);
  } else {
    value |= MakeChannelShift(0xFF0000u, desc.redMask).Apply(color) | MakeChannelShift(0xFF00u, desc.greenMask).Apply(color) |
             MakeChannelShift(0xFFu, desc.blueMask).Apply(color);
  }
  switch (bytes) {
    case 1: FillRows<1>(*this, value, selected); break;
    case 2: FillRows<2>(*this, value, selected); break;
    case 3: FillRows<3>(*this, value, selected); break;
    default: FillRows<4>(*this, value, selected); break;
  }
}

void ImageSurface::FlipVertical() {
  if (!HasPixels()) return;
  const int bytes = desc.BytesPerPixel();
  // Integer layouts must have 1 to 4 bytes per pixel; float and half layouts are accepted at their
  // own size, since rows are swapped as plain bytes.
  if (desc.IsInteger() ? (bytes < 1 || bytes > 4) : !(desc.IsFloat() || desc.IsHalf())) return;
  const size_t rowSize = static_cast<size_t>(width) * static_cast<size_t>(bytes);
  // Works inwards from both ends and needs no spare row. With 5 rows it swaps 0 with 4 and 1 with
  // 3, and row 2 stays where it is. Padding after the pixels of a row is left in place.
  for (int32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    std::swap_ranges(pixels + static_cast<size_t>(top) * rowBytes, pixels + static_cast<size_t>(top) * rowBytes + rowSize,
                     pixels + static_cast<size_t>(bottom) * rowBytes);
  }
}

}  // namespace orrery
