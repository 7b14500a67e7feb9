// Links vertex-shader assembly from a library of named fragments, as the
// Direct3D 9 device's generated vertex shaders are made: fragments added
// with what they need first, inputs numbered on first use, the named
// values each fragment writes and reads put into temporaries by first fit
// over their lives, and the placeholders of each fragment's text replaced.
// Plain code.
//
// Placeholders in a fragment's text:
//   %I0 ... %I4     the input register of that input kind
//   @name           a named value (a temporary); @$n the n-th word of the
//                   entry's parameter text
//   %TMP0 ... %TMP9 scratch temporaries, free at that fragment
//   %UNIT_          the entry's key (a texture unit) as a digit
//   %UNITCON0 ... 3 the constant registers c(12 + 4 x key + j), in
//                   fragments with option bit 0
#pragma once

#include <cstdint>
#include <string>

namespace orrery::d3d9 {

inline constexpr int32_t kLinkerInputKinds = 5;
inline constexpr int32_t kLinkerTemporaries = 12;
inline constexpr int32_t kLinkerMaxEntries = 32;
inline constexpr uint32_t kFragmentPerUnitConstants = 1;
// The fixed version line.
inline constexpr const char* kLinkedVersionLine = "vs_2_0\n";

struct D3D9ShaderFragment {
  const char* text;
  uint32_t inputs;     // bit per input kind
  const char* writes;  // space-separated names
  const char* reads;   // space-separated names; $n the n-th word of the parameter text
  uint32_t needs;      // bit per fragment of the library added first
  uint32_t options;
};

struct D3D9FragmentLibrary {
  const D3D9ShaderFragment* fragments;
  int32_t count;  // at most 32 (the needs masks)
  // The declaration text of each input kind ("dcl_position ").
  const char* const* inputDeclarations;
};

struct D3D9FragmentEntry {
  int32_t fragment;
  const char* parameters;  // may be null
  int32_t key;             // a texture unit, or -1
};

class D3D9FragmentList {
 public:
  explicit D3D9FragmentList(const D3D9FragmentLibrary& library) : library_(library) {}
  // Adds the fragment after each fragment it needs (in bit order); an
  // entry equal to one in the list (fragment, parameters and key) is not
  // added again. False when the list would exceed 32 entries, the
  // fragment is unknown or the needs nest too deep.
  bool Add(int32_t fragment, const char* parameters = nullptr, int32_t key = -1);
  int32_t Count() const { return count_; }
  const D3D9FragmentEntry& Entry(int32_t i) const { return entries_[i]; }
  const D3D9FragmentLibrary& Library() const { return library_; }

 private:
  bool AddAtDepth(int32_t fragment, const char* parameters, int32_t key, int32_t depth);
  const D3D9FragmentLibrary& library_;
  D3D9FragmentEntry entries_[kLinkerMaxEntries] = {};
  int32_t count_ = 0;
};

struct D3D9LinkedShader {
  bool linked = false;
  std::string text;
  uint32_t inputs = 0;  // the union of the entries' input flags
  // The input register of each kind (-1: unused).
  int32_t inputRegisters[kLinkerInputKinds] = {-1, -1, -1, -1, -1};
  std::string error;
};

D3D9LinkedShader LinkFragments(const D3D9FragmentList& list);

}  // namespace orrery::d3d9
