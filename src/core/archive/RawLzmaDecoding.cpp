/*
 * Decodes a raw LZMA1 stream whose output size is known in advance. The starter turns the
 * properties bytes into decoder options and sets up a liblzma stream, which its caller must feed
 * and then end. The one-shot decode does so over whole buffers and judges the outcome from the
 * last return code, the bytes written and the input left.
 */
#include "core/archive/RawLzmaDecoding.h"

#include <algorithm>
#include <cstdlib>

namespace orrery {

lzma_ret StartRawLzmaDecoder(lzma_stream& decoder, const uint8_t* properties, uint32_t decodedSize,
                             const lzma_allocator* allocator) {
  lzma_filter filter = {LZMA_FILTER_LZMA1, nullptr};
  const lzma_ret decoded = lzma_properties_decode(&filter, allocator, properties, kRawLzmaPropertiesSize);
  decoder = LZMA_STREAM_INIT;
  if (decoded != LZMA_OK) return decoded;
  // liblzma allocated this block, so it is freed through the same allocator; the stack copy only
  // has to last until the decoder is set up.
  lzma_options_lzma options = *static_cast<lzma_options_lzma*>(filter.options);
  if (allocator != nullptr && allocator->free != nullptr) {
    allocator->free(allocator->opaque, filter.options);
  } else {
    free(filter.options);
  }
  // A header asking for 64 MiB with decodedSize 100 gives 4096, liblzma's minimum.
  options.dict_size = std::max<uint32_t>(LZMA_DICT_SIZE_MIN, std::min<uint32_t>(options.dict_size, decodedSize));
  options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
  options.ext_size_low = decodedSize;
  options.ext_size_high = 0;
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  decoder.allocator = allocator;
  const lzma_ret started = lzma_raw_decoder(&decoder, filters);
  if (started != LZMA_OK) decoder = LZMA_STREAM_INIT;
  return started;
}

RawLzmaDecodeResult DecodeRawLzmaExactly(const uint8_t* bytes, size_t size, uint8_t* destination,
                                         uint32_t decodedSize) {
  if (size < kRawLzmaPropertiesSize) return RawLzmaDecodeResult::kBadProperties;
  lzma_stream decoder = LZMA_STREAM_INIT;
  if (StartRawLzmaDecoder(decoder, bytes, decodedSize, nullptr) != LZMA_OK) {
    return RawLzmaDecodeResult::kBadProperties;
  }
  decoder.next_in = bytes + kRawLzmaPropertiesSize;
  decoder.avail_in = size - kRawLzmaPropertiesSize;
  decoder.next_out = destination;
  decoder.avail_out = decodedSize;
  // The decoder knows the size, so it stops there by itself (LZMA_STREAM_END)
  // or refuses data that would go on (LZMA_DATA_ERROR). With the whole input
  // and the whole destination given, LZMA_OK means it ran out of input.
  lzma_ret result = LZMA_OK;
  for (;;) {
    const size_t inBefore = decoder.avail_in;
    const size_t outBefore = decoder.avail_out;
    result = lzma_code(&decoder, LZMA_FINISH);
    if (result != LZMA_OK) break;
    // liblzma answers a first stalled call with LZMA_OK and the next with LZMA_BUF_ERROR, so both
    // codes are treated alike below.
    if (decoder.avail_in == inBefore && decoder.avail_out == outBefore) break;
  }
  const size_t written = decodedSize - decoder.avail_out;
  const size_t leftOver = decoder.avail_in;
  lzma_end(&decoder);
  if (result == LZMA_STREAM_END) {
    if (written != decodedSize) return RawLzmaDecodeResult::kShort;
    return leftOver == 0 ? RawLzmaDecodeResult::kDecoded : RawLzmaDecodeResult::kLong;
  }
  // With decodedSize 10, a data error after 10 bytes means too long, but after 7 it means corrupt.
  if (result == LZMA_DATA_ERROR && written == decodedSize) return RawLzmaDecodeResult::kLong;
  if (result == LZMA_OK || result == LZMA_BUF_ERROR) {
    return written == decodedSize ? RawLzmaDecodeResult::kLong : RawLzmaDecodeResult::kShort;
  }
  return RawLzmaDecodeResult::kCorrupt;
}

}  // namespace orrery
