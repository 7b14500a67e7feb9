// Raw LZMA1 as content stores it: five properties bytes, then the raw stream,
// whose decoded size is known from elsewhere (the stream may or may not end
// with an end marker). One place starts liblzma's raw decoder for it, so that
// the bundles' streamed stage and the procedural packages' compressed chunks
// decode the same way.
#pragma once

#include <lzma.h>

#include <cstddef>
#include <cstdint>

namespace orrery {

inline constexpr size_t kRawLzmaPropertiesSize = 5;

// Starts a raw decoder over the five properties bytes for a stream that
// decodes to exactly `decodedSize` bytes. The dictionary is clamped to the
// decoded size (no match reaches further back, and a hostile header cannot
// make the decoder reserve gigabytes for a few bytes of data). On failure
// the liblzma code is returned and `decoder` holds nothing to end.
lzma_ret StartRawLzmaDecoder(lzma_stream& decoder, const uint8_t* properties, uint32_t decodedSize,
                             const lzma_allocator* allocator);

enum class RawLzmaDecodeResult {
  kDecoded,        // exactly the destination's size, the stream ends there
  kBadProperties,  // the properties bytes are not LZMA1's
  kShort,          // the compressed bytes give fewer bytes than the size
  kLong,           // the stream goes on past the size
  kCorrupt,        // the decoder refused the data
};

// One-shot decode of properties + stream (`bytes`, `size`) into `destination`,
// which is exactly `decodedSize` bytes. kDecoded only when every destination
// byte was written and no compressed byte is left over.
RawLzmaDecodeResult DecodeRawLzmaExactly(const uint8_t* bytes, size_t size, uint8_t* destination,
                                         uint32_t decodedSize);

}  // namespace orrery
