// Writes the seed corpus of the physics_cooked_mesh_read fuzz target: the
// engine's own cooks of a quad, a small ramp grid, a box hull and a
// faceted sphere hull, each behind its kind byte and without Bullet's type
// description chunk.
//
// Usage: physics_cooked_mesh_read_seeds <output folder>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "physics/PhysicsMemoryStream.h"
#include "physics/sdk/SimulationLayer.h"

using namespace orrery;

namespace {

class PlainAllocator final : public SimAllocator {
 public:
  void* Allocate(size_t size, size_t alignment) override {
    void* block = nullptr;
    // posix_memalign rejects an alignment below the size of a pointer, so smaller requests are
    // raised to it. A size of zero becomes one byte, so that a null result only ever means
    // failure.
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    return posix_memalign(&block, alignment, size == 0 ? 1 : size) == 0 ? block : nullptr;
  }
  void Free(void* block) override { std::free(block); }
};

class PrintedOutput final : public SimOutputStream {
 public:
  // Errors go to stderr so that a failed cook leaves its reason behind, since the exit code alone
  // does not tell which mesh failed.
  void ReportError(int32_t, const char* message, const char*, int32_t) override { std::fprintf(stderr, "%s\n", message); }
  int32_t ReportAssertViolation(const char*, const char*, int32_t) override { return 0; }
  void Print(const char*) override {}
};

// The cooked image without Bullet's type description (the reader does not
// interpret it), so that the fuzzer mutates the records that matter.
std::vector<uint8_t> WithoutTypeDescription(const PhysicsMemoryStream& stream) {
  const uint8_t* bytes = stream.GetBuffer();
  const uint32_t size = stream.GetWriteSize();
  // The first 12 bytes are the file header and are kept as they are, so the stream must hold a
  // finished cook of at least that size.
  std::vector<uint8_t> out(bytes, bytes + 12);
  // Each chunk is a 24-byte header, with its body length at byte 4, followed by the body. A chunk
  // at offset 12 with length 100 ends at 136, where the next one starts.
  for (uint32_t offset = 12; offset + 24 <= size;) {
    int32_t length = 0;
    std::memcpy(&length, bytes + offset + 4, 4);
    const uint32_t end = offset + 24 + static_cast<uint32_t>(length);
    // A matching chunk is dropped whole, header and body; the others are copied unchanged and in
    // order.
    if (std::memcmp(bytes + offset, "DNA1", 4) != 0) out.insert(out.end(), bytes + offset, bytes + end);
    offset = end;
  }
  return out;
}

bool Write(const std::string& folder, const char* name, uint8_t kind, const PhysicsMemoryStream& stream) {
  const std::string path = folder + "/" + name;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // The target takes bit 0 of this byte as the kind: 0 for a triangle mesh, 1 for a convex one.
  std::fputc(kind, file);
  const std::vector<uint8_t> bytes = WithoutTypeDescription(stream);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  // The engine is given the addresses of these two objects, so they are declared before it and
  // outlive its release.
  PlainAllocator allocator;
  PrintedOutput output;
  SimEngine* engine = SimEngine::Create(kSimVersionWord, &allocator, &output, SimEngineDesc{});
  if (engine == nullptr) return 1;
  bool ok = true;
  {
    const Vector3 points[] = {Vector3(0, 1, 0), Vector3(4, 1, 0), Vector3(0, 1, 2), Vector3(4, 1, 2)};
    // Both triangles share the edge 1-2 and are wound so that their normals point up, along +y.
    const uint32_t indices[] = {0, 2, 1, 1, 2, 3};
    SimTriangleMeshDesc desc{points, 4, indices, 2};
    PhysicsMemoryStream stream(nullptr, 0);
    // Here ok stands first, so after one failure the remaining meshes are neither cooked nor
    // written, and a file is written only after its cook succeeded.
    ok = ok && engine->CookTriangleMesh(desc, stream) && Write(folder, "quad", 0, stream);
  }
  {
    // A 5 x 5 grid of quads rising along x.
    std::vector<Vector3> points;
    std::vector<uint32_t> indices;
    // Five quads a side need six points a side, hence the inclusive bounds: 36 points, with x
    // running fastest.
    for (int z = 0; z <= 5; ++z)
      for (int x = 0; x <= 5; ++x) points.push_back(Vector3(float(x), 0.3f * float(x), float(z)));
    for (uint32_t z = 0; z < 5; ++z)
      for (uint32_t x = 0; x < 5; ++x) {
        // Rows are six points apart. For x = 1, z = 2 the corner is 13, giving triangles 13, 19,
        // 14 and 14, 19, 20.
        const uint32_t a = z * 6 + x;
        indices.insert(indices.end(), {a, a + 6, a + 1, a + 1, a + 6, a + 7});
      }
    SimTriangleMeshDesc desc{points.data(), uint32_t(points.size()), indices.data(), uint32_t(indices.size() / 3)};
    PhysicsMemoryStream stream(nullptr, 0);
    ok = ok && engine->CookTriangleMesh(desc, stream) && Write(folder, "ramp-grid", 0, stream);
  }
  {
    std::vector<Vector3> points;
    // The low three bits of i pick the x, y and z side, so i = 5 gives the corner (2, 0, 4).
    for (int i = 0; i < 8; ++i) points.push_back(Vector3(i & 1 ? 2.f : 0.f, i & 2 ? 3.f : 0.f, i & 4 ? 4.f : 0.f));
    SimConvexMeshDesc desc{points.data(), 8};
    PhysicsMemoryStream stream(nullptr, 0);
    ok = ok && engine->CookConvexMesh(desc, stream) && Write(folder, "box-hull", 1, stream);
  }
  {
    std::vector<Vector3> points;
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 8; ++j) {
        // The half step keeps the rings off the poles, from 15 to 165 degrees, so that no ring
        // collapses into eight equal points. The angle phi stops at 315 degrees, so the first
        // point of a ring is not repeated.
        const float theta = 3.14159265f * (float(i) + 0.5f) / 6.0f;
        const float phi = 6.2831853f * float(j) / 8.0f;
        points.push_back(Vector3(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)));
      }
    SimConvexMeshDesc desc{points.data(), uint32_t(points.size())};
    PhysicsMemoryStream stream(nullptr, 0);
    ok = ok && engine->CookConvexMesh(desc, stream) && Write(folder, "sphere-hull", 1, stream);
  }
  engine->Release();
  return ok ? 0 : 1;
}
