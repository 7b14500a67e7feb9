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

// Why a package was refused, a value graph not compiled (the details of the
// messages above and of DecodeContext::failure).
inline constexpr const char* kReasonCompileBudget = "value graph needs more work than a compilation may do";
inline constexpr const char* kReasonTooManyTemporaries = "value program needs more temporaries than 16 bits number";
inline constexpr const char* kReasonOperationWithoutValue = "value graph uses an operation that gives no value: ";
inline constexpr const char* kReasonSelfReference = "value graph refers to itself";
inline constexpr const char* kReasonSecondResultEarly = "second result read before it was made";
inline constexpr const char* kReasonNoBlock = "no block for the value program";
inline constexpr const char* kReasonProgramTooLong = "value program longer than its 16-bit jumps can span";
inline constexpr const char* kReasonNoWriter = "no link writer";
inline constexpr const char* kReasonGraphOutside = "value graph outside the data area";
inline constexpr const char* kReasonGraphCount = "value graph node count beyond the data area";
inline constexpr const char* kReasonGraphNodeOutside = "value graph node outside the data area: ";
inline constexpr const char* kReasonGraphNodeReads = "value graph node reads outside the data area: ";
inline constexpr const char* kReasonRecordNoCounts = "no room for the counts";
inline constexpr const char* kReasonRecordCounts = "counts beyond the record's chunk";
inline constexpr const char* kReasonRecordNodes = "more nodes than a record may list";
inline constexpr const char* kReasonNodeTable = "node table outside the data area";
inline constexpr const char* kReasonOutputTable = "output table outside the data area";
inline constexpr const char* kReasonInputDefaults = "input defaults outside the data area";
inline constexpr const char* kReasonNodeRecord = "node record outside the data area";
inline constexpr const char* kReasonDecodeProperties = "bad properties bytes";
inline constexpr const char* kReasonDecodeShort = "fewer bytes than stated";
inline constexpr const char* kReasonDecodeLong = "more bytes than stated";
inline constexpr const char* kReasonDecodeDamaged = "damaged stream";
inline constexpr const char* kReasonOptionalWords = "optional header words past the end";
inline constexpr const char* kReasonChunkOutside = "chunk at %llu outside the %llu bytes";
inline constexpr const char* kReasonChunkTable = "chunk of %llu bytes smaller than its table of %llu";
inline constexpr const char* kReasonChunkPastEnd = "chunk of %llu bytes runs past the %llu bytes";
inline constexpr const char* kReasonChunkSizeWord = "compressed chunk without its size word";
inline constexpr const char* kReasonChunkTooLarge = "compressed chunk states %llu bytes, more than %llu";
inline constexpr const char* kReasonEntryOffset = "entry offset %llu out of order or past the chunk's %llu data bytes";
inline constexpr const char* kReasonChainEnd = "chunk chain runs past the end without a last chunk";
inline constexpr const char* kReasonAreaTooLarge = "data area of %llu bytes, more than %llu";

}  // namespace orrery::linker

namespace orrery::linker {

// Why a node record was refused (the detail of kMessageNodeRecord).
inline constexpr const char* kReasonNodeReads = "node record reads past the data area";
inline constexpr const char* kReasonNodeInput = "input reference to a node that does not come before it in its graph";
inline constexpr const char* kReasonKeyTable = "key table outside the data area";
inline constexpr const char* kReasonNodePixels = "bitmap outside the data area";
inline constexpr const char* kReasonNodeSegments = "segment list runs past the data area";
inline constexpr const char* kReasonNodeBytes = "byte run outside the data area";
inline constexpr const char* kReasonTreeCycle = "pattern tree record refers back to itself";
inline constexpr const char* kReasonTreeInputs = "pattern tree uses more than 256 inputs";
inline constexpr const char* kReasonTreeSlot = "pattern tree input slot beyond the slot table";
inline constexpr const char* kReasonTreeReads = "pattern tree record reads past the data area";

}  // namespace orrery::linker

namespace orrery::linker {

// Link writer and push-time check messages.
inline constexpr int32_t kMessageOversizedBitmap = 12289;
inline constexpr int32_t kSeverityNotice = 0;
// Our own: a node record refused when its package is pushed.
inline constexpr int32_t kMessageNodeRefused = 2003;
// Our own: a linked stream that would not fit its own fields.
inline constexpr int32_t kMessageStreamOverflow = 12300;
inline constexpr const char* kTextOversizedBitmap = "bitmap node larger than the target allows; left at its size.";
inline constexpr const char* kTextNodeRefused = "package refused: graph %s";
inline constexpr const char* kTextStreamOverflow = "linked stream not written: %s";
inline constexpr const char* kReasonManyOutputs = "more than 65535 outputs";
inline constexpr const char* kReasonManyInputs = "more than 65535 inputs";
inline constexpr const char* kReasonValueIndices = "value indices beyond 16 bits";
inline constexpr const char* kReasonDefaultsProgram = "input defaults program longer than 65535 bytes";
inline constexpr const char* kReasonUnknownInput = "reference to an input the link does not carry, or to a component it does not have";
inline constexpr const char* kReasonNodeFailed = "a node could not be re-encoded";
inline constexpr const char* kReasonOutputNode = "output names a node beyond its graph";
inline constexpr const char* kReasonNodeHeader = "node header word outside the data area";

}  // namespace orrery::linker

namespace orrery::linker {

// Renumbering notices, recorded when no renumbering callback is set.
inline constexpr int32_t kMessageOutputRenumbered = 12290;
inline constexpr int32_t kMessageInputRenumbered = 12291;
inline constexpr int32_t kSeverityOutputRenumbered = 0;
inline constexpr int32_t kSeverityInputRenumbered = 1;
inline constexpr const char* kTextOutputRenumbered = "output uid in use; renumbered it";
inline constexpr const char* kTextInputRenumbered = "input uid in use; renumbered it";
// Our own: a package whose uids leave no room for a fresh one.
inline constexpr int32_t kMessageUidsExhausted = 2004;
inline constexpr const char* kTextUidsExhausted = "package refused: its uids leave no fresh uid below 2^32";

// How link-time messages reach the message callback: prefix, code in
// decimal, separator, text, suffix.
inline constexpr const char* kMessagePrefix = "package linker message ";
inline constexpr const char* kMessageSeparator = ": ";
inline constexpr const char* kMessageSuffix = "\n";

}  // namespace orrery::linker

namespace orrery::linker {

// Archive intake: only entries whose names begin with the prefix are looked
// at; the suffixes tell packages from companion texts, and are taken off the
// bare file name the callbacks receive.
inline constexpr const char* kArchiveNamePrefix = "materials/";
inline constexpr const char* kArchivePackageSuffix = ".matpkg";
inline constexpr const char* kArchiveTextSuffix = ".txt";

}  // namespace orrery::linker

namespace orrery::linker {

inline constexpr const char* kReasonBuiltInSlot = "value graph loads a built-in value beyond the 16 built-in slots";

}  // namespace orrery::linker
