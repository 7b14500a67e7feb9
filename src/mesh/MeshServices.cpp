#include "mesh/MeshServices.h"

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"
#include "mesh/MeshAsset.h"
#include "mesh/VertexHelpers.h"
#include "render/device/MeshDeviceServices.h"

namespace orrery {

bool GetMeshClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != MeshAsset::kClassId) return false;
  entry = ClassInitEntry{&MeshAsset::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

void InstallMeshClassEntries() { AddClassEntrySource(&GetMeshClassEntry); }

void InstallMeshDeviceServices() {
  // Skinning and stripification are not the mesh asset's: the installed
  // services keep the device's own behaviour for them.
  static MeshDeviceServices services = GetMeshDeviceServices();
  services.transformVertices = &TransformMergedVerticesForDevice;
  SetMeshDeviceServices(&services);
}

}  // namespace orrery
