// The four-lane operations the query's kernels are written in, in two
// builds: SseLanes (the processor's SSE/SSE2 instructions) and ScalarLanes
// (the same operations one lane at a time). Each kernel is one template over
// these, so the two builds run the same steps in the same order and give the
// same bits. Every scalar operation copies what its instruction does,
// including NaN: the minimum and maximum return the second operand when
// either is NaN, and the truncating conversion gives the most negative
// integer for NaN and for values outside the 32-bit range.
//
// Internal to the query's kernels; nothing outside src/visibility/query/
// includes this.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define ORRERY_VISQUERY_SSE 1
#else
#define ORRERY_VISQUERY_SSE 0
#endif

// Every lane operation is one instruction (or its one-lane-at-a-time copy):
// inlined always, so that a kernel is one straight run of code.
#define ORRERY_LANE [[gnu::always_inline]] static inline
// The scalar build's loops over lanes are unrolled whole: kept as loops they
// would run through memory, lane by lane.
#define ORRERY_EACH_LANE _Pragma("GCC unroll 16")

namespace orrery::visquery::lanes {

inline constexpr int32_t kTruncationInvalid = INT32_MIN;

// What cvttss2si gives: truncation toward zero, the most negative integer
// when the value is NaN or its truncation does not fit.
inline int32_t TruncateLikeSse(float f) {
  if (!(f > -2147483904.0f && f < 2147483648.0f)) return kTruncationInvalid;
  return static_cast<int32_t>(f);
}

struct ScalarLanes {
  struct F {
    float v[4];
  };
  struct I {
    int32_t v[4];
  };
  // A lane mask: what the SSE build keeps as all-ones or all-zero lanes.
  struct M {
    bool v[4];
  };
  // Plane tests take the last planes one at a time.
  static constexpr bool kWholePlaneGroups = false;
  // 16 unsigned bytes and 8 unsigned 16-bit values.
  struct B {
    uint8_t v[16];
  };
  struct H {
    uint16_t v[8];
  };

  ORRERY_LANE F Load(const float* p) {
    F r;
    std::memcpy(r.v, p, sizeof(r.v));
    return r;
  }
  ORRERY_LANE void Store(float* p, F a) { std::memcpy(p, a.v, sizeof(a.v)); }
  ORRERY_LANE F Set1(float f) { return F{{f, f, f, f}}; }
  ORRERY_LANE F Set(float a, float b, float c, float d) { return F{{a, b, c, d}}; }
  template <int k>
  ORRERY_LANE F Splat(F a) {
    return Set1(a.v[k]);
  }
  ORRERY_LANE float Lane0(F a) { return a.v[0]; }

// One operation on two float vectors, lane by lane, giving F or M.
#define ORRERY_LANEWISE(Result, name, expr)        \
  ORRERY_LANE Result name(F a, F b) {              \
    Result r;                                      \
    ORRERY_EACH_LANE for (int k = 0; k < 4; ++k) { \
      const float x = a.v[k];                      \
      const float y = b.v[k];                      \
      r.v[k] = (expr);                             \
    }                                              \
    return r;                                      \
  }
  ORRERY_LANEWISE(F, Add, x + y)
  ORRERY_LANEWISE(F, Sub, x - y)
  ORRERY_LANEWISE(F, Mul, x * y)
  ORRERY_LANEWISE(F, Div, x / y)
  ORRERY_LANEWISE(F, Min, x < y ? x : y)
  ORRERY_LANEWISE(F, Max, x > y ? x : y)
  ORRERY_LANEWISE(M, CmpGe, x >= y)
  ORRERY_LANEWISE(M, CmpLe, x <= y)
  ORRERY_LANEWISE(M, CmpLt, x < y)
  ORRERY_LANEWISE(M, CmpGt, x > y)
#undef ORRERY_LANEWISE
  ORRERY_LANE M CmpUnordered(F a) {
    M r;
    ORRERY_EACH_LANE for (int k = 0; k < 4; ++k) r.v[k] = a.v[k] != a.v[k];
    return r;
  }
  ORRERY_LANE M Or(M a, M b) {
    M r;
    ORRERY_EACH_LANE for (int k = 0; k < 4; ++k) r.v[k] = a.v[k] || b.v[k];
    return r;
  }
  // m ? a : b per lane.
  ORRERY_LANE F Select(M m, F a, F b) {
    F r;
    ORRERY_EACH_LANE for (int k = 0; k < 4; ++k) r.v[k] = m.v[k] ? a.v[k] : b.v[k];
    return r;
  }
  // One bit per lane.
  ORRERY_LANE int MoveMask(M a) {
    int m = 0;
    ORRERY_EACH_LANE for (int k = 0; k < 4; ++k) m |= static_cast<int>(a.v[k]) << k;
    return m;
  }
  // (a.x, b.x, a.x, b.x) and (a.y, a.y, b.y, b.y): the box corners' x and y.
  ORRERY_LANE F CornerXs(F a, F b) { return F{{a.v[0], b.v[0], a.v[0], b.v[0]}}; }
  ORRERY_LANE F CornerYs(F a, F b) { return F{{a.v[1], a.v[1], b.v[1], b.v[1]}}; }
  // (v0 + v1) + (v2 + v3) in lane 0.
  ORRERY_LANE float HorizontalSum(F a) { return (a.v[0] + a.v[1]) + (a.v[2] + a.v[3]); }
  // The four lanes' sums of four vectors: lane k = (v_k.x + v_k.y) + (v_k.z + v_k.w).
  ORRERY_LANE F SumsOfFour(F p0, F p1, F p2, F p3) {
    return F{{HorizontalSum(p0), HorizontalSum(p1), HorizontalSum(p2), HorizontalSum(p3)}};
  }
  ORRERY_LANE float HorizontalMin(F a) {
    const float m01 = a.v[0] < a.v[1] ? a.v[0] : a.v[1];
    const float m23 = a.v[2] < a.v[3] ? a.v[2] : a.v[3];
    return m01 < m23 ? m01 : m23;
  }
  ORRERY_LANE float HorizontalMax(F a) {
    const float m01 = a.v[0] > a.v[1] ? a.v[0] : a.v[1];
    const float m23 = a.v[2] > a.v[3] ? a.v[2] : a.v[3];
    return m01 > m23 ? m01 : m23;
  }
  ORRERY_LANE F FromInts(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return F{{static_cast<float>(static_cast<int32_t>(a)), static_cast<float>(static_cast<int32_t>(b)),
              static_cast<float>(static_cast<int32_t>(c)), static_cast<float>(static_cast<int32_t>(d))}};
  }

  // Integer lanes.
  ORRERY_LANE I Truncate(F a) {
    I r;
    ORRERY_EACH_LANE for (int k = 0; k < 4; ++k) r.v[k] = TruncateLikeSse(a.v[k]);
    return r;
  }
  ORRERY_LANE I Set1I(int32_t x) { return I{{x, x, x, x}}; }
  ORRERY_LANE I SelectI(M mask, I a, I b) {
    I r;
    ORRERY_EACH_LANE for (int k = 0; k < 4; ++k) r.v[k] = mask.v[k] ? a.v[k] : b.v[k];
    return r;
  }
  ORRERY_LANE I MinI(I a, I b) {
    I r;
    ORRERY_EACH_LANE for (int k = 0; k < 4; ++k) r.v[k] = a.v[k] < b.v[k] ? a.v[k] : b.v[k];
    return r;
  }
  ORRERY_LANE I MaxI(I a, I b) {
    I r;
    ORRERY_EACH_LANE for (int k = 0; k < 4; ++k) r.v[k] = a.v[k] > b.v[k] ? a.v[k] : b.v[k];
    return r;
  }
  ORRERY_LANE I AddI(I a, I b) {
    I r;
    ORRERY_EACH_LANE for (int k = 0; k < 4; ++k)
      r.v[k] = static_cast<int32_t>(static_cast<uint32_t>(a.v[k]) + static_cast<uint32_t>(b.v[k]));
    return r;
  }
  ORRERY_LANE int32_t HorizontalMinI(I a) {
    const int32_t m01 = a.v[0] < a.v[1] ? a.v[0] : a.v[1];
    const int32_t m23 = a.v[2] < a.v[3] ? a.v[2] : a.v[3];
    return m01 < m23 ? m01 : m23;
  }
  ORRERY_LANE int32_t HorizontalMaxI(I a) {
    const int32_t m01 = a.v[0] > a.v[1] ? a.v[0] : a.v[1];
    const int32_t m23 = a.v[2] > a.v[3] ? a.v[2] : a.v[3];
    return m01 > m23 ? m01 : m23;
  }

  // Byte and 16-bit lanes of the coverage and depth tiles.
  ORRERY_LANE B LoadB(const uint8_t* p) {
    B r;
    std::memcpy(r.v, p, 16);
    return r;
  }
  ORRERY_LANE void StoreB(uint8_t* p, B a) { std::memcpy(p, a.v, 16); }
  // Some byte non-zero in both (a counter open where the mask is set).
  ORRERY_LANE bool AnyOpenUnderMask(B c, B m) {
    bool any = false;
    ORRERY_EACH_LANE for (int k = 0; k < 16; ++k) any |= c.v[k] != 0 && m.v[k] != 0;
    return any;
  }
  // max(c - m, 0), except that a counter of 255 stays.
  ORRERY_LANE B SubtractKeepSaturated(B c, B m) {
    B r;
    ORRERY_EACH_LANE for (int k = 0; k < 16; ++k)
      r.v[k] = c.v[k] == 255 ? uint8_t{255} : static_cast<uint8_t>(c.v[k] > m.v[k] ? c.v[k] - m.v[k] : 0);
    return r;
  }
  // Open counters (non-zero) become min(c + m, 255) and OR m into acc.
  ORRERY_LANE void AddToOpen(B* acc, B* c, B m) {
    ORRERY_EACH_LANE for (int k = 0; k < 16; ++k) {
      if (c->v[k] == 0) continue;
      const unsigned sum = unsigned{c->v[k]} + m.v[k];
      c->v[k] = static_cast<uint8_t>(sum > 255 ? 255 : sum);
      acc->v[k] = static_cast<uint8_t>(acc->v[k] | m.v[k]);
    }
  }
  // The depths of one tile (16 values at p) where coverage is non-zero
  // become max(depth, v).
  ORRERY_LANE void RaiseOpenDepths(uint16_t* depths, B coverage, uint16_t v) {
    ORRERY_EACH_LANE for (int k = 0; k < 16; ++k)
      if (coverage.v[k] != 0 && depths[k] < v) depths[k] = v;
  }
};

#if ORRERY_VISQUERY_SSE
struct SseLanes {
  using F = __m128;
  using I = __m128i;
  using M = __m128;
  using B = __m128i;
  // Plane tests take the last one to three planes as one more group.
  static constexpr bool kWholePlaneGroups = true;

  ORRERY_LANE F Load(const float* p) { return _mm_loadu_ps(p); }
  ORRERY_LANE void Store(float* p, F a) { _mm_storeu_ps(p, a); }
  ORRERY_LANE F Set1(float f) { return _mm_set1_ps(f); }
  ORRERY_LANE F Set(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
  template <int k>
  ORRERY_LANE F Splat(F a) {
    return _mm_shuffle_ps(a, a, _MM_SHUFFLE(k, k, k, k));
  }
  ORRERY_LANE float Lane0(F a) { return _mm_cvtss_f32(a); }
  ORRERY_LANE F Add(F a, F b) { return _mm_add_ps(a, b); }
  ORRERY_LANE F Sub(F a, F b) { return _mm_sub_ps(a, b); }
  ORRERY_LANE F Mul(F a, F b) { return _mm_mul_ps(a, b); }
  ORRERY_LANE F Div(F a, F b) { return _mm_div_ps(a, b); }
  ORRERY_LANE F Min(F a, F b) { return _mm_min_ps(a, b); }
  ORRERY_LANE F Max(F a, F b) { return _mm_max_ps(a, b); }
  ORRERY_LANE F CmpGe(F a, F b) { return _mm_cmpge_ps(a, b); }
  ORRERY_LANE F CmpLe(F a, F b) { return _mm_cmple_ps(a, b); }
  ORRERY_LANE F CmpLt(F a, F b) { return _mm_cmplt_ps(a, b); }
  ORRERY_LANE F CmpGt(F a, F b) { return _mm_cmpgt_ps(a, b); }
  ORRERY_LANE M Or(M a, M b) { return _mm_or_ps(a, b); }
  ORRERY_LANE F Select(M m, F a, F b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
  ORRERY_LANE F CmpUnordered(F a) { return _mm_cmpunord_ps(a, a); }
  ORRERY_LANE int MoveMask(F a) { return _mm_movemask_ps(a); }
  ORRERY_LANE F CornerXs(F a, F b) {
    const F u = _mm_unpacklo_ps(a, b);  // a.x b.x a.y b.y
    return _mm_movelh_ps(u, u);
  }
  ORRERY_LANE F CornerYs(F a, F b) {
    const F u = _mm_unpacklo_ps(a, b);
    return _mm_shuffle_ps(u, u, _MM_SHUFFLE(3, 3, 2, 2));
  }
  ORRERY_LANE float HorizontalSum(F a) {
    const F pairs = _mm_add_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));  // v0+v1, -, v2+v3, -
    return _mm_cvtss_f32(_mm_add_ps(pairs, _mm_movehl_ps(pairs, pairs)));
  }
  ORRERY_LANE F SumsOfFour(F p0, F p1, F p2, F p3) {
    // Pair sums first, as HorizontalSum adds: (x + y) + (z + w) per vector.
    const F t0 = _mm_unpacklo_ps(p0, p1);  // p0x p1x p0y p1y
    const F t1 = _mm_unpackhi_ps(p0, p1);  // p0z p1z p0w p1w
    const F t2 = _mm_unpacklo_ps(p2, p3);
    const F t3 = _mm_unpackhi_ps(p2, p3);
    const F xs = _mm_movelh_ps(t0, t2);  // p0x p1x p2x p3x
    const F ys = _mm_movehl_ps(t2, t0);  // p0y p1y p2y p3y
    const F zs = _mm_movelh_ps(t1, t3);
    const F ws = _mm_movehl_ps(t3, t1);
    return _mm_add_ps(_mm_add_ps(xs, ys), _mm_add_ps(zs, ws));
  }
  ORRERY_LANE float HorizontalMin(F a) {
    const F m = _mm_min_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));  // min(v0,v1), -, min(v2,v3)
    return _mm_cvtss_f32(_mm_min_ss(m, _mm_movehl_ps(m, m)));
  }
  ORRERY_LANE float HorizontalMax(F a) {
    const F m = _mm_max_ps(a, _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtss_f32(_mm_max_ss(m, _mm_movehl_ps(m, m)));
  }
  ORRERY_LANE F FromInts(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    return _mm_cvtepi32_ps(_mm_setr_epi32(static_cast<int32_t>(a), static_cast<int32_t>(b),
                                          static_cast<int32_t>(c), static_cast<int32_t>(d)));
  }

  ORRERY_LANE I Truncate(F a) { return _mm_cvttps_epi32(a); }
  ORRERY_LANE I Set1I(int32_t x) { return _mm_set1_epi32(x); }
  ORRERY_LANE I SelectBits(I mask, I a, I b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
  }
  ORRERY_LANE I SelectI(M mask, I a, I b) { return SelectBits(_mm_castps_si128(mask), a, b); }
  ORRERY_LANE I MinI(I a, I b) { return SelectBits(_mm_cmplt_epi32(a, b), a, b); }
  ORRERY_LANE I MaxI(I a, I b) { return SelectBits(_mm_cmpgt_epi32(a, b), a, b); }
  ORRERY_LANE I AddI(I a, I b) { return _mm_add_epi32(a, b); }
  ORRERY_LANE int32_t HorizontalMinI(I a) {
    const I m = MinI(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(MinI(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2))));
  }
  ORRERY_LANE int32_t HorizontalMaxI(I a) {
    const I m = MaxI(a, _mm_shuffle_epi32(a, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_cvtsi128_si32(MaxI(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2))));
  }

  ORRERY_LANE B LoadB(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
  ORRERY_LANE void StoreB(uint8_t* p, B a) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), a); }
  ORRERY_LANE bool AnyOpenUnderMask(B c, B m) {
    const B zero = _mm_setzero_si128();
    const B closedOrUnmasked = _mm_or_si128(_mm_cmpeq_epi8(c, zero), _mm_cmpeq_epi8(m, zero));
    return _mm_movemask_epi8(closedOrUnmasked) != 0xFFFF;
  }
  ORRERY_LANE B SubtractKeepSaturated(B c, B m) {
    const B full = _mm_cmpeq_epi8(c, _mm_set1_epi8(static_cast<char>(0xFF)));
    return _mm_or_si128(full, _mm_subs_epu8(c, m));
  }
  ORRERY_LANE void AddToOpen(B* acc, B* c, B m) {
    const B closed = _mm_cmpeq_epi8(*c, _mm_setzero_si128());
    const B add = _mm_andnot_si128(closed, m);
    *c = _mm_adds_epu8(*c, add);
    *acc = _mm_or_si128(*acc, add);
  }
  ORRERY_LANE void RaiseOpenDepths(uint16_t* depths, B coverage, uint16_t v) {
    const B closed = _mm_cmpeq_epi8(coverage, _mm_setzero_si128());
    const B closedLo = _mm_unpacklo_epi8(closed, closed);  // 16-bit masks of pixels 0..7
    const B closedHi = _mm_unpackhi_epi8(closed, closed);
    const B value = _mm_set1_epi16(static_cast<short>(v));
    auto* p = reinterpret_cast<__m128i*>(depths);
    for (int half = 0; half < 2; ++half) {
      const B d = _mm_loadu_si128(p + half);
      // max as unsigned 16-bit: (d - v saturated at 0) + v.
      const B raised = _mm_add_epi16(_mm_subs_epu16(d, value), value);
      const B mask = half == 0 ? closedLo : closedHi;
      _mm_storeu_si128(p + half, _mm_or_si128(_mm_and_si128(mask, d), _mm_andnot_si128(mask, raised)));
    }
  }
};
#endif

}  // namespace orrery::visquery::lanes
