/*
 * Adds interleaved float audio from one channel layout into another through a matrix of gains,
 * gliding between old and new gains so that level changes do not click. SetLevels, SetRow,
 * SetScale and SetLevelsFromPan store what is wanted and call UpdateRamp, which works out
 * per-sample steps and may start a ramp. Mix spends a pending ramp in MixRamp, then hands the
 * remaining frames to MixSteady, which picks a loop for the channel counts. The loops accumulate,
 * so whatever the output already held stays in the result. AssignRows has to supply level storage
 * before there is a matrix to set.
 */
#include "audio/engine/mix/DspConnection.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "audio/engine/diag/MemoryUsageTracker.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ORRERY_MIX_VECTOR 1
#else
#define ORRERY_MIX_VECTOR 0
#endif

namespace orrery {
namespace {

const char kConnectionClassTag = 0;
DspConnection::NodeSystemQuery gNodeSystemQuery = nullptr;

using Matrix = float[kMaxConnectionChannels][kMaxConnectionChannels];

// The absolute value matters: a gain of -0.5 inverts the signal and must still be mixed. NaN
// compares false, so it counts as not silent.
inline bool Silent(float v) { return std::fabs(v) < kConnectionSilentGain; }

// Two gates apply: the build must include the SSE2 paths and the processor must report SSE2 at run
// time. Otherwise the scalar loops do the whole block.
bool VectorUnitAvailable() {
#if ORRERY_MIX_VECTOR
  return __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

// The sum of every row: out[r] += sum over c of m[r][c] x in[c]. Every
// dedicated loop below gives this result.
void MixAny(float* out, const float* in, int32_t o, int32_t i, int32_t frames, const Matrix& m) {
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t r = 0; r < o; ++r) {
      float sum = 0.0f;
      for (int32_t c = 0; c < i; ++c) sum += m[r][c] * in[c];
      out[r] += sum;
    }
    out += o;
    in += i;
  }
}

// Mixes single frames until the output pointer (and the input pointer when
// asked) is 16-byte aligned; some frame sizes never align, so at most four
// frames are spent. Returns the frames done.
template <typename Single>
int32_t AlignPrologue(float*& out, const float*& in, int32_t o, int32_t i, int32_t frames,
                      bool inputToo, Single single) {
  int32_t done = 0;
  auto aligned = [&] {
    // Evaluated again after each frame, since out and in are references that the loop moves. A
    // stereo output 8 bytes past a boundary aligns after one 8-byte frame. The vector loops use
    // unaligned loads and stores, so pointers that never align still give correct results.
    return (reinterpret_cast<uintptr_t>(out) & 15u) == 0 &&
           (!inputToo || (reinterpret_cast<uintptr_t>(in) & 15u) == 0);
  };
  while (done < frames && done < 4 && !aligned()) {
    single(out, in);
    out += o;
    in += i;
    ++done;
  }
  // The caller's pointers have already advanced by this many frames, so the count must become its
  // starting f; otherwise the next loops would run past the block.
  return done;
}

void Mix2From1(float* out, const float* in, int32_t frames, float g0, float g1, bool vector) {
  auto single = [&](float* po, const float* pi) {
    po[0] += g0 * pi[0];
    po[1] += g1 * pi[0];
  };
  int32_t f = 0;
#if ORRERY_MIX_VECTOR
  if (vector) {
    f = AlignPrologue(out, in, 2, 1, frames, true, single);
    const __m128 g = _mm_setr_ps(g0, g1, g0, g1);
    for (; f + 4 <= frames; f += 4) {
      const __m128 x = _mm_loadu_ps(in);
      const __m128 lo = _mm_unpacklo_ps(x, x);  // i0 i0 i1 i1
      const __m128 hi = _mm_unpackhi_ps(x, x);  // i2 i2 i3 i3
      _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(g, lo)));
      _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(g, hi)));
      out += 8;
      in += 4;
    }
  }
#else
  (void)vector;
#endif
  // After the vector loop fewer than four frames are left and this loop is skipped. Outputs are
  // stored before later inputs are read, so out and in must not overlap.
  for (; f + 4 <= frames; f += 4) {
    out[0] += g0 * in[0];
    out[1] += g1 * in[0];
    out[2] += g0 * in[1];
    out[3] += g1 * in[1];
    out[4] += g0 * in[2];
    out[5] += g1 * in[2];
    out[6] += g0 * in[3];
    out[7] += g1 * in[3];
    out += 8;
    in += 4;
  }
  for (; f < frames; ++f) {
    single(out, in);
    out += 2;
    in += 1;
  }
}

// Keeps left and right apart. The cross gains never reach this function, so MixSteady picks it
// only when both are silent.
void Mix2From2Diagonal(float* out, const float* in, int32_t frames, float g0, float g1, bool vector) {
  auto single = [&](float* po, const float* pi) {
    po[0] += g0 * pi[0];
    po[1] += g1 * pi[1];
  };
  int32_t f = 0;
#if ORRERY_MIX_VECTOR
  if (vector) {
    f = AlignPrologue(out, in, 2, 2, frames, false, single);
    const __m128 g = _mm_setr_ps(g0, g1, g0, g1);
    for (; f + 4 <= frames; f += 4) {
      _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(g, _mm_loadu_ps(in))));
      _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(g, _mm_loadu_ps(in + 4))));
      out += 8;
      in += 8;
    }
  }
#else
  (void)vector;
#endif
  for (; f + 4 <= frames; f += 4) {
    for (int k = 0; k < 4; ++k) {
      out[2 * k] += g0 * in[2 * k];
      out[2 * k + 1] += g1 * in[2 * k + 1];
    }
    out += 8;
    in += 8;
  }
  for (; f < frames; ++f) {
    single(out, in);
    out += 2;
    in += 2;
  }
}

// Used when at least one cross gain is audible. With a = 1, b = 0.5 and inputs 0.2 and 0.4, the
// left output grows by 0.2 + 0.2 = 0.4.
void Mix2From2Full(float* out, const float* in, int32_t frames, const Matrix& m) {
  const float a = m[0][0], b = m[0][1], c = m[1][0], d = m[1][1];
  int32_t f = 0;
  for (; f + 4 <= frames; f += 4) {
    for (int k = 0; k < 4; ++k) {
      const float l = in[2 * k], r = in[2 * k + 1];
      out[2 * k] += a * l + b * r;
      out[2 * k + 1] += c * l + d * r;
    }
    out += 8;
    in += 8;
  }
  for (; f < frames; ++f) {
    out[0] += a * in[0] + b * in[1];
    out[1] += c * in[0] + d * in[1];
    out += 2;
    in += 2;
  }
}

// 6 or 8 outputs from one input: one gain per output channel.
void MixWideFrom1(float* out, const float* in, int32_t o, int32_t frames, const Matrix& m, bool vector) {
  // Eight slots hold the widest layout served here. With o at 6 the last two stay unset, and the
  // loops below do not read them.
  float g[8];
  for (int32_t r = 0; r < o; ++r) g[r] = m[r][0];
  auto single = [&](float* po, const float* pi) {
    for (int32_t r = 0; r < o; ++r) po[r] += g[r] * pi[0];
  };
  int32_t f = 0;
#if ORRERY_MIX_VECTOR
  if (vector) {
    f = AlignPrologue(out, in, o, 1, frames, false, single);
    if (o == 8) {
      const __m128 ga = _mm_loadu_ps(g), gb = _mm_loadu_ps(g + 4);
      for (; f < frames; ++f) {
        const __m128 x = _mm_set1_ps(in[0]);
        _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(ga, x)));
        _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(gb, x)));
        out += 8;
        in += 1;
      }
    } else {
      // Two frames are twelve floats: three vectors.
      const __m128 ga = _mm_setr_ps(g[0], g[1], g[2], g[3]);
      // The middle vector straddles two frames: outputs 4 and 5 of the first, then 0 and 1 of the
      // second, which is why x01 holds in[0] twice and in[1] twice.
      const __m128 gb = _mm_setr_ps(g[4], g[5], g[0], g[1]);
      const __m128 gc = _mm_setr_ps(g[2], g[3], g[4], g[5]);
      for (; f + 2 <= frames; f += 2) {
        const __m128 x0 = _mm_set1_ps(in[0]);
        const __m128 x1 = _mm_set1_ps(in[1]);
        const __m128 x01 = _mm_setr_ps(in[0], in[0], in[1], in[1]);
        _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(ga, x0)));
        _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(gb, x01)));
        _mm_storeu_ps(out + 8, _mm_add_ps(_mm_loadu_ps(out + 8), _mm_mul_ps(gc, x1)));
        out += 12;
        in += 2;
      }
    }
  }
#else
  (void)vector;
#endif
  for (; f + 4 <= frames; f += 4) {
    for (int k = 0; k < 4; ++k) {
      for (int32_t r = 0; r < o; ++r) out[r] += g[r] * in[0];
      out += o;
      in += 1;
    }
  }
  for (; f < frames; ++f) {
    single(out, in);
    out += o;
    in += 1;
  }
}

// 6 or 8 outputs from two inputs, only the two front gains carrying signal.
void MixWideFrom2TwoGains(float* out, const float* in, int32_t o, int32_t frames, float g0, float g1) {
  // Outputs from 2 up are left alone because their gains are silent, so sound already mixed there
  // stays. out[o] is the first channel of the second frame.
  int32_t f = 0;
  for (; f + 2 <= frames; f += 2) {
    out[0] += g0 * in[0];
    out[1] += g1 * in[1];
    out[o] += g0 * in[2];
    out[o + 1] += g1 * in[3];
    out += 2 * o;
    in += 4;
  }
  if (f < frames) {
    out[0] += g0 * in[0];
    out[1] += g1 * in[1];
  }
}

void MixWideFrom2Full(float* out, const float* in, int32_t o, int32_t frames, const Matrix& m, bool vector) {
  float a[8], b[8];
  for (int32_t r = 0; r < o; ++r) {
    a[r] = m[r][0];
    b[r] = m[r][1];
  }
  int32_t f = 0;
#if ORRERY_MIX_VECTOR
  if (vector) {
    if (o == 8) {
      const __m128 a0 = _mm_loadu_ps(a), a1 = _mm_loadu_ps(a + 4);
      const __m128 b0 = _mm_loadu_ps(b), b1 = _mm_loadu_ps(b + 4);
      for (; f < frames; ++f) {
        const __m128 l = _mm_set1_ps(in[0]), r = _mm_set1_ps(in[1]);
        _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_add_ps(_mm_mul_ps(a0, l), _mm_mul_ps(b0, r))));
        _mm_storeu_ps(out + 4,
                      _mm_add_ps(_mm_loadu_ps(out + 4), _mm_add_ps(_mm_mul_ps(a1, l), _mm_mul_ps(b1, r))));
        out += 8;
        in += 2;
      }
    } else {
      // Two frames are twelve floats: three vectors.
      const __m128 a0 = _mm_setr_ps(a[0], a[1], a[2], a[3]);
      const __m128 a1 = _mm_setr_ps(a[4], a[5], a[0], a[1]);
      const __m128 a2 = _mm_setr_ps(a[2], a[3], a[4], a[5]);
      const __m128 b0 = _mm_setr_ps(b[0], b[1], b[2], b[3]);
      const __m128 b1 = _mm_setr_ps(b[4], b[5], b[0], b[1]);
      const __m128 b2 = _mm_setr_ps(b[2], b[3], b[4], b[5]);
      for (; f + 2 <= frames; f += 2) {
        const __m128 l0 = _mm_set1_ps(in[0]), r0 = _mm_set1_ps(in[1]);
        const __m128 l1 = _mm_set1_ps(in[2]), r1 = _mm_set1_ps(in[3]);
        const __m128 l01 = _mm_setr_ps(in[0], in[0], in[2], in[2]);
        const __m128 r01 = _mm_setr_ps(in[1], in[1], in[3], in[3]);
        _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_add_ps(_mm_mul_ps(a0, l0), _mm_mul_ps(b0, r0))));
        _mm_storeu_ps(out + 4,
                      _mm_add_ps(_mm_loadu_ps(out + 4), _mm_add_ps(_mm_mul_ps(a1, l01), _mm_mul_ps(b1, r01))));
        _mm_storeu_ps(out + 8,
                      _mm_add_ps(_mm_loadu_ps(out + 8), _mm_add_ps(_mm_mul_ps(a2, l1), _mm_mul_ps(b2, r1))));
        out += 12;
        in += 4;
      }
    }
  }
#else
  (void)vector;
#endif
  for (; f + 2 <= frames; f += 2) {
    for (int32_t r = 0; r < o; ++r) out[r] += a[r] * in[0] + b[r] * in[1];
    for (int32_t r = 0; r < o; ++r) out[o + r] += a[r] * in[2] + b[r] * in[3];
    out += 2 * o;
    in += 4;
  }
  if (f < frames) {
    for (int32_t r = 0; r < o; ++r) out[r] += a[r] * in[0] + b[r] * in[1];
  }
}

// n channels to n channels through the diagonal only.
void MixDiagonal(float* out, const float* in, int32_t n, int32_t frames, const Matrix& m, bool vector) {
  // n must not exceed 8. MixSteady passes 6 or 8, and the vector branch treats whatever is not 8
  // as 6.
  float g[8];
  for (int32_t k = 0; k < n; ++k) g[k] = m[k][k];
  auto single = [&](float* po, const float* pi) {
    for (int32_t k = 0; k < n; ++k) po[k] += g[k] * pi[k];
  };
  int32_t f = 0;
#if ORRERY_MIX_VECTOR
  if (vector) {
    f = AlignPrologue(out, in, n, n, frames, false, single);
    if (n == 8) {
      const __m128 ga = _mm_loadu_ps(g), gb = _mm_loadu_ps(g + 4);
      for (; f < frames; ++f) {
        _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(ga, _mm_loadu_ps(in))));
        _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(gb, _mm_loadu_ps(in + 4))));
        out += 8;
        in += 8;
      }
    } else {
      const __m128 ga = _mm_setr_ps(g[0], g[1], g[2], g[3]);
      const __m128 gb = _mm_setr_ps(g[4], g[5], g[0], g[1]);
      const __m128 gc = _mm_setr_ps(g[2], g[3], g[4], g[5]);
      for (; f + 2 <= frames; f += 2) {
        _mm_storeu_ps(out, _mm_add_ps(_mm_loadu_ps(out), _mm_mul_ps(ga, _mm_loadu_ps(in))));
        _mm_storeu_ps(out + 4, _mm_add_ps(_mm_loadu_ps(out + 4), _mm_mul_ps(gb, _mm_loadu_ps(in + 4))));
        _mm_storeu_ps(out + 8, _mm_add_ps(_mm_loadu_ps(out + 8), _mm_mul_ps(gc, _mm_loadu_ps(in + 8))));
        out += 12;
        in += 12;
      }
    }
  }
#else
  (void)vector;
#endif
  for (; f + 4 <= frames; f += 4) {
    for (int k = 0; k < 4; ++k) {
      single(out, in);
      out += n;
      in += n;
    }
  }
  for (; f < frames; ++f) {
    single(out, in);
    out += n;
    in += n;
  }
}

// n channels to n channels, every entry.
template <int N>
void MixSquareFull(float* out, const float* in, int32_t frames, const Matrix& m) {
  float g[N][N];
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) g[r][c] = m[r][c];
  for (int32_t f = 0; f < frames; ++f) {
    for (int r = 0; r < N; ++r) {
      float sum = 0.0f;
      for (int c = 0; c < N; ++c) sum += g[r][c] * in[c];
      out[r] += sum;
    }
    out += N;
    in += N;
  }
}

// Tests against the silence limit rather than zero, so a leftover gain of 1e-7 does not force the
// slower full matrix.
bool OffDiagonalSilent(const Matrix& m, int32_t n) {
  for (int32_t r = 0; r < n; ++r)
    for (int32_t c = 0; c < n; ++c)
      if (r != c && !Silent(m[r][c])) return false;
  return true;
}

}  // namespace

// The links must point at themselves before IsEmpty or Unlink can work. Rows and columns start at
// 0 with null level pointers, so no levels exist until AssignRows runs.
DspConnection::DspConnection() : classTag_(&kConnectionClassTag) {
  outputSide.MakeEmpty();
  inputSide.MakeEmpty();
}

void DspConnection::SetNodeSystemQuery(NodeSystemQuery query) { gNodeSystemQuery = query; }

// Hands out floats from the caller's storage: nothing is allocated here and nothing is cleared, so
// the levels need values, for instance from Reset, before mixing. With 2 rows and 2 columns the
// cursor moves on by 2 x 3 x 2 = 12 floats.
AudioResult DspConnection::AssignRows(float** cursor, int32_t rows, int32_t columns) {
  if (cursor == nullptr || *cursor == nullptr || rows < 1 || rows > kMaxConnectionChannels ||
      columns < 0 || columns > kMaxConnectionChannels)
    return kAudioInvalidArgument;
  // Raised before the rows are laid out, so the stride and columns_ agree and each row has its
  // diagonal entry.
  if (columns < rows) columns = rows;
  rows_ = static_cast<int16_t>(rows);
  columns_ = static_cast<int16_t>(columns);
  for (int32_t r = 0; r < kMaxConnectionChannels; ++r) {
    if (r < rows) {
      target_[r] = *cursor;
      current_[r] = *cursor + columns;
      delta_[r] = *cursor + 2 * columns;
      *cursor += 3 * columns;
    } else {
      target_[r] = current_[r] = delta_[r] = nullptr;
    }
  }
  return kAudioOk;
}

// Drops to zero levels at once, without a ramp. With levelsSet_ at 0, NeedsMix no longer looks at
// the matrix. Nodes and list links are not touched.
AudioResult DspConnection::Reset() {
  spare_ = 0;
  scale_ = 1.0f;
  rampRemaining_ = 0;
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      target_[r][c] = 0.0f;
      current_[r][c] = 0.0f;
      delta_[r][c] = 0.0f;
    }
  }
  levelsSet_ = 0;
  return kAudioOk;
}

// Writes current_ together with target_ and cancels the ramp, so the next Mix uses unity gains
// from its first frame. Old deltas have no effect, because MixRamp runs only while rampRemaining_
// is above 0. levelsSet_ keeps its value.
AudioResult DspConnection::SetIdentity() {
  for (int32_t r = 0; r < rows_; ++r)
    for (int32_t c = 0; c < columns_; ++c) current_[r][c] = target_[r][c] = (r == c ? 1.0f : 0.0f);
  scale_ = 1.0f;
  rampRemaining_ = 0;
  return kAudioOk;
}

// Builds the targets for a pan position and lets UpdateRamp glide there. Only the requested area,
// clipped to the assigned one, is rewritten; cells outside it keep their targets. A null or
// rejected input node fails before any level changes.
AudioResult DspConnection::SetLevelsFromPan(float pan, int32_t rowCount, int32_t columnCount,
                                            int32_t speakerMode) {
  if (inputNode_ == nullptr || (gNodeSystemQuery != nullptr && !gNodeSystemQuery(inputNode_)))
    return kAudioExhausted;
  if (rowCount < 0 || columnCount < 0) return kAudioInvalidArgument;
  // Never beyond the rows and columns this connection was given.
  const int32_t rows = rowCount < rows_ ? rowCount : rows_;
  const int32_t columns = columnCount < columns_ ? columnCount : columns_;
  if (!(pan >= -1.0f)) pan = -1.0f;  // NaN goes left
  if (pan > 1.0f) pan = 1.0f;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < columns; ++c) target_[r][c] = 0.0f;
  // The layouts below name fixed cells; this drops those outside the clipped area instead of
  // writing past a row.
  auto set = [&](int32_t r, int32_t c, float v) {
    if (r < rows && c < columns) target_[r][c] = v;
  };
  auto identity = [&] {
    for (int32_t k = 0; k < rows && k < columns; ++k) target_[k][k] = 1.0f;
  };
  // Maps -1..1 to 0..1. The balance gains hold the near side at 1 and fade only the far side: pan
  // 0 gives 1 and 1, while pan 0.5 gives f = 0.75, so gL = 0.5 and gR = 1.
  const float f = (pan + 1.0f) * kPanCentre;
  const float gL = f <= kPanCentre ? 1.0f : 2.0f * (1.0f - f);
  const float gR = f <= kPanCentre ? 2.0f * f : 1.0f;
  if (speakerMode == kSpeakerModeRaw) {
    identity();
  } else if (speakerMode == kSpeakerModeMono) {
    for (int32_t c = 0; c < columns; ++c) set(0, c, 1.0f);
  } else if (speakerMode == kSpeakerModeStereo || speakerMode == kSpeakerModeStereoLinear) {
    // A single channel is panned, not balanced. Plain stereo takes square roots so that the
    // squared gains sum to 1, about 0.707 each at the centre; the linear mode gives 0.5 each.
    if (columnCount == 1) {
      if (speakerMode == kSpeakerModeStereo) {
        set(0, 0, std::sqrt(1.0f - f));
        set(1, 0, std::sqrt(f));
      } else {
        set(0, 0, 1.0f - f);
        set(1, 0, f);
      }
    } else if (columnCount == 2) {
      set(0, 0, gL);
      set(1, 1, gR);
    } else if (columnCount == 4) {
      set(0, 0, gL);
      set(0, 2, gL * kDownMixCentre);
      set(0, 3, gL * kDownMixQuadRear);
      set(1, 1, gR);
      set(1, 2, gR * kDownMixCentre);
      set(1, 3, gR * kDownMixQuadRear);
    } else if (columnCount == 6 || columnCount == 8) {
      set(0, 0, gL);
      set(0, 2, gL * kDownMixCentre);
      set(0, 4, gL * kDownMixLeftOfLeft);
      set(0, 5, gL * kDownMixRightIntoLeft);
      set(1, 1, gR);
      set(1, 2, gR * kDownMixCentre);
      set(1, 4, gR * kDownMixLeftIntoRight);
      set(1, 5, gR * kDownMixRightOfRight);
      if (columnCount == 8) {
        set(0, 6, gL);
        set(1, 7, gR);
      }
    } else {
      identity();
    }
  } else if (speakerMode >= 3 && speakerMode <= 8) {
    // In these modes one or two channels feed only outputs 0 and 1. Wider sources go straight
    // through on the diagonal, where pan has no effect.
    if (columnCount == 1) {
      set(0, 0, std::sqrt(1.0f - f));
      set(1, 0, std::sqrt(f));
    } else if (columnCount == 2) {
      set(0, 0, gL);
      set(1, 1, gR);
    } else {
      identity();
    }
  }
  levelsSet_ = 1;
  UpdateRamp();
  return kAudioOk;
}

// The table is packed with count values per row, so row r starts at levels[r * count] and the
// caller must supply rows_ x count floats.
AudioResult DspConnection::SetLevels(const float* levels, int32_t count) {
  if (levels == nullptr || count < 0) return kAudioInvalidArgument;
  if (count == 0) return kAudioOk;
  if (count > columns_) return kAudioInvalidArgument;
  // A one- or two-column table for 6 or 8 outputs leaves the later columns as they were; in other
  // cases those columns are zeroed.
  const bool keepRest = (rows_ == 6 || rows_ == 8) && (count == 1 || count == 2);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < count; ++c) target_[r][c] = levels[r * count + c];
    if (!keepRest)
      for (int32_t c = count; c < columns_; ++c) target_[r][c] = 0.0f;
  }
  levelsSet_ = 1;
  UpdateRamp();
  return kAudioOk;
}

// Replaces the targets of one output channel. Columns past count become 0, so a short list
// silences the remaining inputs in that row.
AudioResult DspConnection::SetRow(int32_t row, const float* values, int32_t count) {
  if (values == nullptr || count < 0) return kAudioInvalidArgument;
  if (count == 0) return kAudioOk;
  if (row < 0 || row >= rows_) return kAudioIndexOutOfRange;
  if (count > columns_) return kAudioInvalidArgument;
  for (int32_t c = 0; c < columns_; ++c) target_[row][c] = c < count ? values[c] : 0.0f;
  levelsSet_ = 1;
  UpdateRamp();
  return kAudioOk;
}

AudioResult DspConnection::SetScale(float value) {
  if (!(value >= kConnectionMinimumScale)) value = kConnectionMinimumScale;  // NaN too
  if (value > 1.0f) value = 1.0f;
  // Leaving here keeps a repeated scale from recomputing the deltas and starting a running ramp
  // over at 64 samples.
  if (value == scale_) return kAudioOk;
  scale_ = value;
  UpdateRamp();
  return kAudioOk;
}

// Takes the ramp state along, so this connection carries on a running ramp from the same point.
// Only rows and columns both sides have are copied; further cells keep their values, as do nodes
// and links.
AudioResult DspConnection::CopyFrom(const DspConnection& other) {
  scale_ = other.scale_;
  const int32_t rows = rows_ < other.rows_ ? rows_ : other.rows_;
  const int32_t columns = columns_ < other.columns_ ? columns_ : other.columns_;
  for (int32_t r = 0; r < rows; ++r) {
    std::memcpy(target_[r], other.target_[r], sizeof(float) * columns);
    std::memcpy(current_[r], other.current_[r], sizeof(float) * columns);
    std::memcpy(delta_[r], other.delta_[r], sizeof(float) * columns);
  }
  rampRemaining_ = other.rampRemaining_;
  levelsSet_ = other.levelsSet_;
  return kAudioOk;
}

// Compares exactly, over the whole assigned matrix and not just the channels passed in. A pending
// ramp counts as not identity because current_ is still on its way.
AudioResult DspConnection::IsIdentity(int32_t inputChannels, int32_t outputChannels) const {
  if (inputChannels != outputChannels) return kAudioInvalidArgument;
  if (rampRemaining_ != 0 || scale_ != 1.0f) return kAudioNotIdentity;
  for (int32_t r = 0; r < rows_; ++r)
    for (int32_t c = 0; c < columns_; ++c)
      if (target_[r][c] != (r == c ? 1.0f : 0.0f)) return kAudioNotIdentity;
  return kAudioOk;
}

AudioResult DspConnection::OnlyFirstInput(int32_t rows, int32_t columns) const {
  if (columns == 1) return kAudioOk;
  if (rows > rows_) rows = rows_;
  if (columns > columns_) columns = columns_;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 1; c < columns; ++c)
      if (target_[r][c] != 0.0f) return kAudioTooManyChannels;
  return kAudioOk;
}

// Aims from wherever current_ stands, so a change in the middle of a ramp bends it without a jump.
// Going from 0 to 1 at scale 1 gives a delta of 1/64 = 0.015625.
void DspConnection::UpdateRamp() {
  float sum = 0.0f;
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const float d = kConnectionRampStep * (scale_ * target_[r][c] - current_[r][c]);
      delta_[r][c] = d;
      sum += std::fabs(d);
    }
  }
  // Below the threshold the counter is left alone. A lone change of 0.0005 sums to about
  // 0.0000078, so with no ramp running current_ keeps its values.
  if (sum >= kConnectionRampThreshold) rampRemaining_ = kConnectionRampSamples;
}

void DspConnection::FinishRamp() {
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      current_[r][c] = scale_ * target_[r][c];
      delta_[r][c] = 0.0f;
    }
  }
  rampRemaining_ = 0;
}

// frames must not exceed rampRemaining_; Mix passes the smaller of the two. The levels move after
// a frame has been mixed, so the first frame still uses the old gains.
void DspConnection::MixRamp(float* out, const float* in, int32_t o, int32_t i, int32_t frames) {
  const int32_t rows = o < rows_ ? o : rows_;
  const int32_t columns = i < columns_ ? i : columns_;
  for (int32_t f = 0; f < frames; ++f) {
    for (int32_t r = 0; r < rows; ++r) {
      float sum = 0.0f;
      for (int32_t c = 0; c < columns; ++c) sum += current_[r][c] * in[c];
      out[r] += sum;
    }
    // Every level moves, used or not, so the ramp ends where it should.
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < columns_; ++c) current_[r][c] += delta_[r][c];
    out += o;
    in += i;
  }
  rampRemaining_ = static_cast<int16_t>(rampRemaining_ - frames);
  // Repeated additions can leave rounding error, so the exact product is stored once the ramp has
  // run out. A block of 48 frames leaves 16 for the next Mix.
  if (rampRemaining_ == 0) {
    for (int32_t r = 0; r < rows_; ++r)
      for (int32_t c = 0; c < columns_; ++c) current_[r][c] = scale_ * target_[r][c];
  }
}

void DspConnection::MixSteady(float* out, const float* in, int32_t o, int32_t i, int32_t frames) const {
  // Starts as all zeros, so channels beyond rows_ or columns_ read a gain of 0 and the loops never
  // meet a null row pointer.
  Matrix m = {};
  for (int32_t r = 0; r < rows_; ++r)
    for (int32_t c = 0; c < columns_; ++c) m[r][c] = current_[r][c];
  const bool vector = VectorUnitAvailable();
  if (o == 2 && i == 1) {
    Mix2From1(out, in, frames, m[0][0], m[1][0], vector);
  } else if (o == 2 && i == 2) {
    if (Silent(m[0][1]) && Silent(m[1][0]))
      Mix2From2Diagonal(out, in, frames, m[0][0], m[1][1], vector);
    else
      Mix2From2Full(out, in, frames, m);
  } else if ((o == 6 || o == 8) && i == 1) {
    MixWideFrom1(out, in, o, frames, m, vector);
  } else if ((o == 6 || o == 8) && i == 2) {
    // The gains of outputs 2 and up must be silent as well, or skipping them would lose sound.
    bool twoGains = Silent(m[0][1]) && Silent(m[1][0]);
    for (int32_t r = 2; r < o && twoGains; ++r) twoGains = Silent(m[r][0]) && Silent(m[r][1]);
    if (twoGains)
      MixWideFrom2TwoGains(out, in, o, frames, m[0][0], m[1][1]);
    else
      MixWideFrom2Full(out, in, o, frames, m, vector);
  } else if (o == i && (o == 6 || o == 8)) {
    // Decided on the levels in use: a target that reads as identity may
    // still be ramping towards it from elsewhere.
    if (OffDiagonalSilent(m, o))
      MixDiagonal(out, in, o, frames, m, vector);
    else if (o == 6)
      MixSquareFull<6>(out, in, frames, m);
    else
      MixSquareFull<8>(out, in, frames, m);
  } else {
    MixAny(out, in, o, i, frames, m);
  }
}

AudioResult DspConnection::Mix(float* out, const float* in, int32_t outputChannels,
                               int32_t inputChannels, int32_t frames) {
  // No input is a success that adds nothing and leaves a pending ramp where it was.
  if (in == nullptr) return kAudioOk;
  if (out == nullptr || outputChannels < 1 || outputChannels > kMaxConnectionChannels ||
      inputChannels < 1 || inputChannels > kMaxConnectionChannels || frames < 0)
    return kAudioInvalidArgument;
  if (rampRemaining_ > 0 && frames > 0) {
    // With 256 frames and a fresh ramp, 64 go through MixRamp and 192 through MixSteady.
    const int32_t n = frames < rampRemaining_ ? frames : rampRemaining_;
    MixRamp(out, in, outputChannels, inputChannels, n);
    out += static_cast<ptrdiff_t>(n) * outputChannels;
    in += static_cast<ptrdiff_t>(n) * inputChannels;
    frames -= n;
  }
  // Tested after the ramp, so a fade to scale 0 is mixed to its end before the connection goes
  // quiet.
  if (frames == 0 || Silent(scale_)) return kAudioOk;
  MixSteady(out, in, outputChannels, inputChannels, frames);
  return kAudioOk;
}

// Several inputs force mixing because their signals have to be summed. Levels that were not set
// are ignored, so a fresh connection with matching channels passes through. IsIdentity is reached
// only with equal counts, so its argument error cannot arise here.
bool DspConnection::NeedsMix(int32_t nodeInputCount, int32_t deliveredChannels,
                             int32_t wantedChannels) const {
  if (nodeInputCount > 1 || scale_ != 1.0f) return true;
  if (deliveredChannels != wantedChannels) return true;
  if (levelsSet_ != 0 && IsIdentity(deliveredChannels, wantedChannels) != kAudioOk) return true;
  return false;
}

AudioResult DspConnection::GetMemoryUsed(MemoryUsageTracker* tracker) const {
  // Counts the object alone; the level floats came from the caller's cursor and are not included.
  MemoryAdd(tracker, kMemoryTypeConnections, static_cast<int64_t>(sizeof(DspConnection)));
  return kAudioOk;
}

}  // namespace orrery
