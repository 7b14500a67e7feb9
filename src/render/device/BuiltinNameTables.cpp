/*
 * Translates between names and array indices in both directions. A name search goes through sorted
 * tables that are built from constant name arrays on first use, under a mutex, then published
 * through one atomic pointer; once they exist, searches take no lock. The reverse direction reads
 * the constant arrays directly, so it needs no built tables and gives primary names, not aliases.
 * Freeing clears the pointer, and the next search builds afresh.
 */
#include "render/device/BuiltinNameTables.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "core/threads/PlatformMutex.h"
#include "render/device/BuiltinNameData.h"
#include "render/device/BuiltinShaderValues.h"

namespace orrery {

namespace {

namespace data = builtin_names;

// An index is a position in these arrays, so a name added without raising its count must stop the
// build instead of yielding indices the other users of the count don't expect.
static_assert(sizeof(data::kMatrixParamNames) / sizeof(data::kMatrixParamNames[0]) == kBuiltinMatrixParamCount);
static_assert(sizeof(data::kVectorNames) / sizeof(data::kVectorNames[0]) == kBuiltinVectorCount);
static_assert(sizeof(data::kMatrixNames) / sizeof(data::kMatrixNames[0]) == kBuiltinMatrixCount);
static_assert(sizeof(data::kTextureNames) / sizeof(data::kTextureNames[0]) == kBuiltinTextureCount);
static_assert(sizeof(data::kVectorAliases) / sizeof(data::kVectorAliases[0]) == kBuiltinVectorAliasCount);
static_assert(sizeof(data::kMatrixAliases) / sizeof(data::kMatrixAliases[0]) == kBuiltinMatrixAliasCount);

struct NameEntry {
  const char* name;
  int32_t index;
};
using NameTable = std::vector<NameEntry>;

struct Tables {
  NameTable matrixParams;
  NameTable vectorParams;
  NameTable vectors;
  NameTable matrices;
  NameTable textures;
};

// The tables are published through an atomic pointer once complete, so a
// search on another thread sees either no tables or finished ones.
std::atomic<Tables*> gTables{nullptr};

PlatformMutex& BuildMutex() {
  static PlatformMutex mutex;
  return mutex;
}

template <size_t N>
void AddNames(NameTable& table, const char* const (&names)[N]) {
  for (size_t i = 0; i < N; ++i) table.push_back({names[i], static_cast<int32_t>(i)});
}

// An alias carries its own index instead of its position, so it can share the index of a primary
// name.
template <size_t N>
void AddAliases(NameTable& table, const data::BuiltinNameAlias (&aliases)[N]) {
  for (const data::BuiltinNameAlias& alias : aliases) table.push_back({alias.name, alias.index});
}

// The sort is stable: entries with equal names keep their insertion order, so a primary name stays
// ahead of an identical alias.
void SortByName(NameTable& table) {
  std::stable_sort(table.begin(), table.end(),
                   [](const NameEntry& a, const NameEntry& b) { return std::strcmp(a.name, b.name) < 0; });
}

// The reference stays valid until FreeBuiltinNameTables deletes the tables, so no search may still
// be running then.
const Tables& EnsureTables() {
  Tables* tables = gTables.load(std::memory_order_acquire);
  if (tables != nullptr) return *tables;
  BuildBuiltinNameTables();
  return *gTables.load(std::memory_order_acquire);
}

// Stops at the first match. On failure *index is left untouched, and a caller that only tests for
// existence may pass a null index.
bool Search(const NameTable& table, const char* name, int32_t* index) {
  if (name == nullptr) return false;
  for (const NameEntry& entry : table) {
    if (std::strcmp(entry.name, name) == 0) {
      if (index != nullptr) *index = entry.index;
      return true;
    }
  }
  return false;
}

template <size_t N>
const char* NameAt(const char* const (&names)[N], int32_t index) {
  // The sign is tested before the cast, since -1 as size_t would be a huge number. With 14 names,
  // 13 is the last valid index and 14 gives the empty text.
  return index >= 0 && static_cast<size_t>(index) < N ? names[index] : "";
}

}  // namespace

void BuildBuiltinNameTables() {
  PlatformMutexLock lock(BuildMutex());
  // Two threads can both find no tables and come here; the one that gets the lock second must see
  // the first one's result and leave.
  if (gTables.load(std::memory_order_acquire) != nullptr) return;
  Tables* tables = new Tables;
  AddNames(tables->matrixParams, data::kMatrixParamNames);
  AddNames(tables->vectorParams, data::kVectorParamNames);
  AddNames(tables->vectors, data::kVectorNames);
  AddAliases(tables->vectors, data::kVectorAliases);
  AddNames(tables->matrices, data::kMatrixNames);
  AddAliases(tables->matrices, data::kMatrixAliases);
  AddNames(tables->textures, data::kTextureNames);
  SortByName(tables->matrixParams);
  SortByName(tables->vectorParams);
  SortByName(tables->vectors);
  SortByName(tables->matrices);
  SortByName(tables->textures);
  // Published last, after filling and sorting, because searches read the tables without the mutex.
  gTables.store(tables, std::memory_order_release);
}

void FreeBuiltinNameTables() {
  PlatformMutexLock lock(BuildMutex());
  delete gTables.exchange(nullptr, std::memory_order_acq_rel);
}

bool AreBuiltinNameTablesBuilt() { return gTables.load(std::memory_order_acquire) != nullptr; }

bool FindBuiltinMatrixParam(const char* name, int32_t* index) { return Search(EnsureTables().matrixParams, name, index); }
bool FindBuiltinVectorParam(const char* name, int32_t* index) { return Search(EnsureTables().vectorParams, name, index); }
bool FindBuiltinVector(const char* name, int32_t* index) { return Search(EnsureTables().vectors, name, index); }
bool FindBuiltinMatrix(const char* name, int32_t* index) { return Search(EnsureTables().matrices, name, index); }
bool FindBuiltinTexture(const char* name, int32_t* index) { return Search(EnsureTables().textures, name, index); }

const char* BuiltinMatrixParamName(int32_t index) { return NameAt(data::kMatrixParamNames, index); }
const char* BuiltinVectorParamName(int32_t index) { return NameAt(data::kVectorParamNames, index); }
const char* BuiltinVectorName(int32_t index) { return NameAt(data::kVectorNames, index); }
const char* BuiltinMatrixName(int32_t index) { return NameAt(data::kMatrixNames, index); }
const char* BuiltinTextureName(int32_t index) { return NameAt(data::kTextureNames, index); }

}  // namespace orrery
