// The package linker's own texts: the messages it records. One place, so that
// the linker, the content tool's package builder and the tests use the same
// spellings.
#pragma once

#include <cstdint>

namespace orrery::linker {

// Message codes of the container reader and the package parser.
inline constexpr int32_t kMessageContainerTooSmall = 1001;
inline constexpr int32_t kMessageContainerSignature = 1002;
inline constexpr int32_t kMessageContainerVersion = 1003;
// Our own: a chunk chain, chunk table or size that does not fit the bytes.
inline constexpr int32_t kMessageContainerChunks = 1004;
// Our own: a compressed chunk that does not decode to its stated size.
inline constexpr int32_t kMessageContainerDecode = 1005;
inline constexpr int32_t kMessageNoPackageIndex = 2001;
// Our own: a package index record whose counts or offsets leave its chunk
// or the data area.
inline constexpr int32_t kMessagePackageIndexBounds = 2002;

// Severity of every message that refuses a package.
inline constexpr int32_t kSeverityRefusal = 2;

// The texts of the messages above. Those with a %s take the detail.
inline constexpr const char* kTextContainerTooSmall = "package image too small";
inline constexpr const char* kTextContainerSignature = "not a package image";
inline constexpr const char* kTextContainerVersionTooNew = "package image of a version this player does not read";
inline constexpr const char* kTextContainerVersionOld = "package image of an early version this player no longer reads";
inline constexpr const char* kTextContainerChunks = "package image chunks damaged: %s";
inline constexpr const char* kTextContainerDecode = "compressed package chunk does not decode to its stated size: %s";
inline constexpr const char* kTextNoPackageIndex = "package image holds no package index record";
inline constexpr const char* kTextPackageIndexBounds = "package index record reaches outside its data: %s";

// The four signature bytes at the start of every package image.
inline constexpr char kContainerSignature[4] = {'G', 'V', 'R', 'X'};

}  // namespace orrery::linker
