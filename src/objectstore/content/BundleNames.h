// Fixed texts and limits of content archives and bundles: the two
// signatures, the three prefixes a bundle's main file name begins with, the
// source name of bundles made from bytes, the limits that keep hostile
// archives small, and the messages. The reader, the bundle code, the
// content tool and the tests all take them from here.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orrery {

// --- Signatures (8 characters each, followed by their NUL) ---
// The payload is stored as it is.
inline constexpr const char* kPlainArchiveSignature = "OrrPack1";
// The payload is one LZMA stream (13-byte header, then the coded data).
inline constexpr const char* kCompressedArchiveSignature = "OrrPackZ";
inline constexpr size_t kArchiveSignatureLength = 8;

// --- Format versions ---
// 1: the basic header; 2 adds the archive's total size; 3 adds the size of
// the file table.
inline constexpr uint32_t kArchiveVersionTotalSize = 2;
inline constexpr uint32_t kArchiveVersionFileTableSize = 3;
inline constexpr uint32_t kArchiveNewestVersion = 3;

// A bundle file opened in place: its header prefix (signature, version, the
// two texts, reserved, headerSize, requiredLevels, levelCount) ends exactly
// at this byte, so the two texts hold kBundleFileTextsLength characters
// together.
inline constexpr uint32_t kBundleFilePrefixSize = 43;
inline constexpr size_t kBundleFileTextsLength = 12;
// The two texts the content tool writes (stored, never interpreted).
inline constexpr const char* kArchiveWriterTextA = "content";
inline constexpr const char* kArchiveWriterTextB = "0.1.0";

// --- Main-file name prefixes ---
// The first file of a bundle is its main file; its name begins with one of
// these (12, 17 and 3 characters). The content tool names a bundle holding
// levels with the first, any other bundle with the second.
inline constexpr const char* kLevelBundleMainPrefix = "level-group-";
inline constexpr const char* kAssetBundleMainPrefix = "packaged-content-";
inline constexpr const char* kShortBundleMainPrefix = "pk-";

// The source named in messages about a bundle made from bytes in memory.
inline constexpr const char* kBundleFromMemorySource = "bytes in memory";

// --- Sizes of the streamed reader ---
// Input is copied into chunks of this size; a producer holds at most
// kMaxChunksPerReader of them per reader, and up to kMaxPooledChunks spare
// ones are kept for any reader.
inline constexpr uint32_t kArchiveChunkSize = 0x20000;
inline constexpr int32_t kMaxChunksPerReader = 9;
inline constexpr int32_t kMaxPooledChunks = 3;
// Decoded payload lives in blocks of this size (the object store's memory
// block size): the file table must fit in the first one.
inline constexpr uint32_t kArchiveBlockSize = 102400;
// The LZMA stage decodes in rounds into an output buffer of this size.
inline constexpr uint32_t kLzmaOutputBufferSize = 0x40000;
inline constexpr uint32_t kLzmaHeaderSize = 13;
// What a bundle may make of its payload. An archive decoded into memory
// (from bytes, from a download not stored in the cache, by the content
// tool) may declare at most kArchiveMemoryPayloadLimit decoded bytes; one
// streamed into the disk cache at most kArchiveStreamPayloadLimit (the
// largest size the format's 32-bit offsets reach). Either way the decoded
// size must agree with what the header and file table declare, and a
// stream that decodes past it is refused where it does.
inline constexpr uint32_t kArchiveMemoryPayloadLimit = 256u << 20;
inline constexpr uint32_t kArchiveStreamPayloadLimit = 0x7FFFFFFFu;
// A contained file's name is at most this many bytes.
inline constexpr size_t kMaxContainedNameLength = 1024;
// A header declares at most this many level records (each 8 bytes, so the
// header has to hold them anyway; the cap keeps a damaged header from
// sizing a large vector before the bytes are checked).
inline constexpr uint32_t kMaxArchiveLevels = 0x10000;

// --- Messages of the streamed reader (completed with their values) ---
inline constexpr const char* kArchiveNoHeaderText = "the first piece holds no valid archive header";
inline constexpr const char* kArchiveBadFileTableText = "the archive's file table is damaged or missing";
inline constexpr const char* kArchiveBadFileTableReasonText = "the archive's file table is damaged: %s";
inline constexpr const char* kArchiveDecodeErrorText = "the archive's compressed data cannot be decoded";
inline constexpr const char* kArchiveEndedEarlyText = "the archive ended before its announced size (%u of %u bytes)";
inline constexpr const char* kArchiveLzmaHeaderShortText =
    "the compressed payload starts with %u bytes, but its header needs %u";
inline constexpr const char* kArchiveLzmaPropertiesText =
    "the compressed payload's properties are refused (code %d, bytes %02X %02X %02X %02X %02X)";
inline constexpr const char* kArchiveChecksumText = "the archive's checksum is %08X, but %08X was expected";
inline constexpr const char* kArchivePayloadExceededText = "the archive holds %u payload bytes, more than its %u";
inline constexpr const char* kArchiveTooLargeText =
    "the archive announces %llu decoded payload bytes, more than the %u this player reads";
inline constexpr const char* kArchiveDecodesPastText =
    "the archive's compressed data decodes past the %u bytes it declares";
inline constexpr const char* kArchiveStoredPastText =
    "the archive's compressed data goes on past the %u bytes its header declares";
inline constexpr const char* kArchiveSizesDisagreeText = "the archive's declared sizes disagree: %s";
inline constexpr const char* kArchiveNoPayloadSizeText =
    "the plain archive's total size (%u) does not cover its header (%u bytes)";
inline constexpr const char* kArchiveBlockMemoryText = "No memory for a decoded archive block of %u bytes\n";
inline constexpr const char* kArchiveInputAbandonedText = "the archive's input ended without being complete";
inline constexpr const char* kArchiveBadLevelText = "The archive has no level %d (it has %d)";

// --- Messages of bundle creation ---
inline constexpr const char* kBundleShortFileText = "The bundle file '%s' is too short for a bundle header";
inline constexpr const char* kBundleWrongSignatureText =
    "The bundle file '%s' has the signature '%s'; only plain bundle files can be opened in place";
inline constexpr const char* kBundleBadHeaderText = "The bundle file '%s' has a damaged header: %s";
inline constexpr const char* kBundleBadFileTableText = "The bundle '%s' has a damaged file table: %s";
inline constexpr const char* kBundleNoMainFileText =
    "The bundle '%s' holds no files, or its first file '%s' is not a bundle's main file";
inline constexpr const char* kBundleAlreadyOpenText =
    "The bundle '%s' cannot be opened: its file '%s' is open already (is the bundle loaded twice?)";
inline constexpr const char* kBundleOpenFailedText = "The bundle '%s' cannot be opened: its file '%s' cannot be read";
inline constexpr const char* kBundleNotFinishedText =
    "The bundle '%s' cannot be opened before all of its data has arrived";
inline constexpr const char* kBundleNoReaderText = "A bundle was asked of an archive that holds no data yet";
inline constexpr const char* kBundleClassVersionWarning =
    "The class %s has version %u in this player, but %u in the bundle";
inline constexpr const char* kBundleScriptClassWarning =
    "The script class %s has check value %u in this player, but %u in the bundle";
inline constexpr const char* kBundleClassVersionsText =
    "The bundle '%s' was made for other versions of the player's classes and cannot be used";
inline constexpr const char* kBundleScriptClassesText =
    "The bundle '%s' was made for other versions of the content's scripts and cannot be used";
inline constexpr const char* kBundleIncompleteHeaderText = "The bytes handed over hold no complete archive header";
inline constexpr const char* kBundleNotAnArchiveText = "The bytes handed over are not a content archive";
inline constexpr const char* kBundleNoFileListText = "The bundle \"%s\" names no files and cannot be unloaded";
inline constexpr const char* kBundleScriptClassSeparator = ".";

}  // namespace orrery
