// Conversion of tile data images and set images between the two byte
// orders. Each conversion finds the image's current order from its magic
// and reads the counts in that order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery::nav {

// Converts the eight arrays of a tile image (not its header). Returns false
// and touches nothing when the magic and version read right in neither
// order, when `size` is below the header, or when the arrays the counts
// describe do not fit in `size` bytes; otherwise converts and returns
// whether `size` is exactly the image size the counts give.
bool SwapTileBody(uint8_t* data, size_t size);

// Reverses the 26 words of a tile header whose magic and version read right
// in either order; false (touching nothing) otherwise or when `size` is
// below the header.
bool SwapTileHeader(uint8_t* data, size_t size);

// Converts a whole set image, header, entries and tile images, in either
// direction. False when the magic or version is wrong, an entry or its tile
// image does not fit in the bytes that remain, a tile fails to convert, or
// the walk does not end exactly at the end of the image; a failed conversion
// may leave the image partly converted.
bool SwapSetImageByteOrder(uint8_t* image, size_t length);

}  // namespace orrery::nav
