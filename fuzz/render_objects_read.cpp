// Feeds arbitrary bytes to the object-store reader as a whole file holding
// the render pipeline's stored objects (cameras, mesh holders and
// renderers, lights, detail-level groups, level render environments). Every
// object of the file (up to a limit per input) is read as the object store
// reads it, checked and
// repaired by its class's consistency step, and then put through what the
// player does with such an object: a camera computes its matrices, planes
// and culling parameters and culls an empty scene; a light is culled
// against a camera; a detail-level group computes its levels; a level
// render environment is in range and applies its fog; a level's lightmap
// sets are in range, build their cache and take more sets within the limit.
//
// A file refused for its version text is opened again with the option that
// skips that check, so that files without layouts reach the raw reader too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreFormat.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/objects/InstanceIdTable.h"
#include "render/RendererScene.h"
#include "render/camera/CameraComponent.h"
#include "RenderFuzzExercises.h"

using namespace orrery;

namespace {

constexpr size_t kMaxObjectsPerInput = 64;

bool Start() {
  // Damaged files are reported; the reports are not the point here.
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  return true;
}

void ReadFile(const std::vector<const uint8_t*>& blocks, uint32_t size, uint32_t options) {
  ObjectStoreFile file;
  if (!file.OpenFromMemory("fuzz.assets", blocks, size, 0, options)) {
    if ((options & kArchiveBuiltinResources) == 0) ReadFile(blocks, size, options | kArchiveBuiltinResources);
    return;
  }
  size_t read = 0;
  for (const ObjectTableEntry& entry : file.ObjectTable()) {
    if (read++ >= kMaxObjectsPerInput) break;
    ObjectBase* object = nullptr;
    const FieldLayoutNode* layout = nullptr;
    bool converted = false;
    if (!file.ReadObject(entry.localId, 0, false, true, layout, converted, object) || object == nullptr) continue;
    object->CheckConsistency();
    fuzz::ExerciseRenderObject(*object);
    DestroyObjectAndFree(object);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size == 0 || size > (1u << 22)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  ReadFile(ObjectStoreMemoryBlocks(bytes), static_cast<uint32_t>(bytes.size()), 0);
  return 0;
}
