// The texts of the generator's stand-in: why the value machine refused a
// program.
#pragma once

namespace orrery::generator {

inline constexpr const char* kReasonNoProgram = "no program";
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

}  // namespace orrery::generator
