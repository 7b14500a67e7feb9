// The translation between object references in files, (file index, local
// id), and instance ids belongs to the object-store manager, which sits
// above the archive kinds. It installs these two functions when it starts;
// until then nothing is translated: every file reference reads as id 0 and
// every id is written as (0, 0).
#pragma once

#include <cstdint>

#include "core/CoreTypes.h"

namespace orrery {

struct FileReference {
  int32_t fileIndex = 0;  // 0 the file itself, k entry k - 1 of its external-file table
  int32_t localId = 0;    // 0 a null reference
};

// Reading: the instance id of a reference read from the file being read.
using ResolveFileReferenceFunction = InstanceId (*)(int32_t fileIndex, int32_t localId);
// Writing: the (file index, local id) under which the object is stored in
// the file being written; (0, 0) for id 0 and for an id that no file knows.
using GetFileReferenceFunction = FileReference (*)(InstanceId instanceId);

// Null restores the default that maps nothing.
void SetFileReferenceHooks(ResolveFileReferenceFunction resolve, GetFileReferenceFunction get);

// The hooks installed now (the defaults when none are), so that a caller
// that installs its own for a while can put the previous ones back.
void GetFileReferenceHooks(ResolveFileReferenceFunction& resolve, GetFileReferenceFunction& get);

// Calls through the installed hooks. A local id of 0 always gives 0, and id 0
// always gives (0, 0), without asking the hook.
InstanceId TranslateFileReferenceForRead(int32_t fileIndex, int32_t localId);
FileReference TranslateInstanceIdForWrite(InstanceId instanceId);

// Reading a stored object's data after its file's read has ended (data kept
// until the object can take it, such as a script behaviour's fields before
// its script is bound): the manager names the file being read now, and
// resolves a reference as if that file were being read. Installed with the
// other hooks; until then nothing is captured (-1) and nothing resolves.
using CurrentReadFileFunction = int32_t (*)();
using ResolveFileReferenceInFunction = InstanceId (*)(int32_t readFile, int32_t fileIndex, int32_t localId);
void SetFileReferenceContextHooks(CurrentReadFileFunction current, ResolveFileReferenceInFunction resolveIn);
// The file being read on this thread now, -1 when none.
int32_t CaptureFileReferenceContext();

// While one lives, TranslateFileReferenceForRead on this thread resolves
// references as those of the captured file (-1: as without it).
class ScopedFileReferenceContext {
 public:
  explicit ScopedFileReferenceContext(int32_t readFile);
  ~ScopedFileReferenceContext();
  ScopedFileReferenceContext(const ScopedFileReferenceContext&) = delete;
  ScopedFileReferenceContext& operator=(const ScopedFileReferenceContext&) = delete;

 private:
  int32_t previous_;
};

}  // namespace orrery
