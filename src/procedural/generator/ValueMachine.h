// The value machine of the generator's stand-in: runs the value programs the
// package linker compiles, over a value space of 32-bit words (the built-in
// slots, the input slots, variable spaces 1 to 3 and the temporaries). What
// each opcode does is tabled in docs/procedural-generator.md.
//
// A program runs only once it has been checked: every opcode known, every
// operand inside the program, every slot inside the value space, jumps only
// forward onto an instruction inside the program, the stack never under- or
// overflowing kMaxValueStackDepth and of one depth wherever paths meet.
// Anything else is refused, never executed. Programs are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orrery::generator {

// Checks a program for a value space of `spaceSize` slots. On success
// `resultCount` is the number of values the program leaves.
bool CheckValueProgram(const uint8_t* program, size_t size, size_t spaceSize, uint32_t& resultCount,
                       std::string& reason);

// Checks and runs: `space` is read and written, `seed` is the seed the
// program starts with and ends with, `results` the values left on the stack
// (bottom first) as float bit patterns.
bool RunValueProgram(const uint8_t* program, size_t size, std::vector<uint32_t>& space, uint32_t& seed,
                     std::vector<uint32_t>& results, std::string& reason);

// The length of the program that starts at `program`: up to and including
// its first end opcode, walking the opcodes' operand sizes. False when an
// unknown opcode or the end of the `available` bytes comes first (a program
// inside a larger stream carries no length of its own).
bool MeasureValueProgram(const uint8_t* program, size_t available, size_t& size);

// The slots a program's loads read and its stores write, in program order
// (what tools ask to see which inputs a program reads). False for an
// unknown opcode or an operand past the end.
bool ValueProgramSlots(const uint8_t* program, size_t size, std::vector<uint32_t>& loads,
                       std::vector<uint32_t>& stores);

// Runs a program that CheckValueProgram accepted for a space of at least the
// slots it names. `results` must have room for kMaxValueStackDepth words
// (reserved by the caller), so that a run takes no memory of its own.
void RunCheckedValueProgram(const uint8_t* program, size_t size, uint32_t* space, uint32_t& seed,
                            std::vector<uint32_t>& results);

}  // namespace orrery::generator
