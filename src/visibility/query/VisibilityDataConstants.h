// The numbers of the baked visibility data that the reader, the query and the
// content tool's generator must agree on. Each one fixes a value the stored
// format leaves to us or a limit that keeps hostile data cheap to refuse.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

// Container header word 0: this value in the high 16 bits, the version in
// the low 16 bits. The same word read in the other byte order has 0x00d6 in
// its low half.
inline constexpr uint32_t kContainerMagic = 0xd6000000u;
inline constexpr uint32_t kContainerMagicMask = 0xffff0000u;
inline constexpr uint32_t kContainerSwappedMagicLow = 0x000000d6u;
// Container versions this reader accepts, and the one the expansion and the
// generator write.
inline constexpr uint32_t kOldestContainerVersion = 3;
inline constexpr uint32_t kNewestContainerVersion = 5;
inline constexpr uint32_t kWrittenContainerVersion = 5;

// The packed bit stream's magic and the one version it comes in.
inline constexpr uint32_t kPackedMagic = 0xbaadc0deu;
inline constexpr uint32_t kPackedVersion = 5;

// Fixed header sizes of the three section kinds; every chunk after a header
// is padded to kChunkAlignment bytes.
inline constexpr uint32_t kContainerHeaderBytes = 64;
inline constexpr uint32_t kTopSectionHeaderBytes = 224;
inline constexpr uint32_t kTileRecordHeaderBytes = 96;
inline constexpr uint32_t kChunkAlignment = 16;

// A block starts on this boundary, with a 4-byte back-offset word before it,
// inside an allocation this many bytes larger than the data: 4 for the word
// and up to 15 to reach the boundary.
inline constexpr size_t kBlockAlignment = 16;
inline constexpr size_t kBlockSlackBytes = 20;

// Quantisation of portal rectangles, plane coordinates and fine-cell bounds:
// a 16-bit fraction f of a tile's extent stands for
// (1 - f * kDequantizationUnit) * min + f * kDequantizationUnit * max, so the
// fractions 0 .. kQuantizationSteps span the whole extent.
inline constexpr uint32_t kQuantizationSteps = 65535;
inline constexpr float kDequantizationUnit = 1.0f / 65535.0f;

// Point location stops at this depth: deeper trees are refused, and the
// generator must reach every cell wall within it.
inline constexpr uint32_t kMaxTreeDepth = 40;

// A moving-object grid holds at most this many regions (bits of a row).
inline constexpr uint32_t kMaxGridBits = 64000;

// The largest run unit of a compressed row table: a run code adds up to
// 63 x unit bits to the decoder's 512-bit ring, which may already hold 31
// bits not yet taken; 63 x 7 + 31 = 472 fits, 63 x 8 + 31 = 535 would
// overwrite waiting bits.
inline constexpr uint32_t kMaxRunUnit = 7;
inline constexpr uint32_t kRunLengthRingBits = 512;

// The trailer after a compressed table's data words (the grid information:
// minimum xyz, maximum xyz, packed sizes).
inline constexpr uint32_t kCompressedTrailerBytes = 28;

// Field widths of the cell and portal records.
inline constexpr uint32_t kCellRangeCountBits = 12;   // portals or objects per cell
inline constexpr uint32_t kCellRangeFirstBits = 20;   // first portal or list entry
inline constexpr uint32_t kPortalSlotBits = 22;       // target tile slot
inline constexpr uint32_t kIdentitySlotBits = 24;     // a tile identity's slot

// The largest container the packed expansion may produce. The expanded tile
// record stores its section size in the upper 24 bits of its flag word, so no
// expanded tile can exceed 16 MiB; that is also some four times the rows of a
// large level (4,000 cells by 8,000 objects), so real data never meets it,
// while a few bytes of fill digits cannot ask for more.
inline constexpr size_t kMaxExpandedContainerBytes = size_t{1} << 24;
// The largest visibility matrix the expansion decodes (rows x columns bits,
// held in one 2 MiB work area while the rows are built): 4,096 cells by
// 4,096 visibility classes (objects that are seen alike share a class, so a
// level has far fewer classes than objects). The quadtree may cover all of
// it with symbols of no bits, so this also bounds the decoding's time.
inline constexpr uint64_t kMaxPackedMatrixBits = uint64_t{1} << 24;

}  // namespace orrery
