// SSE form of the 4x4 product. It performs exactly the multiplications and
// additions of the portable form, in the same order, so both give the same
// bits.
#include "core/math/Matrix4x4.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace orrery {

void MultiplyMatrix4x4Simd(const Matrix4x4& a, const Matrix4x4& b, Matrix4x4& out) {
#if defined(__SSE__)
  const __m128 a0 = _mm_loadu_ps(a.m);
  const __m128 a1 = _mm_loadu_ps(a.m + 4);
  const __m128 a2 = _mm_loadu_ps(a.m + 8);
  const __m128 a3 = _mm_loadu_ps(a.m + 12);
  __m128 columns[4];
  for (int column = 0; column < 4; ++column) {
    // One load of b's column, each element broadcast by a shuffle.
    const __m128 bColumn = _mm_loadu_ps(b.m + column * 4);
    __m128 sum = _mm_mul_ps(a0, _mm_shuffle_ps(bColumn, bColumn, _MM_SHUFFLE(0, 0, 0, 0)));
    sum = _mm_add_ps(sum, _mm_mul_ps(a1, _mm_shuffle_ps(bColumn, bColumn, _MM_SHUFFLE(1, 1, 1, 1))));
    sum = _mm_add_ps(sum, _mm_mul_ps(a2, _mm_shuffle_ps(bColumn, bColumn, _MM_SHUFFLE(2, 2, 2, 2))));
    sum = _mm_add_ps(sum, _mm_mul_ps(a3, _mm_shuffle_ps(bColumn, bColumn, _MM_SHUFFLE(3, 3, 3, 3))));
    columns[column] = sum;
  }
  // Stored only after every column of b has been read, so out may be b.
  _mm_storeu_ps(out.m, columns[0]);
  _mm_storeu_ps(out.m + 4, columns[1]);
  _mm_storeu_ps(out.m + 8, columns[2]);
  _mm_storeu_ps(out.m + 12, columns[3]);
#else
  MultiplyMatrix4x4(a, b, out);
#endif
}

}  // namespace orrery
