// The constants of the package linker that its formats leave to us, each in
// one place with what it bounds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery::linker {

// Size of one fragment slot of the data area: a fragment of index k lands at
// k times this.
inline constexpr uint32_t kDataAreaFragmentSize = 524288;  // 2^19
// Fixed part of the container header: seven words.
inline constexpr uint32_t kContainerHeaderSize = 28;
// The largest data area a package may assemble (fragment positions and
// sizes beyond it refuse the image): a content package's data stays far
// below it, and a few bytes of hostile header can ask for no more.
inline constexpr uint64_t kMaxPackageDataAreaBytes = 64u << 20;
// The largest uncompressed size a compressed chunk may state.
inline constexpr uint32_t kMaxChunkUncompressedBytes = 64u << 20;
// The most nodes (over all graph records) one package index record may
// list: each costs a pointer in memory however few bytes name it.
inline constexpr uint32_t kMaxPackageIndexNodes = 1u << 20;

}  // namespace orrery::linker

namespace orrery::linker {

// The work one value-program compilation may do, counted in visits of
// dataflow values (building, hoisting walks, code generation): nested
// conditionals walk sub-trees again per level, and a graph beyond this is
// refused instead of costing time without bound.
inline constexpr uint64_t kMaxValueCompileVisits = uint64_t{1} << 24;
// Value programs jump by 16-bit offsets: a longer program is refused.
inline constexpr uint32_t kMaxValueProgramBytes = 65535;

}  // namespace orrery::linker

namespace orrery::linker {

// Segment lists store their coordinates as 16-bit fractions of the unit:
// the re-encoding writes each as a float of the value times this.
inline constexpr float kSegmentValueScale = 1.0f / 65535.0f;
// The float written for opcodes 24 and 25 when their parameter is absent:
// the neutral factor.
inline constexpr float kAbsentScaleParameter = 1.0f;
// A pattern leaf's angle is in turns: a half turn (P) leaves the box as it
// is, a quarter turn (Q) swaps its sides, and 2·R·a is the angle in radians.
inline constexpr double kTreeAngleHalfTurn = 0.5;
inline constexpr double kTreeAngleQuarterTurn = 0.25;
inline constexpr double kTreeAnglePi = 3.14159265358979323846;
// A pattern node numbers its distinct inputs in one byte.
inline constexpr uint32_t kMaxPatternInputs = 256;

}  // namespace orrery::linker

namespace orrery::linker {

// Archive intake. An entry states its own size and a small archive can
// state gigabytes: each entry is read up to the largest data area a package
// may assemble, the whole archive up to a few of them, and only so many
// entries are looked at.
inline constexpr uint64_t kMaxArchiveEntryBytes = kMaxPackageDataAreaBytes;
inline constexpr uint64_t kMaxArchiveTotalBytes = 4 * kMaxPackageDataAreaBytes;
inline constexpr uint32_t kMaxArchiveEntries = 65536;

}  // namespace orrery::linker

namespace orrery::linker {

// The value space starts with this many built-in values.
inline constexpr uint32_t kBuiltInValueSlots = 16;

}  // namespace orrery::linker
