/*
 * Connects the mesh code to two registries at start-up: the class table, which gets its mesh entry
 * from GetMeshClassEntry, and the device layer, which receives a table of function pointers for
 * vertex merging, skinning and strip building.
 */
#include "mesh/MeshServices.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "mesh/MeshAsset.h"
#include "mesh/TriangleStripifier.h"
#include "mesh/VertexHelpers.h"
#include "mesh/skinning/SkinningKernels.h"
#include "render/device/MeshDeviceServices.h"

namespace orrery {

bool GetMeshClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != MeshAsset::kClassId) return false;
  entry = ClassInitEntry{&MeshAsset::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

void InstallMeshClassEntries() { AddClassEntrySource(&GetMeshClassEntry); }

namespace {

void RunDeviceSkinningJob(SkinningJob& job) { RunSkinningJob(job); }

}  // namespace

void InstallMeshDeviceServices() {
  // The table is passed by address and, being static, outlives this call. Starting from the
  // current services keeps the entries not set below.
  static MeshDeviceServices services = GetMeshDeviceServices();
  services.transformVertices = &TransformMergedVerticesForDevice;
  services.runSkinningJob = &RunDeviceSkinningJob;
  services.releaseSkinningOutput = &ReleaseSkinningPalette;
  services.stripify = &StripifyTriangles;
  SetMeshDeviceServices(&services);
}

}  // namespace orrery
