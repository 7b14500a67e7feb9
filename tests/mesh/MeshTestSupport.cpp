/*
 * Builds sample meshes, stores them as bytes or whole files, reads them back, and turns log errors
 * and device calls into lists of strings that a test can compare. A round trip goes from
 * WriteMeshFile through ReadMeshFile to ReadMeshFileObject, which hands the loaded object to a
 * MeshPtr. Errors reach the current ErrorCapture through a per-thread pointer that the log
 * listener reads. Draw and upload calls from the device and its buffers land in one shared
 * journal, so their relative order can be checked.
 */
#include "MeshTestSupport.h"

#include <cstdarg>
#include <cstring>
#include <nlohmann/json.hpp>

#include "content/ContentToolStartup.h"
#include "content/ObjectStoreFileWriter.h"
#include "content/StoredValueCodec.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/PageProviders.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "core/log/Log.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "render/device/RenderDeviceFrontEnd.h"

namespace orrery::mesh_test {

namespace {

constexpr uint32_t kFileFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

// Registered from a static initializer, so SetUp runs once before the first test and the object
// model is there when meshes are produced. GoogleTest owns and deletes the instance.
class MeshTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { EnsureContentObjectModel(); }
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new MeshTestEnvironment);

// Null when nothing is capturing. Being per thread, it lets the listener see just the capture made
// on the thread it runs on.
thread_local ErrorCapture* tCapture = nullptr;

void ListenForErrors(LogMessageKind kind, const char* format, va_list arguments) {
  if (kind != kLogKindError || tCapture == nullptr) return;
  // Longer reports are cut to 4095 characters plus the terminator, so Contains cannot match text
  // beyond that.
  char text[4096];
  std::vsnprintf(text, sizeof(text), format, arguments);
  // The vector is a private member with just a const accessor. The cast is valid as long as the
  // ErrorCapture itself is not declared const.
  const_cast<std::vector<std::string>&>(tCapture->Messages()).push_back(text);
}

}  // namespace

MeshPtr NewMesh(const char* name) {
  MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
  if (mesh != nullptr) mesh->SetName(name);
  return MeshPtr(mesh);
}

std::vector<uint8_t> NativeBytes(MeshAsset& mesh, uint32_t extraFlags) {
  return test::StoredObjectBytes(mesh, extraFlags);
}

void ReadNativeBytes(MeshAsset& mesh, const std::vector<uint8_t>& bytes) {
  ArchiveByteArray array(kLabelTempScratch);
  // Empty input skips the copy and leaves the array empty, so the reader is opened over a
  // zero-length range.
  if (!bytes.empty()) {
    array.Reserve(static_cast<uint32_t>(bytes.size()));
    array.Resize(static_cast<uint32_t>(bytes.size()));
    std::memcpy(array.Data(), bytes.data(), bytes.size());
  }
  ByteArrayPageSource source(array);
  BinaryObjectReader reader(kFileFlags);
  reader.Open(source, 0, array.Size());
  mesh.TransferRead(reader);
  reader.Close();
}

// The mesh's raw blocks are turned by its writer, so the swapped form is
// written swapped before the layout turns the rest.
std::vector<uint8_t> WriteMeshFile(MeshAsset& mesh, StoredKind kind) {
  return test::WriteStoredObjectFile(mesh, kind, "notAMeshField", kArchiveSwapped);
}

std::vector<uint8_t> WriteEditedMeshFile(MeshAsset& mesh, const std::function<void(ContentJson&)>& edit,
                                         MeshAsset* other) {
  return test::WriteEditedStoredObjectFile(mesh, edit, other);
}

MeshPtr ReadMeshFile(const std::vector<uint8_t>& bytes) { return ReadMeshFileObject(bytes, 1); }

MeshPtr ReadMeshFileObject(const std::vector<uint8_t>& bytes, int32_t localId) {
  ObjectStoreFile file;
  // A file that will not open and an object that cannot be read both end as a null MeshPtr, so
  // callers test the result before using it.
  if (!file.OpenFromMemory("mesh test file", ObjectStoreMemoryBlocks(bytes), static_cast<uint32_t>(bytes.size()), 0, 0)) {
    return nullptr;
  }
  ObjectBase* object = nullptr;
  const FieldLayoutNode* stored = nullptr;
  bool converted = false;
  if (!file.ReadObject(localId, 0, false, false, stored, converted, object)) return nullptr;
  EXPECT_EQ(object->GetClassId(), MeshAsset::kClassId);
  return MeshPtr(static_cast<MeshAsset*>(object));
}

MeshPtr RoundTrip(MeshAsset& mesh, StoredKind kind) { return ReadMeshFile(WriteMeshFile(mesh, kind)); }

ErrorCapture::ErrorCapture() {
  // The static initializer adds the listener once per process. Adding it per capture would record
  // each error several times. It stays registered and ignores errors while tCapture is null.
  static const bool added = [] {
    AddLogListener(&ListenForErrors);
    return true;
  }();
  (void)added;
  // There is one slot per thread, and the destructor clears it instead of restoring an earlier
  // value, so captures on a thread must not overlap.
  tCapture = this;
}

ErrorCapture::~ErrorCapture() { tCapture = nullptr; }

// Plain case-sensitive substring search within single messages; text spanning two messages is not
// found.
bool ErrorCapture::Contains(const std::string& text) const {
  for (const std::string& message : messages_) {
    if (message.find(text) != std::string::npos) return true;
  }
  return false;
}

// ---- Recording device ----

GpuVertexBuffer* MeshTestDevice::CreateVertexBuffer() {
  journal.push_back("CreateVertexBuffer");
  ++buffersAlive;
  // The buffer writes to this device's journal through a raw pointer, so it must not be used after
  // the device is gone.
  RecordedBuffer* buffer = new RecordedBuffer(&journal);
  RegisterVertexBuffer(buffer);
  return buffer;
}

void MeshTestDevice::DeleteVertexBuffer(GpuVertexBuffer* buffer) {
  // Deleting null leaves no journal entry and does not touch buffersAlive, which therefore counts
  // real buffers only.
  if (buffer == nullptr) return;
  journal.push_back("DeleteVertexBuffer");
  --buffersAlive;
  UnregisterVertexBuffer(buffer);
  delete buffer;
}

void MeshTestDevice::DrawWithoutVertexData(int32_t topology, int32_t vertexCount, int32_t instanceCount) {
  journal.push_back(FormatString("DrawWithoutVertexData(%d,%d,%d)", topology, vertexCount, instanceCount).CStr());
}

void MeshTestDevice::DrawWithoutVertexDataIndirect(int32_t topology, StructuredBufferHandle buffer, int32_t offset) {
  journal.push_back(FormatString("DrawWithoutVertexDataIndirect(%d,%u,%d)", topology, buffer, offset).CStr());
}

void RecordedBuffer::UpdateVertexData(const VertexBufferData& data) {
  lastVertices = data;
  ++vertexUploads;
  // The masks of the four streams are OR-ed, so the entry shows which channels were sent but not
  // how they were split: masks 1, 6, 0 and 0 give mask=7.
  Note(FormatString("UploadVertices(mask=%u,count=%u,data=%s)", data.layout.streams[0].channelMask |
                        data.layout.streams[1].channelMask | data.layout.streams[2].channelMask |
                        data.layout.streams[3].channelMask,
                    data.vertexCount, data.data != nullptr ? "yes" : "no").CStr());
}

void RecordedBuffer::UpdateIndexData(const IndexBufferData& data) {
  lastIndices = data;
  // Copies the index values themselves, so a test can still compare them after the caller's array
  // has changed or gone.
  lastIndexValues.assign(data.indices, data.indices + data.indexCount);
  ++indexUploads;
  Note(FormatString("UploadIndices(count=%d,topologies=%u)", data.indexCount, data.topologyMask).CStr());
}

void RecordedBuffer::DrawIndexed(const VertexBatchLayout&, uint32_t firstByte, int32_t indexCount,
                                 PrimitiveTopology topology, int32_t firstVertex, int32_t vertexCount) {
  // The batch layout is not recorded; the topology appears as its integer value.
  Note(FormatString("DrawIndexed(%u,%d,%d,%d,%d)", firstByte, indexCount, static_cast<int>(topology), firstVertex,
                    vertexCount).CStr());
}

DeviceScope::DeviceScope() { SetRenderDevice(&device_); }
// Clears the global before device_ is destroyed, so it never points at a dead device. It sets
// null, not the previous device, so scopes must not nest.
DeviceScope::~DeviceScope() { SetRenderDevice(nullptr); }

MeshPtr MakeSampleMesh(bool withSkin) {
  MeshPtr mesh = NewMesh("Sample");
  const Vector3 positions[6] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {2, 0, 1}, {2, 1, 1}};
  // The slanted normals have unit length: 0.36 + 0.64 = 1.
  const Vector3 normals[6] = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0.6f, 0, 0.8f}, {0.6f, 0, 0.8f}};
  const Vector2 uv0[6] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0.5f, 0.25f}, {0.75f, 0.5f}};
  const Vector2 uv1[6] = {{0, 0}, {0.5f, 0}, {0.5f, 0.5f}, {0, 0.5f}, {1, 1}, {1, 0}};
  const Vector4 tangents[6] = {{1, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, -1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {0, 1, 0, -1}};
  const ColorRGBA32 colors[6] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255},
                                 {10, 20, 30, 40},  {255, 255, 255, 0}, {1, 2, 3, 4}};
  mesh->SetVertices(positions, 6);
  mesh->SetNormals(normals, 6);
  mesh->SetUV(0, uv0, 6);
  mesh->SetUV(1, uv1, 6);
  mesh->SetTangents(tangents, 6);
  mesh->SetColors32(colors, 6);
  mesh->SetSubMeshCount(2);
  const uint16_t quad[6] = {0, 1, 2, 0, 2, 3};
  // Gives triangles over 1, 4, 2 and 4, 2, 5. Vertices 1 and 2 are also used by the quad, so the
  // sub-meshes share vertices.
  const uint16_t strip[4] = {1, 4, 2, 5};
  EXPECT_TRUE(mesh->SetIndices(quad, 6, 0, kMeshTriangles, MeshAsset::kIndices16Bit));
  EXPECT_TRUE(mesh->SetIndices(strip, 4, 1, kMeshTriangleStrip, MeshAsset::kIndices16Bit));
  if (withSkin) {
    BoneInfluence skin[6];
    for (int i = 0; i < 6; ++i) {
      // The three weights sum to 1, and the bone indices stay within the two bind poses set below.
      // Vertex 0 uses bones 0, 1, 0 and vertex 1 uses 1, 1, 0, so bones repeat within a vertex.
      skin[i].weight[0] = 0.5f;
      skin[i].weight[1] = 0.25f;
      skin[i].weight[2] = 0.25f;
      skin[i].boneIndex[0] = i % 2;
      skin[i].boneIndex[1] = 1;
      skin[i].boneIndex[2] = 0;
    }
    EXPECT_TRUE(mesh->SetSkin(skin, 6));
    Matrix4x4 poses[2];
    poses[0].SetIdentity();
    poses[1].SetTranslate(Vector3(0, -1, 0));
    poses[1].m[1] = 0.5f;  // not symmetric, so a transposed store shows
    mesh->SetBindPoses(poses, 2);
  }
  return mesh;
}

}  // namespace orrery::mesh_test
