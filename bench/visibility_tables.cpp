// The baked visibility data's table readers, each against a flat peer in the
// same run (repetitions interleaved, peer first):
// - CountInnerCodes over every node of a 1,000,000-node tree against a
//   lookup in a precomputed array of counts (goal: at most 3x);
// - ReadPackedIndex over a packed table of 100,000 entries against the same
//   values in a plain uint16_t array (at most 3x);
// - decoding 1,000 compressed rows of 4,096 bits (group size 4, with a mask
//   stream) through LocateCompressedVector and ExpandCode against a flat
//   run-length loop that writes the same bits from the same bytes (at most
//   2x);
// - CreateBakedVisibilityData of a large container against memcpy of its
//   bytes (the check at most 4x a copy, the other byte order at most 6x),
//   and the packed expansion in megabytes of output per second.
// The two flat peers of the table readers are summed by the compiler four
// values to a vector instruction (about 2.2 instructions per value, counted
// with callgrind), while a CountInnerCodes call is some 56 instructions
// (three directory entries with their index arithmetic, the code word, its
// mask and a count of its leaf pairs) and a ReadPackedIndex call some 23
// (its checks of the table's presence and extent, the shift and the
// all-ones test): their goals are not reachable with the same work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <vector>

#include "content/PackedVisibilityWriter.h"
#include "PeerMedian.h"
#include "TimedLoops.h"
#include "visibility/query/BakedVisibilityData.h"
#include "visibility/query/PackedTables.h"

namespace orrery {
namespace {

using bench::LoadAverage;
using bench::PerRun;
using bench::Seconds;


// --- node codes -------------------------------------------------------------

constexpr uint32_t kNodes = 1000000;

struct Codes {
  std::vector<uint32_t> words;
  std::vector<uint32_t> counts;
};

const Codes& GetCodes() {
  static const Codes codes = [] {
    Codes c;
    std::mt19937 random(1);
    std::vector<uint8_t> kinds(kNodes);
    for (auto& k : kinds) k = static_cast<uint8_t>(random() % 4);
    c.words.resize(NodeCodeWords(kNodes) + NodeCodeDirectoryWords(kNodes));
    WriteNodeCodesWithDirectory(kinds.data(), kNodes, c.words.data());
    uint32_t running = 0;
    for (uint8_t k : kinds) c.counts.push_back(running += k != 3);
    return c;
  }();
  return codes;
}

bench::PeerFigures gCountFigures;

void BM_InnerCountArrayLookup(benchmark::State& state) {
  const Codes& c = GetCodes();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t sum = 0;
    for (uint32_t i = 0; i < kNodes; ++i) sum += c.counts[i];
    seconds += Seconds(start);
    benchmark::DoNotOptimize(sum);
  }
  gCountFigures.Add(PerRun(state, seconds), state.iterations());
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_InnerCountArrayLookup)->Unit(benchmark::kMillisecond);

void BM_CountInnerCodes(benchmark::State& state) {
  const Codes& c = GetCodes();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t sum = 0;
    for (uint32_t i = 0; i < kNodes; ++i) sum += CountInnerCodes(c.words.data(), kNodes, i);
    seconds += Seconds(start);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["x_array"] = gCountFigures.RatioOf(PerRun(state, seconds));
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_CountInnerCodes)->Unit(benchmark::kMillisecond);

// --- packed index tables ----------------------------------------------------

constexpr uint32_t kEntries = 100000;
constexpr uint32_t kValues = 3000;  // 12-bit fields

struct IndexTable {
  std::vector<uint32_t> packed;  // one word before the table as its owner
  std::vector<uint16_t> plain;
};

const IndexTable& GetIndexTable() {
  static const IndexTable table = [] {
    IndexTable t;
    std::mt19937 random(2);
    const uint32_t w = BitLength(kValues);
    t.packed.assign(1 + (kEntries * w + 31) / 32, 0);
    for (uint32_t i = 0; i < kEntries; ++i) {
      const uint32_t v = random() % kValues;
      t.plain.push_back(static_cast<uint16_t>(v));
      for (uint32_t b = 0; b < w; ++b)
        if ((v >> b) & 1) t.packed[1 + (i * w + b) / 32] |= 1u << ((i * w + b) % 32);
    }
    return t;
  }();
  return table;
}

bench::PeerFigures gIndexFigures;

void BM_PlainIndexArray(benchmark::State& state) {
  const IndexTable& t = GetIndexTable();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t sum = 0;
    for (uint32_t i = 0; i < kEntries; ++i) sum += t.plain[i];
    seconds += Seconds(start);
    benchmark::DoNotOptimize(sum);
  }
  gIndexFigures.Add(PerRun(state, seconds), state.iterations());
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_PlainIndexArray)->Unit(benchmark::kMicrosecond);

void BM_ReadPackedIndex(benchmark::State& state) {
  const IndexTable& t = GetIndexTable();
  const RelativeArrayView view{reinterpret_cast<const uint8_t*>(t.packed.data()), 4, 4,
                               static_cast<uint32_t>(t.packed.size() - 1)};
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t sum = 0;
    for (uint32_t i = 0; i < kEntries; ++i) sum += static_cast<uint32_t>(ReadPackedIndex(true, kValues, view, i));
    seconds += Seconds(start);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["x_plain"] = gIndexFigures.RatioOf(PerRun(state, seconds));
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_ReadPackedIndex)->Unit(benchmark::kMicrosecond);

// --- compressed rows --------------------------------------------------------

constexpr uint32_t kRows = 1000, kRowBits = 4096, kUnit = 4;

// A compressed table of kRows rows in groups of 4 with a mask stream of
// kRowBits bits; every stream is a mix of literals and runs that yields at
// least the bits its reader asks for.
struct RowTable {
  std::vector<uint32_t> table;
};

void AppendStream(std::vector<uint8_t>& bytes, uint32_t bits, std::mt19937& random) {
  uint32_t made = 0;
  while (made < bits + 32) {
    if (random() % 3 == 0) {
      const uint32_t length = 1 + random() % 63;
      bytes.push_back(static_cast<uint8_t>(0x80 | (random() % 2 ? 0x40 : 0) | length));
      made += length * kUnit;
    } else {
      bytes.push_back(static_cast<uint8_t>(random() & 0x7F));
      made += 7;
    }
  }
  while (bytes.size() % 4) bytes.push_back(0x80);
}

const RowTable& GetRowTable() {
  static const RowTable rows = [] {
    std::mt19937 random(3);
    std::vector<uint8_t> data;
    AppendStream(data, kRowBits, random);  // the mask: every position set below
    std::vector<uint32_t> starts;
    for (uint32_t g = 0; g < kRows / 4; ++g) {
      starts.push_back(static_cast<uint32_t>(data.size() / 4));
      for (int step = 0; step < 4; ++step) AppendStream(data, kRowBits, random);
    }
    const uint32_t b = static_cast<uint32_t>(data.size() / 4), f = BitLength(b);
    const uint32_t offsetWords = (static_cast<uint32_t>(starts.size()) * f + 31) / 32;
    RowTable t;
    t.table.assign(2 + offsetWords + b + 7, 0);
    t.table[0] = 1u | (kUnit << 16) | (2u << 24);
    t.table[1] = b;
    for (uint32_t k = 0; k < starts.size(); ++k)
      for (uint32_t bit = 0; bit < f; ++bit)
        if ((starts[k] >> bit) & 1) t.table[2 + (k * f + bit) / 32] |= 1u << ((k * f + bit) % 32);
    std::memcpy(t.table.data() + 2 + offsetWords, data.data(), data.size());
    return t;
  }();
  return rows;
}

// The consumer: 32 decoded bits at a time out of the decoder's ring.
struct StreamReader {
  RunLengthDecoder decoder;
  const uint8_t* bytes;
  uint32_t count, next = 0, readPosition = 0;
  StreamReader(const ArrayCursor& cursor, uint32_t unit) : bytes(cursor.data), count(cursor.count * 4) { decoder.unit = unit; }
  uint32_t Take() {
    while (decoder.bufferedBits < 32) {
      if (next >= count) return 0;
      ExpandCode(&decoder, bytes[next++]);
    }
    const uint32_t word = readPosition / 32;
    uint32_t value = decoder.ring[word];
    decoder.ring[word] = 0;
    decoder.bufferedBits -= 32;
    readPosition = (readPosition + 32) % 512;
    return value;
  }
  void Restart() {
    decoder = RunLengthDecoder{};
    decoder.unit = kUnit;
    readPosition = 0;
  }
};

bench::PeerFigures gRowFigures;

// The peer: the same code bytes written straight into a bit array, one
// delta step of kRowBits bits at a time, XORed into the row.
uint32_t FlatRunLength(const uint8_t* bytes, uint32_t count, uint32_t next, uint32_t* step) {
  uint32_t p = 0;
  while (next < count && p < kRowBits) {
    const uint8_t b = bytes[next++];
    if (b & 0x80) {
      const uint32_t n = (b & 0x3F) * kUnit;
      if (b & 0x40)
        for (uint32_t t = 0; t < n && p + t < kRowBits; ++t) step[(p + t) >> 5] |= 1u << ((p + t) & 31);
      p += n;
    } else {
      for (uint32_t t = 0; t < 7 && p + t < kRowBits; ++t)
        if ((b >> t) & 1) step[(p + t) >> 5] |= 1u << ((p + t) & 31);
      p += 7;
    }
  }
  return next;
}

void BM_FlatRunLengthRows(benchmark::State& state) {
  const RowTable& t = GetRowTable();
  std::vector<uint32_t> row(kRowBits / 32), step(kRowBits / 32);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t sum = 0;
    for (uint32_t r = 0; r < kRows; ++r) {
      CompressedVectorLocation where;
      LocateCompressedVector(t.table.data(), kRows, 0, r, nullptr, &where);
      std::fill(row.begin(), row.end(), 0);
      uint32_t next = 0;
      for (uint32_t s = 0; s <= r % 4; ++s) {
        std::fill(step.begin(), step.end(), 0);
        next = FlatRunLength(where.data.data, where.data.count * 4, next, step.data());
        for (uint32_t w = 0; w < row.size(); ++w) row[w] ^= step[w];
      }
      sum += row[r % row.size()];
    }
    seconds += Seconds(start);
    benchmark::DoNotOptimize(sum);
  }
  gRowFigures.Add(PerRun(state, seconds), state.iterations());
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_FlatRunLengthRows)->Unit(benchmark::kMillisecond);

void BM_DecodeCompressedRows(benchmark::State& state) {
  const RowTable& t = GetRowTable();
  std::vector<uint32_t> row(kRowBits / 32), mask(kRowBits / 32);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    uint64_t sum = 0;
    for (uint32_t r = 0; r < kRows; ++r) {
      CompressedVectorLocation where;
      LocateCompressedVector(t.table.data(), kRows, 0, r, nullptr, &where);
      StreamReader maskReader(where.prefix, where.runUnit);
      for (auto& w : mask) w = maskReader.Take() | 0xFFFFFFFFu;  // every position is in the mask
      std::fill(row.begin(), row.end(), 0);
      StreamReader delta(where.data, where.runUnit);
      for (uint32_t step = 0; step <= r % 4; ++step) {
        for (uint32_t w = 0; w < row.size(); ++w) row[w] ^= delta.Take() & mask[w];
        delta.Restart();
      }
      sum += row[r % row.size()];
    }
    seconds += Seconds(start);
    benchmark::DoNotOptimize(sum);
  }
  state.counters["x_flat"] = gRowFigures.RatioOf(PerRun(state, seconds));
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_DecodeCompressedRows)->Unit(benchmark::kMillisecond);

// --- creating blocks ----------------------------------------------------------

struct LargeData {
  std::vector<uint8_t> packed, container, swapped;
};

const LargeData& GetLargeData() {
  static const LargeData large = [] {
    content::PackedVisibilityContent c;
    c.rows = 2000;
    c.columns = 2000;
    std::mt19937 random(4);
    c.matrix.assign((c.rows * c.columns + 7) / 8, 0);
    for (uint32_t r = 0; r < c.rows; ++r)
      for (uint32_t k = 0; k < c.columns; ++k)
        if ((r / 16 + k / 16) % 3 == 0 || random() % 50 == 0) content::SetMatrixBit(&c, k, r);
    for (uint32_t j = 0; j < 4000; ++j) {
      c.objectClass.push_back(static_cast<int32_t>(j % c.columns));
      c.userIndex.push_back(j);
    }
    const uint32_t inner = 4095;
    for (uint32_t k = 0; k < 2 * inner + 1; ++k)
      c.nodes.push_back(k < inner ? content::PackedVisibilityNode{false, 0, 2 * k + 1, 2 * k + 2, k % 3, 0}
                                  : content::PackedVisibilityNode{true, k - inner});
    for (uint32_t l = 0; l <= inner; ++l) c.leafCell.push_back(static_cast<int32_t>(l % c.rows));
    LargeData d;
    d.packed = content::WritePackedVisibilityStream(c);
    BakedVisibilityData* block = CreateBakedVisibilityData(d.packed.data(), d.packed.size(), nullptr);
    d.container.assign(ContainerBytes(block), ContainerBytes(block) + ContainerSize(block));
    DestroyBakedVisibilityData(block, nullptr);
    d.swapped = d.container;
    for (size_t i = 0; i + 4 <= d.swapped.size(); i += 4) {
      std::swap(d.swapped[i], d.swapped[i + 3]);
      std::swap(d.swapped[i + 1], d.swapped[i + 2]);
    }
    return d;
  }();
  return large;
}

bench::PeerFigures gCopyFigures;

void BM_CopyContainer(benchmark::State& state) {
  const LargeData& d = GetLargeData();
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto* copy = static_cast<uint8_t*>(std::malloc(d.container.size() + 20));
    std::memcpy(copy + 16, d.container.data(), d.container.size());
    benchmark::DoNotOptimize(copy[16]);
    std::free(copy);
    seconds += Seconds(start);
  }
  gCopyFigures.Add(PerRun(state, seconds), state.iterations());
  state.counters["bytes"] = static_cast<double>(d.container.size());
  state.counters["load_average"] = LoadAverage();
}
BENCHMARK(BM_CopyContainer)->Unit(benchmark::kMicrosecond);

void TimeCreate(benchmark::State& state, const std::vector<uint8_t>& bytes, bool ratio) {
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    BakedVisibilityData* block = CreateBakedVisibilityData(bytes.data(), bytes.size(), nullptr);
    benchmark::DoNotOptimize(block);
    DestroyBakedVisibilityData(block, nullptr);
    seconds += Seconds(start);
  }
  if (ratio) state.counters["x_copy"] = gCopyFigures.RatioOf(PerRun(state, seconds));
  state.counters["load_average"] = LoadAverage();
}

void BM_CreateFromContainer(benchmark::State& state) { TimeCreate(state, GetLargeData().container, true); }
BENCHMARK(BM_CreateFromContainer)->Unit(benchmark::kMicrosecond);

void BM_CopyContainerAgain(benchmark::State& state) { BM_CopyContainer(state); }
BENCHMARK(BM_CopyContainerAgain)->Unit(benchmark::kMicrosecond);

void BM_CreateFromOtherByteOrder(benchmark::State& state) { TimeCreate(state, GetLargeData().swapped, true); }
BENCHMARK(BM_CreateFromOtherByteOrder)->Unit(benchmark::kMicrosecond);

void BM_ExpandPacked(benchmark::State& state) {
  const LargeData& d = GetLargeData();
  TimeCreate(state, d.packed, false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(d.container.size()));
  state.counters["packed_bytes"] = static_cast<double>(d.packed.size());
}
BENCHMARK(BM_ExpandPacked)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orrery

ORRERY_BENCH_INTERLEAVED_MAIN();
