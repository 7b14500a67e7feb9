// What the mesh tests share: meshes made through the class factory, stored
// in object-store files of every archive kind and read back through the
// program's own file reader, a recording device installed as the global
// device, and error capture.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "content/ContentJson.h"
#include "content/StoredObjectTestFiles.h"

#include "core/objects/InstanceIdTable.h"
#include "mesh/MeshAsset.h"
#include "render/device/RecordingRenderDevice.h"

namespace orrery::mesh_test {

struct ObjectDestroyer {
  void operator()(ObjectBase* object) const { DestroyObjectAndFree(object); }
};
using MeshPtr = std::unique_ptr<MeshAsset, ObjectDestroyer>;

// A new mesh from the class factory (with a runtime instance id).
MeshPtr NewMesh(const char* name = "Test mesh");

using test::kAllStoredKinds;
using test::StoredKind;
using test::StoredKindName;

// An object-store file holding `mesh` at local id 1.
std::vector<uint8_t> WriteMeshFile(MeshAsset& mesh, StoredKind kind);
// Reads local id 1 of a file; null when nothing could be read.
MeshPtr ReadMeshFile(const std::vector<uint8_t>& bytes);
// A file holding `mesh` at local id 1 with its stored fields edited (as
// the content tool's JSON form of stored values) and, when given, `other`
// unchanged at local id 2.
std::vector<uint8_t> WriteEditedMeshFile(MeshAsset& mesh, const std::function<void(ContentJson&)>& edit,
                                         MeshAsset* other = nullptr);
// Reads a local id of a file; null when nothing could be read.
MeshPtr ReadMeshFileObject(const std::vector<uint8_t>& bytes, int32_t localId);
// Write and read back in one.
MeshPtr RoundTrip(MeshAsset& mesh, StoredKind kind);
// The mesh's native stored bytes (its TransferWrite); kArchiveSwapped in
// the flags pre-turns the opaque blocks for a byte-swapped file.
std::vector<uint8_t> NativeBytes(MeshAsset& mesh, uint32_t extraFlags = 0);
// Reads the mesh's fields from native stored bytes through TransferRead.
void ReadNativeBytes(MeshAsset& mesh, const std::vector<uint8_t>& bytes);

// Collects the error reports raised while it lives.
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  const std::vector<std::string>& Messages() const { return messages_; }
  size_t Count() const { return messages_.size(); }
  bool Contains(const std::string& text) const;

 private:
  std::vector<std::string> messages_;
};

// A recording device as the global device while it lives; its vertex
// buffers record what they are given.
class RecordedBuffer;
class MeshTestDevice final : public testing::RecordingRenderDevice {
 public:
  GpuVertexBuffer* CreateVertexBuffer() override;
  void DeleteVertexBuffer(GpuVertexBuffer* buffer) override;
  int32_t InsertFence() override { return ++lastFence; }
  void WaitForFence(int32_t fence) override { waitedFences.push_back(fence); }
  void DrawWithoutVertexData(int32_t topology, int32_t vertexCount, int32_t instanceCount) override;
  void DrawWithoutVertexDataIndirect(int32_t topology, StructuredBufferHandle buffer, int32_t offset) override;

  std::vector<std::string> journal;
  std::vector<int32_t> waitedFences;
  int32_t lastFence = 0;
  int32_t buffersAlive = 0;
};

class RecordedBuffer final : public GpuVertexBuffer {
 public:
  explicit RecordedBuffer(std::vector<std::string>* journal) : journal_(journal) {}
  void UpdateVertexData(const VertexBufferData& data) override;
  void UpdateIndexData(const IndexBufferData& data) override;
  void DrawIndexed(const VertexBatchLayout& layout, uint32_t firstByte, int32_t indexCount, PrimitiveTopology topology,
                   int32_t firstVertex, int32_t vertexCount) override;
  void DrawCustomIndexed(const VertexBatchLayout&, const uint16_t*, int32_t, PrimitiveTopology, uint32_t, uint32_t,
                         int32_t) override {}
  void RecreateAfterContextLoss() override {}
  bool MapStream(VertexStreamMapping&, int32_t) override { return false; }
  void UnmapStream(int32_t) override {}
  bool IsLost() const override { return lost; }
  bool IsVertexDataRequired() const override { return needsVertices; }
  bool IsIndexDataRequired() const override { return needsIndices; }

  VertexBufferData lastVertices = {};
  IndexBufferData lastIndices = {};
  std::vector<uint16_t> lastIndexValues;
  int vertexUploads = 0;
  int indexUploads = 0;
  bool lost = false;
  bool needsVertices = false;
  bool needsIndices = false;

 private:
  void Note(const std::string& text) {
    if (journal_ != nullptr) journal_->push_back(text);
  }
  std::vector<std::string>* journal_;
};

class DeviceScope {
 public:
  DeviceScope();
  ~DeviceScope();
  DeviceScope(const DeviceScope&) = delete;
  DeviceScope& operator=(const DeviceScope&) = delete;
  MeshTestDevice& Device() { return device_; }

 private:
  MeshTestDevice device_;
};

// A two-sub-mesh mesh with every channel: a quad (triangles) and a
// triangle strip over 6 vertices.
MeshPtr MakeSampleMesh(bool withSkin);

}  // namespace orrery::mesh_test
