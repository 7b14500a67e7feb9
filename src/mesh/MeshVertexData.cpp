/*
 * Holds a mesh's vertices in one aligned block, divided into up to four streams of interleaved
 * channels. SetLayout works out offsets and strides without touching the block; Resize calls it
 * and then grows the block in place or copies the channels into a new one. Loading first calls
 * ApplyStoredLayout and then PrepareStoredBlock, which allocates room for the stored bytes.
 * CopyVertexChannels carries values between two layouts and converts their formats where they
 * differ.
 */
#include "mesh/MeshVertexData.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/memory/MemoryManager.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

// A vertex with all channels takes 60, 52 and 40 bytes in variants 0, 1 and 2. The half-precision
// normal has four components, not three, so it fills 8 bytes and the channels after it stay on
// 4-byte offsets.
constexpr VertexChannelFormats kFormatVariants[3] = {
    // 0: full precision.
    {{{kFormatFloat32, 3}, {kFormatFloat32, 3}, {kFormatColor8, 4}, {kFormatFloat32, 2}, {kFormatFloat32, 2},
      {kFormatFloat32, 4}}},
    // 1: half-precision texture coordinates.
    {{{kFormatFloat32, 3}, {kFormatFloat32, 3}, {kFormatColor8, 4}, {kFormatFloat16, 2}, {kFormatFloat16, 2},
      {kFormatFloat32, 4}}},
    // 2: half-precision normals, tangents and texture coordinates.
    {{{kFormatFloat32, 3}, {kFormatFloat16, 4}, {kFormatColor8, 4}, {kFormatFloat16, 2}, {kFormatFloat16, 2},
      {kFormatFloat16, 4}}},
};

constexpr VertexStreamMasks kPlainStreams = {{kMaskAllChannels, 0, 0, 0}};
// Skinning changes positions, normals and tangents, so these share a stream and the channels it
// leaves alone go to a second one. In full precision the strides are 40 and 20 bytes.
constexpr VertexStreamMasks kSkinnedStreams = {
    {kMaskPosition | kMaskNormal | kMaskTangent, kMaskColor | kMaskUv0 | kMaskUv1, 0, 0}};

// Returns null on failure instead of stopping the program, so callers must check. The spare bytes
// past dataSize are not cleared here; each caller does that.
uint8_t* AllocateBlock(uint32_t dataSize) {
  return static_cast<uint8_t*>(LabeledAllocAligned(static_cast<size_t>(dataSize) + MeshVertexData::kSpareBytes,
                                                   MeshVertexData::kBlockAlignment, kLabelMeshVertexData,
                                                   kAllocFailSilently, __FILE__, __LINE__));
}

// Source and destination must not overlap, since elements move by memcpy. Offsets are widened to
// size_t so that count times stride cannot wrap in 32 bits.
void CopyElements(uint32_t count, const uint8_t* source, uint32_t sourceStride, uint8_t* destination,
                  uint32_t destinationStride, uint32_t elementSize) {
  // Fixed sizes let the compiler move 4, 8, 12 and 16-byte elements as words.
  switch (elementSize) {
    case 4:
      for (uint32_t i = 0; i < count; ++i) std::memcpy(destination + size_t{i} * destinationStride, source + size_t{i} * sourceStride, 4);
      break;
    case 8:
      for (uint32_t i = 0; i < count; ++i) std::memcpy(destination + size_t{i} * destinationStride, source + size_t{i} * sourceStride, 8);
      break;
    case 12:
      for (uint32_t i = 0; i < count; ++i) std::memcpy(destination + size_t{i} * destinationStride, source + size_t{i} * sourceStride, 12);
      break;
    case 16:
      for (uint32_t i = 0; i < count; ++i) std::memcpy(destination + size_t{i} * destinationStride, source + size_t{i} * sourceStride, 16);
      break;
    default:
      for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(destination + static_cast<size_t>(i) * destinationStride, source + static_cast<size_t>(i) * sourceStride,
                    elementSize);
      }
      break;
  }
}

// A channel may be held in these forms: the colour as four bytes, every
// other channel as 1-4 components of 32-bit float, 16-bit float or signed
// byte.
bool IsHoldableFormat(int32_t channel, uint32_t format, uint32_t dimension) {
  if (channel == kChannelColor) return format == kFormatColor8 && dimension == 4;
  // Unknown format codes are refused here because ComponentSize gives 0 for them, which would
  // leave the channel without room in its stream.
  return format < kFormatCount && format != kFormatColor8 && dimension >= 1 && dimension <= 4;
}

}  // namespace

// An index outside 0 to 2 falls back to full precision instead of reading past the table.
const VertexChannelFormats& GetVertexFormatVariant(int32_t variant) {
  return kFormatVariants[variant >= 0 && variant < 3 ? variant : 0];
}

const VertexStreamMasks& GetVertexStreamLayout(bool skinned) { return skinned ? kSkinnedStreams : kPlainStreams; }

float HalfToFloatBranchless(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const uint32_t exponent = (half >> 10) & 0x1Fu;
  const uint32_t mantissa = half & 0x3FFu;
  uint32_t bits;
  if (exponent == 0) {
    // Zero and denormals: mantissa x 2^-24, exact in single precision.
    float value = static_cast<float>(mantissa) * (1.0f / 16777216.0f);
    // The sign is added to the bits afterwards, so a negative zero keeps its sign.
    std::memcpy(&bits, &value, sizeof(bits));
    bits |= sign;
  } else if (exponent == 31) {
    // Infinity has mantissa 0 and stays infinity; a NaN keeps its mantissa bits and so stays a
    // NaN.
    bits = sign | 0x7F800000u | (mantissa << 13);
  } else {
    // The exponent bias is 15 in a half and 127 in a float, hence the 112. For 0x3C00 the exponent
    // 15 becomes 127 and the result is 1.0.
    bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
  }
  float result;
  std::memcpy(&result, &bits, sizeof(result));
  return result;
}

// Rounds to the nearest half and settles ties towards an even last bit. Values too large become
// infinity and values too small become zero, both with their sign kept.
uint16_t FloatToHalfNearestEven(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  const uint32_t sign = (bits >> 16) & 0x8000u;
  const uint32_t exponent = (bits >> 23) & 0xFFu;
  uint32_t mantissa = bits & 0x7FFFFFu;
  // A NaN must keep a non-zero mantissa or it would read back as infinity, so one fixed bit
  // replaces its payload.
  if (exponent == 0xFF) return static_cast<uint16_t>(sign | 0x7C00u | (mantissa != 0 ? 0x200u : 0u));
  const int32_t halfExponent = static_cast<int32_t>(exponent) - 112;
  // Reached from 65536 upwards, where the float exponent 143 gives 31, the code a half reserves
  // for infinity and NaN.
  if (halfExponent >= 31) return static_cast<uint16_t>(sign | 0x7C00u);
  if (halfExponent <= 0) {
    // Below 2^-25 the value is less than half of the smallest denormal, 2^-24, and rounds to zero.
    if (halfExponent < -10) return static_cast<uint16_t>(sign);
    // A denormal half has no implied leading one, so the bit is made explicit before shifting. For
    // 2^-24 halfExponent is -9, the shift is 23 and the result is 1, the smallest denormal.
    mantissa |= 0x800000u;
    const uint32_t shift = static_cast<uint32_t>(14 - halfExponent);
    uint32_t half = mantissa >> shift;
    const uint32_t remainder = mantissa & ((1u << shift) - 1u);
    const uint32_t halfway = 1u << (shift - 1);
    if (remainder > halfway || (remainder == halfway && (half & 1u) != 0)) ++half;
    return static_cast<uint16_t>(sign | half);
  }
  uint32_t half = (static_cast<uint32_t>(halfExponent) << 10) | (mantissa >> 13);
  const uint32_t remainder = mantissa & 0x1FFFu;
  // A carry out of the mantissa runs into the exponent, which is the correct next value. 65520
  // gives 0x7BFF with a remainder of exactly 0x1000; being odd it rounds up to 0x7C00, infinity.
  if (remainder > 0x1000u || (remainder == 0x1000u && (half & 1u) != 0)) ++half;
  return static_cast<uint16_t>(sign | half);
}

void MeshVertexData::Clear() {
  FreeData();
  layout_ = {};
  bytesPerVertex_ = 0;
  channelMask_ = 0;
  vertexCount_ = 0;
  dataSize_ = 0;
}

// Builds the layout in locals and stores it only at the end, so a false return leaves the object
// as it was. The block is not resized, so the caller must make it fit dataSize_. Channels that no
// stream mask names are dropped. With the skinned streams in full precision and 3 vertices, stream
// 0 takes 120 bytes, stream 1 starts at 128 and takes 60, and dataSize_ is 188.
bool MeshVertexData::SetLayout(uint32_t channelMask, uint32_t vertexCount, const VertexStreamMasks& streamMasks,
                               const VertexChannelFormats& formats) {
  VertexChannelLayout layout = {};
  uint32_t mask = 0;
  uint32_t bytesPerVertex = 0;
  uint64_t running = 0;
  for (int32_t s = 0; s < kVertexStreamCount; ++s) {
    VertexStreamDesc& stream = layout.streams[s];
    const uint32_t streamMask = streamMasks.masks[s] & channelMask & kMaskAllChannels;
    if (streamMask == 0) continue;
    mask |= streamMask;
    uint32_t stride = 0;
    for (int32_t c = 0; c < kVertexChannelCount; ++c) {
      if ((streamMask & (1u << c)) == 0) continue;
      const VertexChannelFormat& format = formats.channels[c];
      layout.channels[c] = VertexChannelDesc{static_cast<uint8_t>(s), static_cast<uint8_t>(stride), format.format,
                                             format.dimension};
      stride += ComponentSize(format.format) * format.dimension;
    }
    // Strides and channel offsets are stored in one byte. An offset cut short above does no harm,
    // because the local layout is discarded here.
    if (stride > 255) return false;
    stream.channelMask = streamMask;
    stream.stride = static_cast<uint8_t>(stride);
    // Each stream starts on a multiple of 16 bytes. The sum is kept in 64 bits so that the check
    // below sees an overflow instead of a wrapped value.
    const uint64_t offset = (running + 15) & ~uint64_t{15};
    running = offset + static_cast<uint64_t>(stride) * vertexCount;
    // Leaves room for the spare bytes, so that the block size with them also fits in 32 bits.
    if (running > UINT32_MAX - kSpareBytes) return false;
    stream.offset = static_cast<uint32_t>(offset);
    bytesPerVertex += stride;
  }
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    if ((mask & (1u << c)) == 0) layout.channels[c] = VertexChannelDesc{0, 0, 0, 0};
  }
  layout_ = layout;
  channelMask_ = mask;
  vertexCount_ = vertexCount;
  bytesPerVertex_ = bytesPerVertex;
  dataSize_ = static_cast<uint32_t>(running);
  return true;
}

// Keeps the values of the channels that both layouts have, for as many vertices as both counts
// allow. If it returns false, the old block and its description are both intact. Without
// zeroNewValues, added vertices and channels hold undefined values until the caller writes them.
bool MeshVertexData::Resize(uint32_t vertexCount, uint32_t channelMask, const VertexStreamMasks& streamMasks,
                            const VertexChannelFormats& formats, bool zeroNewValues) {
  const VertexChannelLayout oldLayout = layout_;
  const uint32_t oldMask = channelMask_;
  const uint32_t oldCount = vertexCount_;
  const uint32_t oldBytesPerVertex = bytesPerVertex_;
  const uint32_t oldSize = dataSize_;
  uint8_t* oldBlock = data_;
  if (!SetLayout(channelMask, vertexCount, streamMasks, formats)) return false;

  // SetLayout has already replaced the description, so a failed allocation must put the old one
  // back to match the block that is still held.
  auto restore = [&]() {
    layout_ = oldLayout;
    channelMask_ = oldMask;
    vertexCount_ = oldCount;
    bytesPerVertex_ = oldBytesPerVertex;
    dataSize_ = oldSize;
  };
  // With one stream a new count passes this test. With two, the second usually moves: at a stride
  // of 40, going from 3 to 4 vertices shifts it from 128 to 160, and the values must be copied to
  // a new block.
  if (oldBlock != nullptr && std::memcmp(&oldLayout, &layout_, sizeof(layout_)) == 0) {
    // The same layout: only the vertex count changed, the streams keep
    // their offsets, and the block grows or shrinks in place.
    void* block = LabeledReallocAligned(oldBlock, static_cast<size_t>(dataSize_) + kSpareBytes, kBlockAlignment,
                                        kLabelMeshVertexData, kAllocFailSilently, __FILE__, __LINE__);
    if (block == nullptr) {
      restore();
      return false;
    }
    data_ = static_cast<uint8_t*>(block);
    if (zeroNewValues && dataSize_ > oldSize) std::memset(data_ + oldSize, 0, dataSize_ - oldSize);
    // The end of the data may have moved, so the spare bytes are cleared at their new place.
    std::memset(data_ + dataSize_, 0, kSpareBytes);
    return true;
  }
  uint8_t* block = AllocateBlock(dataSize_);
  if (block == nullptr) {
    restore();
    return false;
  }
  if (zeroNewValues) {
    std::memset(block, 0, static_cast<size_t>(dataSize_) + kSpareBytes);
  } else {
    std::memset(block + dataSize_, 0, kSpareBytes);
  }
  if (oldBlock != nullptr) {
    // The copy reads the old block through the old layout, so both must last until it is done. The
    // smaller count keeps it within both blocks.
    CopyVertexChannels(std::min(oldCount, vertexCount), channelMask_ & oldMask, oldLayout, oldBlock, layout_, block);
    LabeledFree(oldBlock, kLabelMeshVertexData);
  }
  data_ = block;
  return true;
}

void MeshVertexData::FreeData() {
  if (data_ != nullptr) LabeledFree(data_, kLabelMeshVertexData);
  data_ = nullptr;
}

// Exchanges the block pointers along with their descriptions, so no vertex is copied and each
// block stays with the layout that fits it.
void MeshVertexData::Swap(MeshVertexData& other) {
  std::swap(layout_, other.layout_);
  std::swap(bytesPerVertex_, other.bytesPerVertex_);
  std::swap(data_, other.data_);
  std::swap(channelMask_, other.channelMask_);
  std::swap(vertexCount_, other.vertexCount_);
  std::swap(dataSize_, other.dataSize_);
  std::swap(readProblem_, other.readProblem_);
}

VertexStreamMasks MeshVertexData::GetStreamMasks() const {
  VertexStreamMasks masks = {};
  for (int32_t s = 0; s < kVertexStreamCount; ++s) masks.masks[s] = layout_.streams[s].channelMask;
  return masks;
}

// Together with GetStreamMasks this gives SetLayout or Resize what they need to keep the same
// arrangement for another vertex count. Absent channels come back as zeros.
VertexChannelFormats MeshVertexData::GetFormats() const {
  VertexChannelFormats formats = {};
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    if (HasChannel(c)) formats.channels[c] = {layout_.channels[c].format, layout_.channels[c].dimension};
  }
  return formats;
}

// True when no stream holds a channel outside its given mask. Channels the mesh lacks do not count
// against it, so a mesh without channels passes.
bool MeshVertexData::StreamsCover(const VertexStreamMasks& streamMasks) const {
  for (int32_t s = 0; s < kVertexStreamCount; ++s) {
    if ((layout_.streams[s].channelMask & ~streamMasks.masks[s]) != 0) return false;
  }
  return true;
}

bool MeshVertexData::FormatsMatch(const VertexChannelFormats& formats) const {
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    if (HasChannel(c) && !(ChannelFormat(c) == formats.channels[c])) return false;
  }
  return true;
}

// Count and mask are cut down to what both sides hold, so asking for too much copies less and does
// not read or write past a block.
void MeshVertexData::CopyChannelsFrom(uint32_t count, uint32_t channelMask, const MeshVertexData& source) {
  if (data_ == nullptr || source.data_ == nullptr) return;
  count = std::min({count, vertexCount_, source.vertexCount_});
  CopyVertexChannels(count, channelMask & channelMask_ & source.channelMask_, source.layout_, source.data_, layout_,
                     data_);
}

// Returns either data itself or scratch, so both must outlive the result. Data that is already in
// full precision keeps its own streams, so read the result through its layout. If scratch cannot
// be set up, data comes back in its compact formats.
const MeshVertexData& FullPrecisionVertices(const MeshVertexData& data, MeshVertexData& scratch) {
  if (data.GetData() == nullptr || data.FormatsMatch(GetVertexFormatVariant(0))) return data;
  const uint32_t count = data.GetVertexCount();
  const uint32_t mask = data.GetChannelMask();
  if (!scratch.Resize(count, mask, GetVertexStreamLayout(false), GetVertexFormatVariant(0))) return data;
  scratch.CopyChannelsFrom(count, mask, data);
  return scratch;
}

// Reverses the bytes of each multi-byte component in place, so a second call undoes the first.
// Colours are left out because they are four separate bytes.
void MeshVertexData::SwapByteOrder() {
  if (data_ == nullptr) return;
  constexpr uint32_t kSwappedChannels = kMaskAllChannels & ~kMaskColor;
  for (int32_t s = 0; s < kVertexStreamCount; ++s) {
    const VertexStreamDesc& stream = layout_.streams[s];
    const uint32_t mask = stream.channelMask & kSwappedChannels;
    if (mask == 0 || stream.stride == 0) continue;
    for (int32_t c = 0; c < kVertexChannelCount; ++c) {
      if ((mask & (1u << c)) == 0) continue;
      const VertexChannelDesc& desc = layout_.channels[c];
      const uint32_t size = ComponentSize(desc.format);
      if (size < 2) continue;
      uint8_t* element = data_ + stream.offset + desc.offset;
      for (uint32_t v = 0; v < vertexCount_; ++v, element += stream.stride) {
        for (uint32_t k = 0; k < desc.dimension; ++k) {
          uint8_t* component = element + k * size;
          if (size == 2) {
            std::swap(component[0], component[1]);
          } else {
            std::swap(component[0], component[3]);
            std::swap(component[1], component[2]);
          }
        }
      }
    }
  }
}

// Takes only masks, formats and dimensions from the stored slots; SetLayout works out offsets and
// strides anew. The old block is still held on return, so PrepareStoredBlock must follow before
// vertices are read.
bool MeshVertexData::ApplyStoredLayout(uint32_t storedMask, uint32_t storedCount,
                                       const std::vector<StoredChannelSlot>& channels,
                                       const std::vector<StoredStreamSlot>& streams) {
  VertexChannelLayout descriptors = layout_;
  if (channels.size() == kVertexChannelCount) {
    for (int32_t c = 0; c < kVertexChannelCount; ++c) {
      descriptors.channels[c] = VertexChannelDesc{channels[c].stream, channels[c].offset, channels[c].format,
                                                  channels[c].dimension};
    }
  }
  VertexStreamMasks masks = {};
  uint32_t union_ = 0;
  if (streams.size() == kVertexStreamCount) {
    for (int32_t s = 0; s < kVertexStreamCount; ++s) {
      masks.masks[s] = streams[s].channelMask;
      if ((masks.masks[s] & ~kMaskAllChannels) != 0) {
        FailRead("a vertex stream names channels that do not exist");
        return false;
      }
      // A channel has a single descriptor. Placed in two streams it would add to both strides
      // while the descriptor pointed to the later one only.
      if ((union_ & masks.masks[s]) != 0) {
        FailRead("a vertex channel is placed in two streams");
        return false;
      }
      union_ |= masks.masks[s];
    }
  }
  bool ok = false;
  if (union_ != 0) {
    VertexChannelFormats formats = {};
    for (int32_t c = 0; c < kVertexChannelCount; ++c) {
      if ((union_ & (1u << c)) == 0) continue;
      const VertexChannelDesc& desc = descriptors.channels[c];
      if (!IsHoldableFormat(c, desc.format, desc.dimension)) {
        FailRead("a vertex channel has a format or size this program cannot hold");
        return false;
      }
      formats.channels[c] = {desc.format, desc.dimension};
    }
    ok = SetLayout(union_, storedCount, masks, formats);
  } else {
    // Without usable stream masks the channels come from storedMask alone and are laid out in one
    // full-precision stream.
    ok = SetLayout(storedMask, storedCount, GetVertexStreamLayout(false), GetVertexFormatVariant(0));
  }
  if (!ok) {
    FailRead("the vertex layout needs more than 4 GB");
    return false;
  }
  return true;
}

// Frees the old block first, so after a failure there is no vertex data, though the layout stays
// set. On success the vertex bytes are uninitialised and the caller must fill all dataSize_ of
// them.
bool MeshVertexData::PrepareStoredBlock(uint32_t storedSize) {
  FreeData();
  // The stored bytes are taken as they lie, so the size must match exactly; a different size means
  // they follow another layout.
  if (storedSize != dataSize_) {
    FailRead("the stored vertex data does not have the size its layout needs");
    return false;
  }
  data_ = AllocateBlock(dataSize_);
  if (data_ == nullptr) {
    FailRead("there is no memory for its vertex data");
    return false;
  }
  std::memset(data_ + dataSize_, 0, kSpareBytes);
  return true;
}

// Converts the components both sides have, drops surplus source components and sets missing ones
// to zero. A float normal of three components becomes four halves with the last one 0. An
// unsupported pair of formats is reported and returns false before anything is written.
bool ConvertVertexChannel(uint32_t count, uint32_t sourceFormat, const uint8_t* source, uint32_t sourceStride,
                          uint32_t sourceDimension, uint8_t* destination, uint32_t destinationStride,
                          uint32_t destinationFormat, uint32_t destinationDimension, int32_t channel) {
  const uint32_t shared = std::min(sourceDimension, destinationDimension);
  const uint32_t destinationSize = ComponentSize(destinationFormat);
  const bool sameFormat = sourceFormat == destinationFormat;
  const bool toFloat = destinationFormat == kFormatFloat32 &&
                       (sourceFormat == kFormatFloat16 || sourceFormat == kFormatSigned8);
  // Full precision to half precision, so that meshes made or read in full
  // precision can take the compact formats a device asks for.
  const bool toHalf = destinationFormat == kFormatFloat16 && sourceFormat == kFormatFloat32;
  if (!sameFormat && !toFloat && !toHalf) {
    ReportError(FormatString(kUnsupportedConversionText, channel, static_cast<int>(sourceFormat),
                             static_cast<int>(destinationFormat)).CStr(),
                0, __FILE__, __LINE__, kReportError);
    return false;
  }
  const uint32_t sourceSize = ComponentSize(sourceFormat);
  for (uint32_t v = 0; v < count; ++v) {
    const uint8_t* in = source + static_cast<size_t>(v) * sourceStride;
    uint8_t* out = destination + static_cast<size_t>(v) * destinationStride;
    for (uint32_t k = 0; k < shared; ++k) {
      if (sameFormat) {
        // Components are moved with memcpy here and below because a channel's offset need not be
        // aligned for its type.
        std::memcpy(out + k * destinationSize, in + k * sourceSize, sourceSize);
        continue;
      }
      if (toHalf) {
        float full;
        std::memcpy(&full, in + k * 4, 4);
        const uint16_t half = FloatToHalfNearestEven(full);
        std::memcpy(out + k * 2, &half, 2);
        continue;
      }
      float value = 0.0f;
      if (sourceFormat == kFormatFloat16) {
        uint16_t half;
        std::memcpy(&half, in + k * 2, 2);
        value = HalfToFloatBranchless(half);
      } else {
        // A byte component 0..255 maps to -1..1.
        value = 2.0f * (static_cast<float>(in[k]) / 255.0f) - 1.0f;
      }
      std::memcpy(out + k * 4, &value, 4);
    }
    for (uint32_t k = shared; k < destinationDimension; ++k) std::memset(out + k * destinationSize, 0, destinationSize);
  }
  return true;
}

// Each channel in the mask must be present in both layouts, as an absent one has an all-zero
// descriptor that points at the start of stream 0. Both blocks must hold at least count vertices.
void CopyVertexChannels(uint32_t count, uint32_t channelMask, const VertexChannelLayout& sourceLayout,
                        const uint8_t* sourceBlock, const VertexChannelLayout& destinationLayout,
                        uint8_t* destinationBlock) {
  for (int32_t c = 0; c < kVertexChannelCount; ++c) {
    if ((channelMask & (1u << c)) == 0) continue;
    const VertexChannelDesc& in = sourceLayout.channels[c];
    const VertexChannelDesc& out = destinationLayout.channels[c];
    const VertexStreamDesc& inStream = sourceLayout.streams[in.stream & 3];
    const VertexStreamDesc& outStream = destinationLayout.streams[out.stream & 3];
    const uint8_t* source = sourceBlock + inStream.offset + in.offset;
    uint8_t* destination = destinationBlock + outStream.offset + out.offset;
    // Equal forms are copied as whole elements; only a differing format or dimension takes the
    // slower path by component.
    if (in.format == out.format && in.dimension == out.dimension) {
      CopyElements(count, source, inStream.stride, destination, outStream.stride,
                   ComponentSize(in.format) * in.dimension);
    } else {
      ConvertVertexChannel(count, in.format, source, inStream.stride, in.dimension, destination, outStream.stride,
                           out.format, out.dimension, c);
    }
  }
}

}  // namespace orrery
