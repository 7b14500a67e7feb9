/*
 * Turns a mesh into eleven bit-packed vectors and back. CompressMesh quantises the channels the
 * mesh has and leaves the vectors of the others empty; DecompressMesh takes an empty vector to
 * mean an absent channel. On the way back the counts are tested against each other first, then
 * indices, vertex channels, bind poses and skin are rebuilt in that order. Normals and tangents
 * travel as x, y and a sign, and VertexTileDecoder restores z. Skin weights are whole numbers that
 * add up to 31 per vertex, and that sum is what marks where one vertex ends and the next begins.
 */
#include "mesh/CompressedMesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <immintrin.h>
#endif
#include <utility>
#include <vector>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "mesh/MeshAsset.h"

namespace orrery {

namespace {

template <class T>
using Scratch = LabeledVector<T>;

// Sized rather than reserved, so callers write through data() or an index and must not push_back.
template <class T>
Scratch<T> MakeScratch(size_t count) {
  Scratch<T> values = MakeLabeledVector<T>(kLabelMeshCompression);
  values.resize(count);
  return values;
}

// x, y of each direction into a packed float vector, the signs of the
// other components into an int vector.
void PackDirections(PackedFloatVector& directions, PackedIntVector& signs, const uint8_t* source, uint32_t stride,
                    uint32_t n, int32_t bits, bool withW) {
  Scratch<float> xy = MakeScratch<float>(size_t{2} * n);
  Scratch<uint32_t> flags = MakeScratch<uint32_t>(size_t{withW ? 2u : 1u} * n);
  for (uint32_t i = 0; i < n; ++i) {
    float value[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Copied as bytes, so the source needs no float alignment. Without w, only 12 bytes are read
    // from each vertex, which matters for the last one.
    std::memcpy(value, source + static_cast<size_t>(i) * stride, (withW ? 4 : 3) * sizeof(float));
    xy[2 * size_t{i}] = value[0];
    xy[2 * size_t{i} + 1] = value[1];
    if (withW) {
      // The flags of z and w alternate, so vertex i owns entries 2i and 2i + 1; DecodeTile relies
      // on this when it reads tangent signs with a step of 2. A component of exactly 0 gets flag 0
      // and comes back on the negative side, so a w of 0 returns as -1.
      flags[2 * size_t{i}] = value[2] > 0.0f ? 1u : 0u;
      flags[2 * size_t{i} + 1] = value[3] > 0.0f ? 1u : 0u;
    } else {
      flags[i] = value[2] > 0.0f ? 1u : 0u;
    }
  }
  directions.PackFloats(xy.data(), 2, 8, n, bits, false);
  signs.PackInts(flags.data(), static_cast<uint32_t>(flags.size()));
}

// Rebuilds `count` unit directions (x, y, z at `out`, `stride` bytes apart)
// from packed x, y pairs and the sign of z (every `signStride`-th sign): z
// is the square root of 1 - x^2 - y^2, or 0 with x and y divided by their
// length when that is negative; four at a time with the same arithmetic.
void UnpackDirections(const float* xy, const uint32_t* signs, uint32_t signStride, uint32_t count, uint8_t* out,
                      uint32_t stride) {
  // Shared by both loops: with SSE2 a count of 10 gives eight directions to the groups of four and
  // the last two to the scalar loop; without SSE2 the scalar loop does them all.
  uint32_t i = 0;
#if defined(__SSE2__)
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 zero = _mm_setzero_ps();
  for (; i + 4 <= count; i += 4) {
    __m128 x = _mm_setr_ps(xy[2 * i], xy[2 * i + 2], xy[2 * i + 4], xy[2 * i + 6]);
    __m128 y = _mm_setr_ps(xy[2 * i + 1], xy[2 * i + 3], xy[2 * i + 5], xy[2 * i + 7]);
    // Subtracted in the scalar loop's order, (1 - x*x) - y*y. Regrouping the terms could round
    // differently, and a direction would then depend on whether it fell into a group of four.
    const __m128 rest = _mm_sub_ps(_mm_sub_ps(one, _mm_mul_ps(x, x)), _mm_mul_ps(y, y));
    const __m128 negative = _mm_cmplt_ps(rest, zero);
    // Lanes of length 1 would divide by 1, which changes nothing: most
    // groups of four have no lane outside the unit circle.
    if (_mm_movemask_ps(negative) != 0) {
      const __m128 squares = _mm_add_ps(_mm_mul_ps(x, x), _mm_mul_ps(y, y));
      // Picks per lane: the real length where the mask is set, 1 elsewhere.
      const __m128 length = _mm_or_ps(_mm_and_ps(negative, _mm_sqrt_ps(squares)), _mm_andnot_ps(negative, one));
      x = _mm_div_ps(x, length);
      y = _mm_div_ps(y, length);
    }
    // The clamp to zero gives z = 0 in the lanes just rescaled; the square root of a negative rest
    // would be NaN.
    const __m128 z = _mm_sqrt_ps(_mm_max_ps(rest, zero));
    alignas(16) float xs[4], ys[4], zs[4];
    _mm_store_ps(xs, x);
    _mm_store_ps(ys, y);
    _mm_store_ps(zs, z);
    for (uint32_t k = 0; k < 4; ++k) {
      // A step of 1 reads one flag per direction, a step of 2 reads the z flags and passes over
      // the w flags between them.
      const float direction[3] = {xs[k], ys[k], signs[(i + k) * signStride] != 0 ? zs[k] : -zs[k]};
      std::memcpy(out + size_t{i + k} * stride, direction, sizeof(direction));
    }
  }
#endif
  for (; i < count; ++i) {
    float x = xy[2 * i];
    float y = xy[2 * i + 1];
    const float rest = 1.0f - x * x - y * y;
    float z = 0.0f;
    // For x = 0.6, y = 0 the rest is 0.64 and z is 0.8. For x = y = 0.8, which quantising can
    // produce, the rest is -0.28; both are divided by 1.131 to give 0.707, and z stays 0.
    if (rest >= 0.0f) {
      z = std::sqrt(rest);
    } else {
      const float length = std::sqrt(x * x + y * y);
      x /= length;
      y /= length;
    }
    const float direction[3] = {x, y, signs[i * signStride] != 0 ? z : -z};
    std::memcpy(out + size_t{i} * stride, direction, sizeof(direction));
  }
}

// The vertex channels of a record, decoded a tile of vertices at a time
// into small buffers and written straight into the vertex block: the tile's
// part of the block stays in the cache from one channel to the next.
class VertexTileDecoder {
 public:
  // Sets the size of values_ and signs_ too, so a larger tile makes the decoder, which
  // DecompressMesh keeps on the stack, larger as well (about 5 KB of buffers at 256).
  static constexpr uint32_t kTile = 256;

  // The counts are whole vertices that each vector can supply, capped at n: directions hold two
  // floats each, so an odd last float is ignored. A vector may cover fewer than n vertices;
  // DecodeTile zeroes the rest. Record and vertex block are held by reference and must outlive the
  // decoder.
  VertexTileDecoder(const CompressedMesh& record, MeshVertexData& data, uint32_t n)
      : record_(record), data_(data), n_(n),
        normalCount_(std::min<uint32_t>(n, record.normals.count / 2)),
        tangentCount_(std::min<uint32_t>(n, record.tangents.count / 2)),
        colorCount_(std::min<uint32_t>(n, record.colors.count)),
        positionReader_(record.vertices, true), uvReader_(record.uv, true), normalReader_(record.normals, true),
        tangentReader_(record.tangents, true) {}

  // Returns null on success. The sign vectors are separate from the x, y pairs and may be shorter,
  // so their counts are tested here once, before DecodeTile unpacks ranges from them: one sign per
  // normal, two per tangent. The sum is done in 64 bits so that doubling cannot wrap.
  const char* Decode() {
    if (uint64_t{record_.normalSigns.count} < normalCount_) return "a packed direction has no sign";
    if (uint64_t{record_.tangentSigns.count} < uint64_t{2} * tangentCount_) return "a packed direction has no sign";
    // The last tile takes what is left: 600 vertices decode as 256, 256 and 88.
    for (uint32_t first = 0; first < n_; first += kTile) DecodeTile(first, std::min(kTile, n_ - first));
    return nullptr;
  }

 private:
  // A null data pointer means the block lacks the channel, and DecodeTile then skips it.
  struct Target {
    uint8_t* data = nullptr;
    uint32_t stride = 0;
  };

  // Where vertex `first` of a channel lies in the block.
  Target TargetOf(int32_t channel, uint32_t first) {
    uint8_t* data = data_.ChannelPointer(channel);
    if (data == nullptr) return Target{};
    const uint32_t stride = data_.ChannelStride(channel);
    return Target{data + size_t{first} * stride, stride};
  }

  // Decodes vertices first to first + count - 1, with count at most kTile. All channels reuse
  // values_, and normals and tangents reuse signs_, so each must be written to the block before
  // the next one is read.
  void DecodeTile(uint32_t first, uint32_t count) {
    const Target position = TargetOf(kChannelPosition, first);
    const Target uv0 = TargetOf(kChannelTexCoord0, first);
    const Target uv1 = TargetOf(kChannelTexCoord1, first);
    const Target normal = TargetOf(kChannelNormal, first);
    const Target tangent = TargetOf(kChannelTangent, first);
    const Target color = TargetOf(kChannelColor, first);
    // The comparison comes before the subtraction because the counts are unsigned and would wrap.
    // With 300 normals, the tile at 256 decodes 44 of them and the tile at 512 none.
    const uint32_t normals = first < normalCount_ ? std::min(count, normalCount_ - first) : 0;
    const uint32_t tangents = first < tangentCount_ ? std::min(count, tangentCount_ - first) : 0;
    const uint32_t colors = first < colorCount_ ? std::min(count, colorCount_ - first) : 0;

    // One short loop per channel.
    if (position.data != nullptr) {
      // Positions in the packed vectors count single values, not vertices, and are widened to 64
      // bits before multiplying.
      positionReader_.Read(values_, uint64_t{first} * 3, count * 3);
      Scatter(position, count, values_, 12);
    }
    if (uv0.data != nullptr) {
      uvReader_.Read(values_, uint64_t{first} * 2, count * 2);
      Scatter(uv0, count, values_, 8);
    }
    if (uv1.data != nullptr) {
      // All uv0 pairs precede the uv1 pairs, so uv1 starts at value 2n: with 1000 vertices, vertex
      // 256 has its uv1 at 2000 + 512 = 2512.
      uvReader_.Read(values_, uint64_t{2} * n_ + uint64_t{first} * 2, count * 2);
      Scatter(uv1, count, values_, 8);
    }
    if (color.data != nullptr) {
      uint32_t* words = reinterpret_cast<uint32_t*>(values_);
      if (colors != 0) record_.colors.UnpackIntsRange(words, first, colors);
      // Vertices beyond the packed colours get a zero word, since the block arrives uncleared.
      for (uint32_t i = colors; i < count; ++i) words[i] = 0;
      Scatter(color, count, words, 4);
    }
    if (normal.data != nullptr) {
      if (normals != 0) {
        normalReader_.Read(values_, uint64_t{first} * 2, normals * 2);
        record_.normalSigns.UnpackIntsRange(signs_, first, normals);
        UnpackDirections(values_, signs_, 1, normals, normal.data, normal.stride);
      }
      const float none[3] = {0.0f, 0.0f, 0.0f};
      for (uint32_t i = normals; i < count; ++i) std::memcpy(normal.data + size_t{i} * normal.stride, none, 12);
    }
    if (tangent.data != nullptr) {
      if (tangents != 0) {
        tangentReader_.Read(values_, uint64_t{first} * 2, tangents * 2);
        record_.tangentSigns.UnpackIntsRange(signs_, first * 2, tangents * 2);
        UnpackDirections(values_, signs_, 2, tangents, tangent.data, tangent.stride);
        for (uint32_t i = 0; i < tangents; ++i) {
          // UnpackDirections wrote only the first 12 bytes of each tangent; w follows at byte 12
          // and is 1 or -1, from the second flag of the pair.
          const float w = signs_[2 * i + 1] != 0 ? 1.0f : -1.0f;
          std::memcpy(tangent.data + size_t{i} * tangent.stride + 12, &w, 4);
        }
      }
      const float none[4] = {0.0f, 0.0f, 0.0f, 0.0f};
      for (uint32_t i = tangents; i < count; ++i) std::memcpy(tangent.data + size_t{i} * tangent.stride, none, 16);
    }
  }

  // Elements of `size` bytes from consecutive tile values into the channel.
  static void Scatter(const Target& target, uint32_t count, const void* values, uint32_t size) {
    const uint8_t* source = static_cast<const uint8_t*>(values);
    uint8_t* destination = target.data;
    // The switch stands outside the loops so that each memcpy has a constant size. Any size other
    // than 4 or 8 is copied as 12 bytes.
    switch (size) {
      case 4:
        for (uint32_t i = 0; i < count; ++i) std::memcpy(destination + size_t{i} * target.stride, source + 4 * i, 4);
        break;
      case 8:
        for (uint32_t i = 0; i < count; ++i) std::memcpy(destination + size_t{i} * target.stride, source + 8 * i, 8);
        break;
      default:
        for (uint32_t i = 0; i < count; ++i) std::memcpy(destination + size_t{i} * target.stride, source + 12 * i, 12);
        break;
    }
  }

  const CompressedMesh& record_;
  MeshVertexData& data_;
  uint32_t n_;
  uint32_t normalCount_;
  uint32_t tangentCount_;
  uint32_t colorCount_;
  PackedFloatReader positionReader_;
  PackedFloatReader uvReader_;
  PackedFloatReader normalReader_;
  PackedFloatReader tangentReader_;
  // A tile's values of one channel (at most three floats a vertex), and its
  // direction signs (at most two a vertex).
  float values_[kTile * 3];
  uint32_t signs_[kTile * 2];
};

}  // namespace

// CompressMesh does not touch the vectors of channels a mesh lacks, so a reused record must be
// cleared first or old channels would stay in it.
void CompressedMesh::Clear() {
  vertices.Clear();
  uv.Clear();
  bindPoses.Clear();
  normals.Clear();
  normalSigns.Clear();
  tangents.Clear();
  tangentSigns.Clear();
  weights.Clear();
  boneIndices.Clear();
  triangles.Clear();
  colors.Clear();
}

// Tests each vector by itself and reports the first problem in the order listed. How the counts
// relate to one another is tested by DecompressMesh.
const char* CompressedMesh::Check() const {
  const char* problems[] = {vertices.Check(),     uv.Check(),          bindPoses.Check(), normals.Check(),
                            normalSigns.Check(),  tangents.Check(),    tangentSigns.Check(), weights.Check(),
                            boneIndices.Check(),  triangles.Check(),   colors.Check()};
  for (const char* problem : problems) {
    if (problem != nullptr) return problem;
  }
  return nullptr;
}

// A position takes 60 bits at level 1, 48 at level 2 and 30 at level 3, against 96 as three
// floats. Any other level yields zero bits throughout.
CompressionBits GetCompressionBits(int32_t level) {
  switch (level) {
    case 1: return {20, 16, 8};
    case 2: return {16, 10, 8};
    case 3: return {10, 8, 6};
    default: return {0, 0, 0};
  }
}

void CompressMesh(CompressedMesh& record, const MeshAsset& mesh, int32_t level) {
  const CompressionBits bits = GetCompressionBits(level);
  const MeshVertexData& vertexData = mesh.vertexData_;
  const uint32_t n = vertexData.GetVertexCount();

  // The record is made from full-precision values.
  MeshVertexData fullPrecision;
  // The returned reference may be to fullPrecision, which is therefore declared at function scope
  // and lives as long as source is used.
  const MeshVertexData* source = &FullPrecisionVertices(vertexData, fullPrecision);

  if (const uint8_t* positions = source->ChannelPointer(kChannelPosition)) {
    record.vertices.PackFloats(positions, 3, source->ChannelStride(kChannelPosition), n, bits.positions, false);
  }
  if (!mesh.indexBuffer_.empty()) {
    // The index buffer is held as bytes; two make one index.
    Scratch<uint16_t> indices = MakeScratch<uint16_t>(mesh.indexBuffer_.size() / 2);
    std::memcpy(indices.data(), mesh.indexBuffer_.data(), indices.size() * sizeof(uint16_t));
    record.triangles.PackInts(indices.data(), static_cast<uint32_t>(indices.size()));
  }
  const uint8_t* uv0 = source->ChannelPointer(kChannelTexCoord0);
  const uint8_t* uv1 = source->ChannelPointer(kChannelTexCoord1);
  if (uv0 != nullptr && uv1 != nullptr) {
    // Both sets are packed in one call, uv0 first. For 100 vertices that is 200 pairs or 400
    // values, and a count of four per vertex is how DecompressMesh knows that uv1 is there.
    Scratch<Vector2> pairs = MakeScratch<Vector2>(size_t{2} * n);
    CopyFromChannel(uv0, source->ChannelStride(kChannelTexCoord0), pairs.data(), n);
    CopyFromChannel(uv1, source->ChannelStride(kChannelTexCoord1), pairs.data() + n, n);
    record.uv.PackFloats(pairs.data(), 2, 8, 2 * n, bits.texCoords, true);
  } else if (uv0 != nullptr) {
    record.uv.PackFloats(uv0, 2, source->ChannelStride(kChannelTexCoord0), n, bits.texCoords, true);
  } else if (uv1 != nullptr) {
    // Two values per vertex are read back as uv0, so uv1 alone has no form in the record; it is
    // reported and left out.
    ReportError(FormatString(kUv1WithoutUv0Text, mesh.GetName()).CStr(), 0, __FILE__, __LINE__, kReportError,
                mesh.GetInstanceId());
  }
  if (const uint8_t* normals = source->ChannelPointer(kChannelNormal)) {
    PackDirections(record.normals, record.normalSigns, normals, source->ChannelStride(kChannelNormal), n,
                   bits.directions, false);
  }
  if (const uint8_t* tangents = source->ChannelPointer(kChannelTangent)) {
    PackDirections(record.tangents, record.tangentSigns, tangents, source->ChannelStride(kChannelTangent), n,
                   bits.directions, true);
  }
  if (const uint8_t* colors = source->ChannelPointer(kChannelColor)) {
    // Gathers the colours from their stride into consecutive words, as PackInts is given no
    // stride.
    Scratch<uint32_t> words = MakeScratch<uint32_t>(n);
    CopyFromChannel(colors, source->ChannelStride(kChannelColor), words.data(), n);
    record.colors.PackInts(words.data(), n);
  }
  if (!mesh.skin_.empty()) {
    Scratch<uint32_t> weights = MakeLabeledVector<uint32_t>(kLabelMeshCompression);
    Scratch<uint32_t> bones = MakeLabeledVector<uint32_t>(kLabelMeshCompression);
    // Two entries per vertex are a starting guess; a vertex adds one to three weights and one to
    // four bones.
    weights.reserve(mesh.skin_.size() * 2);
    bones.reserve(mesh.skin_.size() * 2);
    for (const BoneInfluence& influence : mesh.skin_) {
      // The last slot among 1 to 3 with a weight, or 0 if there is none. Slots after it are not
      // stored as weights, while zeros before it are, to keep the order of the slots.
      int32_t last = 0;
      for (int32_t j = 3; j >= 1; --j) {
        if (influence.weight[j] != 0.0f) {
          last = j;
          break;
        }
      }
      uint32_t sum = 0;
      int32_t j = 0;
      // Stores at most three weights and stops early once they reach 31, because the decoder ends
      // the vertex at that sum.
      for (; j < 3 && j <= last && sum < 31; ++j) {
        const float scaled = 31.0f * influence.weight[j];
        // Cutting off the fraction keeps weights that add up to 1 from exceeding 31 in total.
        // Negative and NaN weights become 0, and the cap is the largest float below 2^32, so the
        // cast stays defined.
        const uint32_t q = scaled > 0.0f ? static_cast<uint32_t>(std::min(scaled, 4294967040.0f)) : 0u;
        weights.push_back(q);
        bones.push_back(static_cast<uint32_t>(influence.boneIndex[j]));
        sum += q;
      }
      if (sum < 31) {
        // After three weights the fourth is implied and only its bone is stored. Weights 0.4, 0.3,
        // 0.2, 0.1 give 12, 9, 6, and the decoder takes 31 - 27 = 4 for the last.
        if (j == 3) {
          bones.push_back(static_cast<uint32_t>(influence.boneIndex[3]));
        } else if (!weights.empty()) {
          // With fewer than three weights the last one absorbs the rounding loss, so the sum is
          // exactly 31: 0.5 and 0.5 become 15 and 16. If all weights are zero, the first bone gets
          // 31. Without this the decoder would take the next vertex's weights for this one.
          weights.back() += 31 - sum;
        }
      }
    }
    record.weights.PackInts(weights.data(), static_cast<uint32_t>(weights.size()));
    record.boneIndices.PackInts(bones.data(), static_cast<uint32_t>(bones.size()));
  }
}

// Count tests come before the allocations that are sized from those counts. Soundness inside each
// vector is a matter for Check, which is not called here.
const char* DecompressMesh(const CompressedMesh& record, MeshAsset& mesh, uint64_t valueLimit) {
  // A vector of zero bits per value stores nothing but its count. Such
  // vectors are real (constant texture coordinates or colours, one bone for
  // every vertex), but their counts follow the vertex count, which the
  // vectors that do store bits must justify: a channel has at most
  // kZeroBitValuesPerJustifiedValue values per value of the largest such
  // vector (four texture coordinates against one colour per vertex). A
  // record of zero-bit vectors only is a point mesh of at most the
  // allowance.
  const auto counts = {std::pair{record.vertices.count, record.vertices.bitSize},
                       std::pair{record.uv.count, record.uv.bitSize},
                       std::pair{record.bindPoses.count, record.bindPoses.bitSize},
                       std::pair{record.normals.count, record.normals.bitSize},
                       std::pair{record.normalSigns.count, record.normalSigns.bitSize},
                       std::pair{record.tangents.count, record.tangents.bitSize},
                       std::pair{record.tangentSigns.count, record.tangentSigns.bitSize},
                       std::pair{record.weights.count, record.weights.bitSize},
                       std::pair{record.boneIndices.count, record.boneIndices.bitSize},
                       std::pair{record.triangles.count, record.triangles.bitSize},
                       std::pair{record.colors.count, record.colors.bitSize}};
  // The largest count among vectors that do store bits.
  uint64_t stored = 0;
  for (const auto& [count, bitSize] : counts) {
    if (bitSize != 0) stored = std::max<uint64_t>(stored, count);
  }
  // If the largest such vector has 300 values, a zero-bit vector may claim 300 * 4 + 1024 = 2224.
  // If none stores bits, the limit is 1024, enough for the positions of 341 vertices. The caller's
  // valueLimit can lower either figure.
  const uint64_t justified = std::min(valueLimit, stored * kZeroBitValuesPerJustifiedValue + kZeroBitValueAllowance);
  for (const auto& [count, bitSize] : counts) {
    if (bitSize == 0 && count > justified) return "a packed vector claims more values than its stored data can justify";
  }
  if (record.vertices.count % 3 != 0) return "its packed positions are not whole vertices";
  const uint32_t n = record.vertices.count / 3;
  // Compared in 64 bits, since 4n can pass 32 bits for a large n. Texture coordinates without
  // positions are refused as well, because n is then 0.
  if (record.uv.count != 0 && uint64_t{record.uv.count} != uint64_t{2} * n && uint64_t{record.uv.count} != uint64_t{4} * n) {
    return "its packed texture coordinates do not match the vertex count";
  }
  if (record.bindPoses.count % 16 != 0) return "its packed bind poses are not whole matrices";

  // Sized in bytes, two per 16-bit index.
  mesh.indexBuffer_.assign(size_t{2} * record.triangles.count, 0);
  if (record.triangles.count != 0) record.triangles.UnpackInts(reinterpret_cast<uint16_t*>(mesh.indexBuffer_.data()));

  uint32_t mask = 0;
  if (record.vertices.count != 0) mask |= kMaskPosition;
  if (record.normals.count != 0) mask |= kMaskNormal;
  if (record.colors.count != 0) mask |= kMaskColor;
  if (record.uv.count != 0) mask |= kMaskUv0;
  if (record.uv.count != 0 && uint64_t{record.uv.count} == uint64_t{4} * n) mask |= kMaskUv1;
  if (record.tangents.count != 0) mask |= kMaskTangent;
  // Decompressed values are full precision; the after-load step lays them
  // out in the device's formats. Every value is written below (the tails of
  // shorter channels are cleared), so the block is not cleared first.
  mesh.WaitForDeviceFence();
  MeshVertexData& vertexData = mesh.vertexData_;
  // A null block counts as failure only if there is something to store; no vertices or no channels
  // may leave it null.
  if (!vertexData.Resize(n, mask, mesh.GetStreamLayout(), GetVertexFormatVariant(0), false) ||
      (n != 0 && mask != 0 && vertexData.GetData() == nullptr)) {
    return "there is no memory for its vertices";
  }

  // Decoding has to follow Resize, because the decoder asks the block for its channel pointers and
  // writes through them.
  VertexTileDecoder decoder(record, vertexData, n);
  if (const char* problem = decoder.Decode()) return problem;
  if (record.bindPoses.count != 0) {
    // The earlier test for a multiple of 16 makes this division exact, so the matrices hold every
    // unpacked value.
    mesh.bindPoses_.resize(record.bindPoses.count / 16);
    record.bindPoses.UnpackFloats(mesh.bindPoses_.data(), 16, 64, 0, -1);
  }
  if (record.weights.count != 0) {
    // Vertices for which the weights run out keep the default influence.
    mesh.skin_.assign(n, BoneInfluence());
    Scratch<uint32_t> weights = MakeScratch<uint32_t>(record.weights.count);
    Scratch<uint32_t> bones = MakeScratch<uint32_t>(record.boneIndices.count);
    record.weights.UnpackInts(weights.data());
    record.boneIndices.UnpackInts(bones.data());
    // Bones have their own cursor because they can outnumber the weights: each implied fourth
    // weight has a bone but no stored weight. k is the next free slot of the current vertex.
    size_t nextBone = 0;
    uint32_t vertex = 0;
    uint32_t k = 0;
    uint64_t sum = 0;
    // The test on vertex keeps surplus weights from being written past the end of skin_.
    for (size_t i = 0; i < weights.size() && vertex < n; ++i) {
      if (nextBone >= bones.size()) return "its packed skin runs out of bone indices";
      BoneInfluence& influence = mesh.skin_[vertex];
      const uint32_t q = weights[i];
      influence.weight[k] = static_cast<float>(q) / 31.0f;
      influence.boneIndex[k] = static_cast<int32_t>(bones[nextBone++]);
      ++k;
      sum += q;
      // The sum is 64 bits wide because a packed weight may use all 32 bits; a wrapped sum would
      // miss the end of the vertex. Unused slots are cleared here.
      if (sum >= 31) {
        for (; k < 4; ++k) {
          influence.weight[k] = 0.0f;
          influence.boneIndex[k] = 0;
        }
      } else if (k == 3) {
        if (nextBone >= bones.size()) return "its packed skin runs out of bone indices";
        // Mirrors the implied weight in CompressMesh: after 12, 9 and 6 the fourth slot gets 4 /
        // 31, about 0.129.
        influence.weight[3] = static_cast<float>(31 - sum) / 31.0f;
        influence.boneIndex[3] = static_cast<int32_t>(bones[nextBone++]);
        k = 4;
      }
      // With one or two weights and a sum below 31, k is still under 4 and the next weight belongs
      // to the same vertex.
      if (k == 4) {
        ++vertex;
        k = 0;
        sum = 0;
      }
    }
  }
  return nullptr;
}

}  // namespace orrery
