// Feeds arbitrary bytes to the object-store reader as a whole file holding
// the render pipeline's stored objects (cameras, mesh holders and
// renderers, lights, detail-level groups, level render environments,
// texture projectors). Every
// object of the file (up to a limit per input) is read as the object store
// reads it, checked and
// repaired by its class's consistency step, and then put through what the
// player does with such an object: a camera computes its matrices, planes
// and culling parameters and culls an empty scene; a light is culled
// against a camera; a detail-level group computes its levels; a level
// render environment is in range and applies its fog; a level's lightmap
// sets are in range, build their cache and take more sets within the limit;
// a texture projector's matrices are finite and it culls an empty scene;
// a level visibility manager binds an empty scene to its data, which one
// camera culls through.
//
// A file refused for its version text is opened again with the option that
// skips that check, so that files without layouts reach the raw reader too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FuzzContentSupport.h"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size == 0 || size > (1u << 22)) return 0;
  fuzz::ReadEveryObject(data, size, kMaxObjectsPerInput, [](ObjectBase& object) { fuzz::ExerciseRenderObject(object); });
  return 0;
}
