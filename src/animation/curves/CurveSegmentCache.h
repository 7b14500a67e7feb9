// The cached cubic segment of a keyframe curve, safe to read and fill from
// several threads at once.
//
// A curve caches the polynomial of the segment it last evaluated, so that
// evaluating at steadily advancing times costs one comparison and one
// cubic. Filling the cache is a write made by an evaluation, and one curve
// (a clip's, or a sound's volume curve) may be evaluated by two threads at
// once; an unguarded cache would then tear, giving one thread the interval
// of one segment with the coefficients of another. The cache is therefore a
// sequence lock over relaxed atomic fields: a reader copies the fields and
// keeps the copy only when the sequence number was even and unchanged
// around the copy; a writer takes the sequence number from even to odd with
// a compare-and-swap, stores, and makes it even again. A writer that finds
// another writer at work simply does not store (its caller already holds
// the segment it built), and a reader that finds a write in progress
// treats the cache as empty. No thread ever waits.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/math/MathConstants.h"

namespace orrery {

// One cubic segment in power form: per component c,
// value = ((a[c] s + b[c]) s + c[c]) s + d[c] with s = time - left, for
// times in [left, right); index is the segment's left key (also the search
// hint).
template <int N>
struct CurveSegment {
  int32_t index = 0;
  float left = kFloatInfinity;
  float right = kFloatInfinity;
  float a[N] = {};
  float b[N] = {};
  float c[N] = {};
  float d[N] = {};

  bool Contains(float time) const { return left <= time && time < right; }
  float Component(int k, float time) const {
    const float s = time - left;
    return ((a[k] * s + b[k]) * s + c[k]) * s + d[k];
  }
};

template <int N>
class CurveSegmentCache {
 public:
  CurveSegmentCache() { Invalidate(); }
  CurveSegmentCache(const CurveSegmentCache& other) { CopyFrom(other); }
  CurveSegmentCache& operator=(const CurveSegmentCache& other) {
    if (this != &other) CopyFrom(other);
    return *this;
  }

  // A consistent copy of the cached segment; false while another thread
  // writes it (the caller then searches as for an empty cache).
  bool Load(CurveSegment<N>& out) const {
    const uint32_t before = sequence_.load(std::memory_order_acquire);
    if ((before & 1u) != 0) return false;
    out.index = index_.load(std::memory_order_relaxed);
    out.left = left_.load(std::memory_order_relaxed);
    out.right = right_.load(std::memory_order_relaxed);
    for (int k = 0; k < N; ++k) {
      out.a[k] = coefficients_[k].load(std::memory_order_relaxed);
      out.b[k] = coefficients_[N + k].load(std::memory_order_relaxed);
      out.c[k] = coefficients_[2 * N + k].load(std::memory_order_relaxed);
      out.d[k] = coefficients_[3 * N + k].load(std::memory_order_relaxed);
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    return sequence_.load(std::memory_order_relaxed) == before;
  }

  // Asks for the cache's line for writing ahead of a Store, so that taking
  // it overlaps the work that builds the segment.
  void PrepareStore() const { __builtin_prefetch(&sequence_, 1); }

  // Stores the segment unless another thread is storing right now.
  void Store(const CurveSegment<N>& segment) {
    uint32_t expected = sequence_.load(std::memory_order_relaxed);
    if ((expected & 1u) != 0) return;
    if (!sequence_.compare_exchange_strong(expected, expected + 1, std::memory_order_acq_rel,
                                           std::memory_order_relaxed)) {
      return;
    }
    std::atomic_thread_fence(std::memory_order_release);
    WriteFields(segment);
    sequence_.store(expected + 2, std::memory_order_release);
  }

  // Index 0 and an interval no time lies in. Always takes effect: it waits
  // out a store in progress on another thread (a few dozen instructions).
  void Invalidate() {
    CurveSegment<N> empty;
    for (;;) {
      uint32_t expected = sequence_.load(std::memory_order_relaxed);
      if ((expected & 1u) == 0 && sequence_.compare_exchange_weak(expected, expected + 1, std::memory_order_acq_rel,
                                                                  std::memory_order_relaxed)) {
        std::atomic_thread_fence(std::memory_order_release);
        WriteFields(empty);
        sequence_.store(expected + 2, std::memory_order_release);
        return;
      }
    }
  }

 private:
  void CopyFrom(const CurveSegmentCache& other) {
    CurveSegment<N> segment;
    if (!other.Load(segment)) segment = CurveSegment<N>();
    sequence_.store(0, std::memory_order_relaxed);
    WriteFields(segment);
  }

  void WriteFields(const CurveSegment<N>& segment) {
    index_.store(segment.index, std::memory_order_relaxed);
    left_.store(segment.left, std::memory_order_relaxed);
    right_.store(segment.right, std::memory_order_relaxed);
    for (int k = 0; k < N; ++k) {
      coefficients_[k].store(segment.a[k], std::memory_order_relaxed);
      coefficients_[N + k].store(segment.b[k], std::memory_order_relaxed);
      coefficients_[2 * N + k].store(segment.c[k], std::memory_order_relaxed);
      coefficients_[3 * N + k].store(segment.d[k], std::memory_order_relaxed);
    }
  }

  std::atomic<uint32_t> sequence_{0};
  std::atomic<int32_t> index_{0};
  std::atomic<float> left_{kFloatInfinity};
  std::atomic<float> right_{kFloatInfinity};
  std::atomic<float> coefficients_[4 * N] = {};
};

}  // namespace orrery
