// Feeds arbitrary bytes to the stored-mesh readers. The first byte picks the
// archive kind: 0 the native binary reader, 1 the byte-swapped reader, 2 the
// named reader with the class's own layout, 3 the named reader with that
// layout claiming the older stored version given by the second byte (so
// the conversions of older files run). The rest is the mesh's stored bytes,
// plain or compressed.
//
// A mesh that is read (or refused) is then put through what the player does
// with it: the after-load step and the upload to the null device, writing
// it again (which compresses it again), reading its triangles, bounds, bone
// bounds and skin forms, normals, strips, and a copy under a transform.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "StoredBytesFuzzReading.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectMemoryCopy.h"
#include "core/archive/PageProviders.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "mesh/MeshAsset.h"
#include "render/device/RenderDeviceFrontEnd.h"

using namespace orrery;

namespace {

constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

FieldLayoutNode* gLayout = nullptr;

bool Start() {
  // Refused meshes are reported; the reports are not the point here.
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  RenderDevice* device = CreateNullRenderDevice();
  SetRenderDevice(device);
  gLayout = fuzz::BuildStoredLayout<MeshAsset>(kFlags);
  return true;
}

void Exercise(MeshAsset& mesh) {
  ArchiveByteArray written(kLabelTempScratch);
  WriteObjectToMemory(mesh, written, kFlags);
  LabeledVector<int32_t> triangles = MakeLabeledVector<int32_t>(kLabelTempScratch);
  mesh.CollectIndices(triangles);
  int32_t triangle[3];
  mesh.GetTriangle(0, triangle);
  mesh.GetPrimitiveCount();
  mesh.GetBoneBounds();
  mesh.GetMaxBoneIndex();
  mesh.GetSkinForBoneCount(1);
  mesh.GetSkinForBoneCount(2);
  std::vector<ColorRGBA32> colors(mesh.GetVertexCount() < 100000 ? mesh.GetVertexCount() : 0);
  if (!colors.empty()) mesh.GetColors32(colors.data());
  MeshAsset* copy = ProduceObjectOfClass<MeshAsset>();
  Matrix4x4 scale;
  scale.SetScale(Vector3(2.0f, 1.0f, 0.5f));
  copy->CopyTransformedFrom(mesh, scale);
  copy->RecalculateNormals();
  copy->GetVertexBuffer(kMaskAllChannels);
  DestroyObjectAndFree(copy);
  mesh.AfterLoad(0);
  mesh.GetVertexBuffer(kMaskAllChannels);
  mesh.StripsToTriangles();
  mesh.RecalculateBounds();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size < 2 || size > (1u << 24)) return 0;
  MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
  fuzz::ReadStoredBytesEveryWay(*mesh, data, size, (1u << 24), *gLayout, 7, kFlags);
  Exercise(*mesh);
  DestroyObjectAndFree(mesh);
  return 0;
}
