// The five tables that map the names of built-in shader properties and
// built-in program parameters to their indices:
//   A  15 built-in matrix parameters of a program's binding table (0-14)
//   B  the one built-in vector parameter (binding-table entry 15)
//   C  118 built-in vectors (property ids 0x40000000 + index), 12 aliases
//   D  15 built-in matrices (property ids 0x80000000 + index), 5 aliases
//   E  14 built-in textures (property ids 0xC0000000 + index)
// Built once, on the first property-name lookup; safe to build and search
// from the main thread and the loader thread at the same time.
#pragma once

#include <cstdint>

namespace orrery {

inline constexpr int32_t kBuiltinMatrixParamCount = 15;
inline constexpr int32_t kBuiltinVectorAliasCount = 12;
inline constexpr int32_t kBuiltinMatrixAliasCount = 5;

// Creates the tables once; later calls do nothing.
void BuildBuiltinNameTables();
// Destroys them (shutdown); a later search builds them again.
void FreeBuiltinNameTables();
bool AreBuiltinNameTablesBuilt();

// Name -> index searches (whole-name, case-sensitive); false when absent.
bool FindBuiltinMatrixParam(const char* name, int32_t* index);
bool FindBuiltinVectorParam(const char* name, int32_t* index);
bool FindBuiltinVector(const char* name, int32_t* index);
bool FindBuiltinMatrix(const char* name, int32_t* index);
bool FindBuiltinTexture(const char* name, int32_t* index);

// Index -> primary name; an empty text for an index out of range.
const char* BuiltinMatrixParamName(int32_t index);
const char* BuiltinVectorParamName(int32_t index);
const char* BuiltinVectorName(int32_t index);
const char* BuiltinMatrixName(int32_t index);
const char* BuiltinTextureName(int32_t index);

}  // namespace orrery
