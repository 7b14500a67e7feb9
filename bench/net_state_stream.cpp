// 1,000 transforms' local position, rotation and scale (ten floats each,
// about a third changed per frame from a fixed seed) written through the
// state synchronisation stream in delta mode, against a flat hand-written
// writer of the same bits into the same byte buffer; and the same for
// reading. Both sides' bits and new-state buffers are checked to be
// identical before timing. Goal: at most 1.5x.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "PeerMedian.h"
#include "network/StateSyncStream.h"
#include "network/library/NetBitStream.h"

namespace orrery {
namespace {

constexpr int kTransforms = 1000;
constexpr int kFloats = kTransforms * 10;
// Far below the 0.5 added to a changed float, while an unchanged one differs by 0, so the choice
// of floats in TheFrames alone decides the change bits.
constexpr float kThreshold = 0.001f;

struct Frames {
  std::vector<float> previous;  // the baseline frame's values
  std::vector<float> current;
  // The bytes of previous, with float i at offset 4 * i; both writers and both readers take their
  // baseline from here.
  std::vector<uint8_t> previousState;
};

const Frames& TheFrames() {
  // Built once, on the first call, so all four benchmarks work on the same values.
  static Frames frames = [] {
    Frames f;
    std::mt19937 random(133);
    std::uniform_real_distribution<float> value(-10.0f, 10.0f);
    for (int i = 0; i < kFloats; ++i) f.previous.push_back(value(random));
    f.current = f.previous;
    for (int i = 0; i < kFloats; ++i) {
      // Some 3,333 of the 10,000 floats change. With one bit for each float and 32 more for a
      // changed one, a frame takes about 116,700 bits, or 14.6 KB.
      if (random() % 3 == 0) f.current[static_cast<size_t>(i)] += 0.5f;
    }
    f.previousState.resize(kFloats * 4);
    std::memcpy(f.previousState.data(), f.previous.data(), f.previousState.size());
    return f;
  }();
  return frames;
}

// The flat peer: the same bits (change bit, then the float big-endian,
// most significant bit first) into a plain byte buffer.
struct FlatBits {
  std::vector<uint8_t> bytes;
  // Bits written so far, which is also the position of the next one.
  size_t bits = 0;
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      // A zero byte is added at each byte boundary, so setting the one bits is enough. Put(1, 1)
      // and then 32 bits take five bytes, the last with seven zero bits of padding.
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1u) bytes[bits / 8] |= static_cast<uint8_t>(0x80u >> (bits % 8));
      ++bits;
    }
  }
  // Moves at forward by count, so successive calls with the same variable read on. The caller must
  // not ask for more bits than Put wrote.
  uint32_t Get(size_t& at, int count) const {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++at) v = (v << 1) | ((bytes[at / 8] >> (7 - at % 8)) & 1u);
    return v;
  }
};

void FlatWrite(const Frames& f, FlatBits& out, std::vector<uint8_t>& state) {
  // Clearing keeps the vector's capacity, so after the first run the timed writes need no new
  // memory.
  out.bytes.clear();
  out.bits = 0;
  state.resize(kFloats * 4);
  for (int i = 0; i < kFloats; ++i) {
    float previous;
    std::memcpy(&previous, f.previousState.data() + 4 * i, 4);
    const float v = f.current[static_cast<size_t>(i)];
    // A difference equal to the threshold counts as a change, and so does a NaN, for which the
    // comparison is false.
    if (std::fabs(v - previous) < kThreshold) {
      out.Put(0, 1);
      // The state keeps the baseline and not v, because the reader knows only the baseline. With
      // 1.0 before and 1.0006 now, both ends hold 1.0, and slow drift is still measured from
      // there.
      std::memcpy(state.data() + 4 * i, &previous, 4);
    } else {
      uint32_t raw;
      std::memcpy(&raw, &v, 4);
      out.Put(1, 1);
      out.Put(raw, 32);
      std::memcpy(state.data() + 4 * i, &v, 4);
    }
  }
}

void OursWrite(const Frames& f, net::NetBitStream& stream, std::vector<uint8_t>& state) {
  stream.Reset();
  state.clear();
  // Made anew for each frame, so that it starts at the beginning of the baseline. The last
  // argument is false for writing and true in OursRead.
  StateSyncStream writer(stream, &state, f.previousState.data(), f.previousState.size(), false);
  for (int t = 0; t < kTransforms; ++t) {
    const float* v = f.current.data() + 10 * t;
    Vector3 position(v[0], v[1], v[2]);
    Quaternion rotation(v[3], v[4], v[5], v[6]);
    Vector3 scale(v[7], v[8], v[9]);
    // Position, rotation, scale is the order of the ten floats in the flat writer; another order
    // would change the bits.
    writer.SerializeVector(position, kThreshold);
    writer.SerializeQuaternion(rotation, kThreshold);
    writer.SerializeVector(scale, kThreshold);
  }
}

void FlatRead(const Frames& f, const FlatBits& in, std::vector<float>& values, std::vector<uint8_t>& state) {
  size_t at = 0;
  state.resize(kFloats * 4);
  values.resize(kFloats);
  for (int i = 0; i < kFloats; ++i) {
    float v;
    // Starts from the baseline, which stands when the change bit is 0.
    std::memcpy(&v, f.previousState.data() + 4 * i, 4);
    if (in.Get(at, 1) != 0) {
      const uint32_t raw = in.Get(at, 32);
      std::memcpy(&v, &raw, 4);
    }
    values[static_cast<size_t>(i)] = v;
    std::memcpy(state.data() + 4 * i, &v, 4);
  }
}

void OursRead(const Frames& f, const net::NetBitStream& written, std::vector<float>& values,
              std::vector<uint8_t>& state) {
  // A new reader for each run starts at the first bit and leaves the written stream as it is. The
  // padding in the last byte does no harm, as the number of transforms ends the reading.
  net::NetBitStream in(written.Data(), written.ByteCount(), false);
  state.clear();
  values.resize(kFloats);
  StateSyncStream reader(in, &state, f.previousState.data(), f.previousState.size(), true);
  for (int t = 0; t < kTransforms; ++t) {
    Vector3 position, scale;
    Quaternion rotation;
    reader.SerializeVector(position, kThreshold);
    reader.SerializeQuaternion(rotation, kThreshold);
    reader.SerializeVector(scale, kThreshold);
    float* v = values.data() + 10 * t;
    // Put back in the order OursWrite took them, so that Agree can compare the values with the
    // flat reader's.
    v[0] = position.x, v[1] = position.y, v[2] = position.z;
    v[3] = rotation.x, v[4] = rotation.y, v[5] = rotation.z, v[6] = rotation.w;
    v[7] = scale.x, v[8] = scale.y, v[9] = scale.z;
  }
}

// Both writers and both readers agree bit for bit and byte for byte.
bool Agree() {
  const Frames& f = TheFrames();
  FlatBits flat;
  std::vector<uint8_t> flatState, oursState, flatRead, oursRead;
  net::NetBitStream stream;
  FlatWrite(f, flat, flatState);
  OursWrite(f, stream, oursState);
  // The bit counts are compared first, so that memcmp runs only when the stream holds as many
  // bytes as the flat buffer.
  if (flat.bits != stream.BitCount() || std::memcmp(flat.bytes.data(), stream.Data(), flat.bytes.size()) != 0 ||
      flatState != oursState) {
    return false;
  }
  std::vector<float> a, b;
  FlatRead(f, flat, a, flatRead);
  OursRead(f, stream, b, oursRead);
  // The readers must also end with the state the writers kept, or the next delta would start from
  // different baselines at the two ends.
  return a == b && flatRead == oursRead && oursRead == oursState;
}

bench::PeerFigures gWriteFigures, gReadFigures;

double NanosecondsPerRun(benchmark::State& state, double seconds) {
  return state.iterations() > 0 ? seconds * 1e9 / static_cast<double>(state.iterations()) : 0.0;
}

void BM_FlatDeltaWrite(benchmark::State& state) {
  // Checked once here, outside the timed loop; a mismatch keeps this loop from running.
  if (!Agree()) state.SkipWithError("the stream and the flat writer disagree");
  const Frames& f = TheFrames();
  FlatBits flat;
  std::vector<uint8_t> buffer;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    FlatWrite(f, flat, buffer);
    // Makes the result count as used, so the compiler cannot drop the work being timed.
    benchmark::DoNotOptimize(flat.bits);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  gWriteFigures.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_StreamDeltaWrite(benchmark::State& state) {
  const Frames& f = TheFrames();
  net::NetBitStream stream;
  std::vector<uint8_t> buffer;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    OursWrite(f, stream, buffer);
    size_t bits = stream.BitCount();
    benchmark::DoNotOptimize(bits);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["x_flat"] = gWriteFigures.RatioOf(NanosecondsPerRun(state, seconds));
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_FlatDeltaRead(benchmark::State& state) {
  const Frames& f = TheFrames();
  FlatBits flat;
  // Despite its name, written receives the new state of the write; the bits to be read back are in
  // flat.
  std::vector<uint8_t> written, buffer;
  FlatWrite(f, flat, written);
  std::vector<float> values;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    FlatRead(f, flat, values, buffer);
    float first = values[0];
    benchmark::DoNotOptimize(first);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  gReadFigures.Add(NanosecondsPerRun(state, seconds), static_cast<int64_t>(state.iterations()));
  state.counters["load_average"] = bench::LoadAverage();
}

void BM_StreamDeltaRead(benchmark::State& state) {
  const Frames& f = TheFrames();
  net::NetBitStream stream;
  std::vector<uint8_t> written, buffer;
  // The input is written once before the loop, so only reading is timed.
  OursWrite(f, stream, written);
  std::vector<float> values;
  double seconds = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    OursRead(f, stream, values, buffer);
    float first = values[0];
    benchmark::DoNotOptimize(first);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  // Set against the flat reader's figures, as writing is against the flat writer's.
  state.counters["x_flat"] = gReadFigures.RatioOf(NanosecondsPerRun(state, seconds));
  state.counters["load_average"] = bench::LoadAverage();
}

BENCHMARK(BM_FlatDeltaWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamDeltaWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FlatDeltaRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StreamDeltaRead)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
