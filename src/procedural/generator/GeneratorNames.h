// The texts of the generator's stand-in: why the value machine refused a
// program.
#pragma once

namespace orrery::generator {

// Holds the refusal texts as constants, so that the wording is kept apart from the checks that
// need it. Some texts are complete, while others are fragments that end in a space, or in a colon
// and a space, so that a number or a further text can follow them directly. The pointers lead to
// string literals, which live as long as the program, so they may be kept without copying.
inline constexpr const char* kReasonNoProgram = "no program";
// Carries its own space on both sides: "stack underflow", this text and 12 join to "stack
// underflow at byte 12".
inline constexpr const char* kReasonAtByte = " at byte ";
inline constexpr const char* kReasonDepthsDiffer = "stack depths differ where paths meet";
inline constexpr const char* kReasonUnknownOpcode = "unknown opcode ";
inline constexpr const char* kReasonOperandPastEnd = "operand past the program's end";
inline constexpr const char* kReasonSlotOutside = "slot outside the value space: ";
inline constexpr const char* kReasonUnderflow = "stack underflow";
inline constexpr const char* kReasonTooDeep = "stack deeper than the machine's";
inline constexpr const char* kReasonJumpNotForward = "jump not forward inside the program";
inline constexpr const char* kReasonJumpIntoOperand = "jump into its own operand";
inline constexpr const char* kReasonJumpIntoInstruction = "jump into the middle of an instruction";

// Why the stand-in refused a linked stream.
inline constexpr const char* kStreamTooShort = "stream shorter than its header";
inline constexpr const char* kStreamNotLittleEndian = "stream not in this machine's byte order";
inline constexpr const char* kStreamPastEnd = "read past the stream's end";
inline constexpr const char* kStreamBadBlock = "block reference outside the blocks or not 4-aligned";
inline constexpr const char* kStreamProgramUnended = "value program without an end inside the stream";
// Ends in a colon and a space, so a reason such as "stack underflow" can be appended as it stands.
inline constexpr const char* kStreamProgramRefused = "value program refused: ";
inline constexpr const char* kStreamInputNotEarlier = "node input not an earlier node";
inline constexpr const char* kStreamNodeTooLarge = "node side beyond the stand-in's largest";
inline constexpr const char* kStreamValueOutside = "value reference outside the value space";
inline constexpr const char* kStreamBadUser = "input user not a node or not ascending";
inline constexpr const char* kStreamOutputWithoutNode = "output names no node";
inline constexpr const char* kStreamNodeKindUnread = "node kind the stand-in does not read: ";
inline constexpr const char* kStreamNode = "node ";
inline constexpr const char* kStreamReferenceCount = "reference count not the nodes' inputs";

}  // namespace orrery::generator
