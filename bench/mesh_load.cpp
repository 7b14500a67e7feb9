// Loading a stored mesh of one million vertices (position, normal, uv0):
// reading it through the mesh's binary reader and uploading it to the null
// device, against one copy of the same bytes (the peer); and reading the
// same mesh stored at compression level 2, against reading it plain.
// Goals: the plain read at most 3x the copy, the compressed read at most
// 5x the plain read. Bytes per second count the plain stored size in every
// case, so the rates compare directly.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "content/ContentToolStartup.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/PageProviders.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ProduceObject.h"
#include "gfx/gl/null/NullRenderDevice.h"
#include "mesh/MeshAsset.h"
#include "render/device/RenderDeviceFrontEnd.h"

using namespace orrery;

namespace {

constexpr uint32_t kVertexCount = 1000000;
// The same mask lays out the generated vertices and selects the channels of the vertex buffer
// requested in ReadAndUpload.
constexpr uint32_t kMask = kMaskPosition | kMaskNormal | kMaskUv0;
// Writers and readers here are all built with these flags, so that what is written can be read
// back in the same form.
constexpr uint32_t kFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

struct Fixture {
  ArchiveByteArray plain{kLabelTempScratch};
  ArchiveByteArray compressed{kLabelTempScratch};
};

// The template argument fixes the stored type: Put<uint8_t>(writer, 0, ...) transfers one byte,
// where a bare 0 would be an int. The by-value parameter also gives Transfer a named object to
// work on when the caller passes a constant.
template <class T>
void Put(BinaryObjectWriter& writer, T value, const char* name) {
  writer.Transfer(value, name);
}

// The stored form of the mesh, made from the mesh's own records.
void WritePlainMesh(ArchiveByteArray& bytes) {
  MeshVertexData vertices;
  vertices.Resize(kVertexCount, kMask, GetVertexStreamLayout(false), GetVertexFormatVariant(0));
  for (uint32_t i = 0; i < kVertexCount; ++i) {
    // The vertices wind round a cylinder of radius 10, and the normal is the outward direction.
    // Vertex 1000 has an angle of 1 radian, so it lies at about (5.40, 0, 8.41), its height having
    // wrapped back to 0.
    const float angle = static_cast<float>(i) * 0.001f;
    const Vector3 position(std::cos(angle) * 10.0f, static_cast<float>(i % 1000) * 0.01f, std::sin(angle) * 10.0f);
    const Vector3 normal(std::cos(angle), 0.0f, std::sin(angle));
    // The integer division gives the row and the remainder the column of a grid 1024 wide. Vertex
    // 1500 is column 476 of row 1, so its uv is about (0.465, 0.001).
    const Vector2 uv(static_cast<float>(i % 1024) / 1024.0f, static_cast<float>(i / 1024) / 1024.0f);
    // Each element is placed by its channel's stride and not by its own size, so the copy holds
    // whatever layout Resize chose. Widening i first keeps the offset from being computed in 32
    // bits.
    std::memcpy(vertices.ChannelPointer(kChannelPosition) + size_t{i} * vertices.ChannelStride(kChannelPosition),
                &position, sizeof(position));
    std::memcpy(vertices.ChannelPointer(kChannelNormal) + size_t{i} * vertices.ChannelStride(kChannelNormal), &normal,
                sizeof(normal));
    std::memcpy(vertices.ChannelPointer(kChannelTexCoord0) + size_t{i} * vertices.ChannelStride(kChannelTexCoord0),
                &uv, sizeof(uv));
  }
  // 16-bit indices reach the first 65535 vertices: one triangle list over them.
  LabeledVector<uint8_t> indices = MakeLabeledVector<uint8_t>(kLabelMeshIndexData);
  // 65,535 is 3 x 21,845, so the list ends on a whole triangle, and its highest index, 65,534,
  // fits in 16 bits.
  constexpr uint32_t kIndexCount = 65535;
  indices.resize(size_t{2} * kIndexCount);
  for (uint32_t i = 0; i < kIndexCount; ++i) {
    const uint16_t index = static_cast<uint16_t>(i);
    std::memcpy(indices.data() + size_t{2} * i, &index, 2);
  }
  LabeledVector<SubMeshRecord> subMeshes = MakeLabeledVector<SubMeshRecord>(kLabelMeshArrays);
  SubMeshRecord record;
  record.indexCount = kIndexCount;
  record.vertexCount = kIndexCount;
  subMeshes.push_back(record);
  LabeledVector<BoneInfluence> skin = MakeLabeledVector<BoneInfluence>(kLabelMeshArrays);
  LabeledVector<BindPoseMatrix> poses = MakeLabeledVector<BindPoseMatrix>(kLabelMeshArrays);
  CompressedMesh empty;
  // With centre (0, 5, 0) and half-size (10, 5, 10) the box encloses the generated positions: x
  // and z stay within 10 of the axis and y runs from 0 to 9.99.
  CenterExtentBox bounds(Vector3(0, 5, 0), Vector3(10, 5, 10));
  StoredBoxView boundsView{&bounds};

  ByteArrayPageSink sink(bytes);
  // The fields are written by hand, and MeshAsset::TransferRead reads them back in ReadMesh. The
  // order, the stored types and the Align calls therefore have to stay in step with what that
  // method expects.
  BinaryObjectWriter writer(kFlags);
  writer.Open(sink);
  LabeledString name("Million");
  writer.Transfer(name, "name");
  writer.Align();
  writer.Transfer(subMeshes, kMeshSubMeshesField);
  // Level 0 marks the mesh as plain; it goes with the empty compressed record written further
  // down.
  Put<uint8_t>(writer, 0, kMeshCompressionLevelField);
  Put<uint8_t>(writer, 0, kMeshVertexFormatModeField);
  Put<bool>(writer, true, kMeshReadableField);
  Put<bool>(writer, false, kMeshKeepVerticesField);
  Put<bool>(writer, false, kMeshKeepIndicesField);
  writer.Align();
  writer.Transfer(indices, kMeshIndexBufferField);
  writer.Transfer(skin, kMeshSkinField);
  writer.Transfer(poses, kMeshBindPosesField);
  writer.Transfer(vertices, kMeshVertexDataField);
  writer.Align();
  writer.Transfer(empty, kMeshCompressedField);
  writer.Transfer(boundsView, kMeshLocalBoundsField);
  Put<int32_t>(writer, 0, kMeshCollisionCookFlagsField);
  writer.Close();
}

// Reads the whole byte array into a new mesh. The caller owns the result and has to release it
// with DestroyObjectAndFree, as GetFixture and ReadAndUpload do.
MeshAsset* ReadMesh(const ArchiveByteArray& bytes) {
  MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
  ByteArrayPageSource source(bytes);
  BinaryObjectReader reader(kFlags);
  reader.Open(source, 0, bytes.Size());
  mesh->TransferRead(reader);
  reader.Close();
  return mesh;
}

// Builds both stored forms once and keeps them for the life of the process. The compressed bytes
// come from reading the plain ones into a mesh, setting its level to 2 and writing it out again,
// so both arrays describe the same mesh.
Fixture& GetFixture() {
  static Fixture* fixture = [] {
    EnsureContentObjectModel();
    SetRenderDevice(CreateNullRenderDevice());
    auto* made = new Fixture();
    WritePlainMesh(made->plain);
    MeshAsset* mesh = ReadMesh(made->plain);
    mesh->SetCompressionLevel(2);
    ByteArrayPageSink sink(made->compressed);
    BinaryObjectWriter writer(kFlags);
    writer.Open(sink);
    mesh->TransferWrite(writer);
    writer.Close();
    DestroyObjectAndFree(mesh);
    return made;
  }();
  return *fixture;
}

void ReadAndUpload(benchmark::State& state, const ArchiveByteArray& bytes) {
  const Fixture& fixture = GetFixture();
  for (auto _ : state) {
    MeshAsset* mesh = ReadMesh(bytes);
    // Asking for the vertex buffer is what brings the upload into the timed region; reading alone
    // would leave it out.
    benchmark::DoNotOptimize(mesh->GetVertexBuffer(kMask));
    if (mesh->GetVertexCount() != kVertexCount) state.SkipWithError("the mesh was not read");
    // Destroying the mesh is kept out of the measured time, just as the copy benchmark keeps out
    // the free of its block.
    state.PauseTiming();
    DestroyObjectAndFree(mesh);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fixture.plain.Size());
  state.counters["storedMB"] = static_cast<double>(bytes.Size()) / 1e6;
}

void BM_ReadPlainMeshAndUpload(benchmark::State& state) { ReadAndUpload(state, GetFixture().plain); }

void BM_ReadCompressedLevel2MeshAndUpload(benchmark::State& state) { ReadAndUpload(state, GetFixture().compressed); }

// The peer: one copy of the plain stored bytes into a new block.
void BM_CopyPlainBytes(benchmark::State& state) {
  const Fixture& fixture = GetFixture();
  for (auto _ : state) {
    // The allocation is timed along with the copy, since reading a mesh also has to create the
    // object it fills.
    void* copy = LabeledAllocAligned(fixture.plain.Size(), 32, kLabelMeshVertexData, 0, __FILE__, __LINE__);
    std::memcpy(copy, fixture.plain.Data(), fixture.plain.Size());
    benchmark::DoNotOptimize(copy);
    benchmark::ClobberMemory();
    state.PauseTiming();
    LabeledFree(copy, kLabelMeshVertexData);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * fixture.plain.Size());
}

// The rates are taken from wall-clock time, so time spent waiting counts as well as CPU time.
BENCHMARK(BM_CopyPlainBytes)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadPlainMeshAndUpload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadCompressedLevel2MeshAndUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
