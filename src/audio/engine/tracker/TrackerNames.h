// Every text the tracker players publish or compare: codec and unit names,
// tag names and the module signatures they accept.
#pragma once

namespace orrery {

// The players' codec names as the registry lists them.
inline constexpr const char* kModCodecName = "tracker module a";
inline constexpr const char* kS3mCodecName = "tracker module b";
inline constexpr const char* kXmCodecName = "tracker module c";
inline constexpr const char* kItCodecName = "tracker module d";
// The IT player's two units between its voices and its head.
inline constexpr const char* kItChainUnitName = "tracker chain";
inline constexpr const char* kItVoiceMixUnitName = "tracker voices";
// The IT song message tag.
inline constexpr const char* kItSongMessageTag = "song message";
// The player's own head unit, into which its voices mix.
inline constexpr const char* kTrackerHeadUnitName = "tracker mix";
// The unit of one of the player's mixing channels.
inline constexpr const char* kTrackerVoiceUnitName = "tracker voice";

// Tags: the channel count (4-byte integer) and one per sample name, the
// name formatted with the 0-based sample number.
inline constexpr const char* kTrackerChannelCountTag = "channel count";
inline constexpr const char* kTrackerSampleNameTagFormat = "sample %d";

// MOD signatures at offset 1080: four 4-byte forms (two of 4 channels, one
// of 6, one of 8), a fifth 4-channel form only consulted for the count, the
// one-digit form (a digit and a 3-byte word) and the two-digit form (two
// digits and a 2-byte word).
inline constexpr const char kModSignatureFourA[5] = "M.K.";
inline constexpr const char kModSignatureFourB[5] = "FLT4";
inline constexpr const char kModSignatureSix[5] = "6CHN";
inline constexpr const char kModSignatureEight[5] = "8CHN";
inline constexpr const char kModSignatureFourC[5] = "M!K!";
inline constexpr const char kModSignatureOneDigit[4] = "CHN";
inline constexpr const char kModSignatureTwoDigits[3] = "CH";

// S3M signature at offset 44.
inline constexpr const char kS3mSignature[5] = "SCRM";

// The XM identification text the file begins with, and the signature of a
// compressed sound stream embedded as a sample's data (at its offset 4).
inline constexpr const char kXmIdentification[18] = "Extended Module: ";
inline constexpr const char kXmEmbeddedStreamSignature[5] = "OggS";

// IT: the file, instrument and sample signatures; the named chunks after
// the header tables (pattern and channel names); the extension chunks of
// channel plug-in numbers and of an equaliser; the echo plug-in's
// identifier in a plug-in chunk.
inline constexpr const char kItSignature[5] = "IMPM";
inline constexpr const char kItInstrumentSignature[5] = "IMPI";
inline constexpr const char kItSampleSignature[5] = "IMPS";
inline constexpr const char kItPatternNamesId[5] = "PNAM";
inline constexpr const char kItChannelNamesId[5] = "CNAM";
inline constexpr const char kItChannelPluginsId[5] = "CHFX";
inline constexpr const char kItEqualiserId[5] = "EQFX";
inline constexpr const char kItEchoPluginId[5] = "Echo";

}  // namespace orrery
