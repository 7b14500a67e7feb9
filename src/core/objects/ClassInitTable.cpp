/*
 * Keeps one row of function pointers per class id and walks the rows by index, running one kind of
 * hook per walk. Add grows the table and fills a row; each walk calls what it finds in its own
 * column. The process-wide table is made on demand, so the code that fills it and the code that
 * walks it meet in the same object until it is freed.
 */
#include "core/objects/ClassInitTable.h"

#include "core/log/Log.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

ClassInitTable* gClassInitTable = nullptr;

}  // namespace

void ClassInitTable::Add(uint32_t classId, ClassHook registration, ClassHook initHook, ClassHook postDeviceHook,
                         ClassHook cleanupHook) {
  if (classId > kMaxClassId) {
    char text[512];
    FormatIntoBufferF(text, sizeof(text), "Class id %u is out of range; its class is not registered", classId);
    ReportError(text, 0, __FILE__, __LINE__, kReportOutOfMemory);
    return;
  }
  // Ids index the table directly, so id 8 on an empty table makes nine entries, of which 0 to 7
  // stay empty.
  if (classId >= entries_.size()) entries_.resize(classId + 1);
  ClassInitEntry& entry = entries_[classId];
  if (!entry.IsEmpty()) {
    char text[512];
    FormatIntoBufferF(text, sizeof(text), "Class id %u has two registration entries; the later one replaces the first",
                      classId);
    ReportError(text, 0, __FILE__, __LINE__, kReportOutOfMemory);
  }
  // All four hooks are replaced together, so a null argument drops the hook the earlier entry had.
  entry = ClassInitEntry{registration, initHook, postDeviceHook, cleanupHook};
}

uint32_t ClassInitTable::CountNonEmptyEntries() const {
  uint32_t count = 0;
  for (const ClassInitEntry& entry : entries_) count += entry.IsEmpty() ? 0 : 1;
  return count;
}

// The walks index the table afresh on every step: a hook may add entries.
void ClassInitTable::RunRegistrations() const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (ClassHook hook = entries_[i].registration) hook();
}

void ClassInitTable::RunInitHooks() const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (ClassHook hook = entries_[i].initHook) hook();
}

void ClassInitTable::RunPostDeviceHooks() const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (ClassHook hook = entries_[i].postDeviceHook) hook();
}

void ClassInitTable::RunCleanupHooks() const {
  for (size_t i = 0; i < entries_.size(); ++i)
    if (ClassHook hook = entries_[i].cleanupHook) hook();
}

ClassInitTable& GetClassInitTable() {
  if (gClassInitTable == nullptr) gClassInitTable = new ClassInitTable();
  return *gClassInitTable;
}

void FreeClassInitTable() {
  // References handed out by GetClassInitTable are invalid from here on.
  delete gClassInitTable;
  gClassInitTable = nullptr;
}

}  // namespace orrery
