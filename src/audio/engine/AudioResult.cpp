// The fixed texts of the engine's result codes.
#include "audio/engine/AudioResult.h"

namespace orrery {

namespace {

// Indexed by code.
constexpr const char* kResultTexts[kAudioResultCodeCount] = {
    "no error",  // 0
    "reserved engine result 1 (not raised by this engine)",  // 1
    "the plug-in's default callback answered without doing anything",  // 2
    "reserved engine result 3 (not raised by this engine)",  // 3
    "reserved engine result 4 (not raised by this engine)",  // 4
    "reserved engine result 5 (not raised by this engine)",  // 5
    "reserved engine result 6 (not raised by this engine)",  // 6
    "reserved engine result 7 (not raised by this engine)",  // 7
    "reserved engine result 8 (not raised by this engine)",  // 8
    "reserved engine result 9 (not raised by this engine)",  // 9
    "no free channel or decoder, and none could be taken over",  // 10
    "the channel handle names an older use of its channel",  // 11
    "reserved engine result 12 (not raised by this engine)",  // 12
    "reserved engine result 13 (not raised by this engine)",  // 13
    "the operation was refused, or the DSP graph would be too deep",  // 14
    "reserved engine result 15 (not raised by this engine)",  // 15
    "no such DSP connection, or the group has no DSP unit",  // 16
    "reserved engine result 17 (not raised by this engine)",  // 17
    "reserved engine result 18 (not raised by this engine)",  // 18
    "a file operation failed",  // 19
    "seeking is not possible here",  // 20
    "the end of the data was reached",  // 21
    "the file or stream ended before the data asked for",  // 22
    "the file was not found or could not be created",  // 23
    "reserved engine result 24 (not raised by this engine)",  // 24
    "the format, unit or kind of data is not supported",  // 25
    "the network connection failed or the server answered unexpectedly",  // 26
    "the server asks for authorisation",  // 27
    "the proxy asks for authorisation",  // 28
    "the server reported an error",  // 29
    "the network operation timed out",  // 30
    "the zone belongs to no audio system",  // 31
    "this setting can only be changed before the system is initialised",  // 32
    "an internal table is exhausted or a needed object is missing",  // 33
    "reserved engine result 34 (not raised by this engine)",  // 34
    "reserved engine result 35 (not raised by this engine)",  // 35
    "the handle is not valid",  // 36
    "an argument is not valid",  // 37
    "the position is beyond the end",  // 38
    "the index is not valid here",  // 39
    "the sync point belongs to another sound",  // 40
    "reserved engine result 41 (not raised by this engine)",  // 41
    "the sound group already plays its maximum number of sounds",  // 42
    "out of memory",  // 43
    "the data is not directly usable as PCM",  // 44
    "reserved engine result 45 (not raised by this engine)",  // 45
    "reserved engine result 46 (not raised by this engine)",  // 46
    "a 3D operation was asked of a 2D channel",  // 47
    "reserved engine result 48 (not raised by this engine)",  // 48
    "not possible in this configuration of the system",  // 49
    "reserved engine result 50 (not raised by this engine)",  // 50
    "a metadata block is malformed",  // 51
    "reserved engine result 52 (not raised by this engine)",  // 52
    "the operation would block",  // 53
    "not ready yet: loading, seeking or a read is still pending",  // 54
    "reserved engine result 55 (not raised by this engine)",  // 55
    "reserved engine result 56 (not raised by this engine)",  // 56
    "reserved engine result 57 (not raised by this engine)",  // 57
    "reserved engine result 58 (not raised by this engine)",  // 58
    "reserved engine result 59 (not raised by this engine)",  // 59
    "the new driver took a different rate, format or speaker layout; output stopped",  // 60
    "no output can play a sound that is not mixed in software",  // 61
    "reserved engine result 62 (not raised by this engine)",  // 62
    "the matrix is not an identity",  // 63
    "reserved engine result 64 (not raised by this engine)",  // 64
    "reserved engine result 65 (not raised by this engine)",  // 65
    "no plug-in, unit type or conversion of that kind is registered",  // 66
    "reserved engine result 67 (not raised by this engine)",  // 67
    "the sound cannot be released while it is being created",  // 68
    "the sound cannot be released while it is being loaded",  // 69
    "reserved engine result 70 (not raised by this engine)",  // 70
    "the reverb instance index is out of range",  // 71
    "the sub-sound already has a parent",  // 72
    "a sound whose sub-sounds share its data cannot take other sub-sounds",  // 73
    "the sub-sound is of the other kind",  // 74
    "the sound has no playable sub-sounds",  // 75
    "the tag was not found",  // 76
    "too many channels",  // 77
    "reserved engine result 78 (not raised by this engine)",  // 78
    "not initialised, or a required object is missing",  // 79
    "the operation is not supported",  // 80
    "reserved engine result 81 (not raised by this engine)",  // 81
    "reserved engine result 82 (not raised by this engine)",  // 82
    "reserved engine result 83 (not raised by this engine)",  // 83
    "reserved engine result 84 (not raised by this engine)",  // 84
    "reserved engine result 85 (not raised by this engine)",  // 85
    "reserved engine result 86 (not raised by this engine)",  // 86
    "reserved engine result 87 (not raised by this engine)",  // 87
    "reserved engine result 88 (not raised by this engine)",  // 88
    "reserved engine result 89 (not raised by this engine)",  // 89
    "reserved engine result 90 (not raised by this engine)",  // 90
    "reserved engine result 91 (not raised by this engine)",  // 91
    "reserved engine result 92 (not raised by this engine)",  // 92
    "reserved engine result 93 (not raised by this engine)",  // 93
    "reserved engine result 94 (not raised by this engine)",  // 94
    "reserved engine result 95 (not raised by this engine)",  // 95
};

// AudioResultText tests a code against kAudioResultCodeCount and not against the table's own size,
// so the two must agree for each accepted code to land on an entry: 96 codes, indexes 0 to 95. The
// engine's count lives in the header, so a new code past 95 means raising it there and adding a
// text here in the same change.
static_assert(sizeof(kResultTexts) / sizeof(kResultTexts[0]) == kAudioResultCodeCount);

}  // namespace

// Looks the text up by position, so the number behind each entry is just a reading aid: a text put
// in or taken out in the middle shifts the meaning of those after it. Code 21, for example, reads
// the twenty-second entry, "the end of the data was reached". The pointer goes to a string
// literal, which lives as long as the program, so callers may keep it and must not free it.
const char* AudioResultText(AudioResult code) {
  // AudioResult is a plain signed integer and not the enum, so a caller can pass a value outside
  // the table. Both ends are tested before the index is used: -1 and 96 get the shared text, while
  // 0 and 95 still reach the table.
  if (code < 0 || code >= kAudioResultCodeCount) return "unknown audio engine result";
  // A code inside the range without an enumerator, such as 1 or 95, still has its own reserved
  // text, which carries the number, so a report shows which code came in.
  return kResultTexts[code];
}

}  // namespace orrery
