/*
 * Fills the table of OpenGL function pointers by name and keeps the call counts. LoadEntryPoints
 * has to run before the first wrapper call, since the wrappers jump through gTable without a
 * check. The name list, the table and the counters are generated from or sized by the same macro
 * list, so one Entry value indexes them alike.
 */
#include "gfx/gl/opengl/GlFunctions.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "core/log/Log.h"

namespace orrery::gl {

namespace {

// Stands in for an entry point the driver does not have: does nothing and
// answers zero (false, no object, a null pointer) whatever it was called as.
uintptr_t MissingEntry() { return 0; }

struct EntryDesc {
  const char* name;
  const char* alternateSuffix;
};

constexpr EntryDesc kEntries[kEntryCount] = {
#define ORRERY_GL_DESC(ret, name, params, args, alt) {"gl" #name, alt},
    ORRERY_GL_FUNCTIONS(ORRERY_GL_DESC)
#undef ORRERY_GL_DESC
};

bool gResolved[kEntryCount] = {};

}  // namespace

Table gTable;
uint64_t gCallCounts[kEntryCount] = {};

int32_t LoadEntryPoints(void* (*lookup)(const char* name)) {
  int32_t missing = 0;
  // Treats the table as an array of pointers, so slot i belongs to kEntries[i]. The assertion
  // below guards this against padding or extra members.
  void** slots = reinterpret_cast<void**>(&gTable);
  static_assert(sizeof(Table) == sizeof(void*) * kEntryCount, "one pointer per entry point");
  for (int32_t i = 0; i < kEntryCount; ++i) {
    void* entry = lookup != nullptr ? lookup(kEntries[i].name) : nullptr;
    if (entry == nullptr && lookup != nullptr && kEntries[i].alternateSuffix[0] != '\0') {
      // For example, glBlendEquation is retried as glBlendEquationEXT.
      const std::string alternate = std::string(kEntries[i].name) + kEntries[i].alternateSuffix;
      entry = lookup(alternate.c_str());
    }
    // Recorded before the stub is substituted, because afterwards the slot is never null. With a
    // null lookup each entry ends up missing.
    gResolved[i] = entry != nullptr;
    if (entry == nullptr) {
      entry = reinterpret_cast<void*>(&MissingEntry);
      ++missing;
      LogPrintf("OpenGL entry point %s is not available\n", kEntries[i].name);
    }
    slots[i] = entry;
  }
  return missing;
}

bool HasEntryPoint(Entry entry) { return entry >= 0 && entry < kEntryCount && gResolved[entry]; }

const char* EntryName(Entry entry) { return entry >= 0 && entry < kEntryCount ? kEntries[entry].name : ""; }

void ResetCallCounts() { std::memset(gCallCounts, 0, sizeof(gCallCounts)); }

uint64_t CallCount(Entry entry) { return entry >= 0 && entry < kEntryCount ? gCallCounts[entry] : 0; }

uint64_t TotalCallCount() {
  uint64_t total = 0;
  for (uint64_t count : gCallCounts) total += count;
  return total;
}

}  // namespace orrery::gl
