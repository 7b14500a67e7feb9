// Mesh cooking and mesh creation.
//
// The cooked form of a mesh is Bullet's serialised shape: what
// btDefaultSerializer writes for one btBvhTriangleMeshShape (triangle
// meshes: the shape's chunk with its mesh interface, one mesh part, the
// part's points and 32-bit indices as array chunks; the bounding-volume
// tree and triangle info map are left out) or one btConvexHullShape (convex
// meshes: the hull's points), followed by Bullet's type description. The
// layout is described in docs/cooked-collision-meshes.md.
//
// Cooked streams may come from outside, so the reader trusts nothing: it
// takes only the image of this build's kind (single precision, 64-bit
// pointers, little endian), walks the chunks within the bytes given, finds
// the one shape chunk and the arrays it points to by their stored
// addresses, checks every count against the bytes of its chunk, every
// index against the points and every point for being finite and within
// kMaxCoordinate, and copies what it uses. Bullet's type description is
// not interpreted: the structures are those of the Bullet headers this
// program is built with. The tree of a triangle mesh is built anew.
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btOptimizedBvh.h>
#include <BulletCollision/CollisionShapes/btTriangleIndexVertexArray.h>
#include <LinearMath/btConvexHullComputer.h>
#include <LinearMath/btSerializer.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <utility>

#include "physics/sdk/SimBullet.h"

namespace orrery {

namespace {

// Points farther out than this are refused (Bullet quantises tree bounds
// in 16 bits and computes hulls in floats).
constexpr float kMaxCoordinate = 1.0e6f;
// Hulls with less volume than this are flat.
constexpr float kMinHullVolume = 1.0e-9f;
// The most chunks an image may hold (a cooked mesh has five or so).
constexpr uint32_t kMaxChunks = 64;

static_assert(sizeof(Vector3) == 3 * sizeof(float), "mesh points are passed to Bullet as packed floats");

bool UsablePoint(const Vector3& p) {
  return IsFinite(p) && std::abs(p.x) <= kMaxCoordinate && std::abs(p.y) <= kMaxCoordinate &&
         std::abs(p.z) <= kMaxCoordinate;
}

bool WriteShape(const btCollisionShape& shape, SimStream& out) {
  btDefaultSerializer serializer;
  serializer.setSerializationFlags(BT_SERIALIZE_NO_BVH | BT_SERIALIZE_NO_TRIANGLEINFOMAP |
                                   BT_SERIALIZE_NO_DUPLICATE_ASSERT);
  serializer.startSerialization();
  shape.serializeSingleShape(&serializer);
  serializer.finishSerialization();
  const int size = serializer.getCurrentBufferSize();
  if (size <= 0 || serializer.getBufferPointer() == nullptr) return false;
  out.StoreBlock(serializer.getBufferPointer(), static_cast<uint32_t>(size));
  return true;
}

// --- Reading an image ---

struct Chunk {
  int32_t code = 0;
  uint64_t address = 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};

// The chunk layout of this build's serialiser: code, length, stored
// address, type number, element count.
struct StoredChunkHeader {
  int32_t code;
  int32_t length;
  uint64_t address;
  int32_t typeNumber;
  int32_t count;
};
static_assert(sizeof(StoredChunkHeader) == sizeof(btChunk), "chunk headers as this build writes them");

class Image {
 public:
  // False, with `problem` set, when the bytes are not an image of this
  // build's kind or a chunk runs past them.
  bool Parse(const uint8_t* bytes, uint32_t size, const char*& problem) {
    if (size < BT_HEADER_LENGTH || std::memcmp(bytes, "BULLETf", 7) != 0) {
      problem = "not a cooked mesh (no single-precision Bullet header)";
      return false;
    }
    if (bytes[7] != '-' || bytes[8] != 'v') {
      problem = "a cooked mesh of another pointer size or byte order";
      return false;
    }
    uint32_t offset = BT_HEADER_LENGTH;
    while (offset < size) {
      if (size - offset < sizeof(StoredChunkHeader)) {
        problem = "a chunk header runs past the end";
        return false;
      }
      StoredChunkHeader header;
      std::memcpy(&header, bytes + offset, sizeof(header));
      offset += sizeof(header);
      if (header.code == BT_MAKE_ID('E', 'N', 'D', 'B')) break;
      if (header.length < 0 || static_cast<uint32_t>(header.length) > size - offset) {
        problem = "a chunk runs past the end";
        return false;
      }
      if (chunks_.size() >= kMaxChunks) {
        problem = "too many chunks";
        return false;
      }
      chunks_.push_back(Chunk{header.code, header.address, bytes + offset, static_cast<uint32_t>(header.length)});
      offset += static_cast<uint32_t>(header.length);
    }
    return true;
  }

  // The one shape chunk; null when there is none or more than one.
  const Chunk* TheShape() const {
    const Chunk* found = nullptr;
    for (const Chunk& chunk : chunks_) {
      if (chunk.code != BT_SHAPE_CODE) continue;
      if (found != nullptr) return nullptr;
      found = &chunk;
    }
    return found;
  }

  // The array chunk stored at `address` holding at least `bytes` bytes.
  const Chunk* ArrayAt(uint64_t address, uint64_t bytes) const {
    if (address == 0) return nullptr;
    for (const Chunk& chunk : chunks_)
      if (chunk.code == BT_ARRAY_CODE && chunk.address == address) return chunk.length >= bytes ? &chunk : nullptr;
    return nullptr;
  }

 private:
  std::vector<Chunk> chunks_;
};

uint64_t AddressOf(const void* storedPointer) { return reinterpret_cast<uint64_t>(storedPointer); }

// Reads whatever the stream still holds.
bool ReadAll(SimStream& in, std::vector<uint8_t>& bytes) {
  const uint32_t size = in.GetReadableBytes();
  bytes.resize(size);
  if (size == 0) return false;
  in.ReadBlock(bytes.data(), size);
  return true;
}

// Points from `count` stored btVector3FloatData records.
bool ReadPoints(const Chunk& chunk, uint32_t count, std::vector<Vector3>& points) {
  points.resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    btVector3FloatData stored;
    std::memcpy(&stored, chunk.data + static_cast<size_t>(i) * sizeof(stored), sizeof(stored));
    const Vector3 point(stored.m_floats[0], stored.m_floats[1], stored.m_floats[2]);
    if (!UsablePoint(point)) return false;
    points[i] = point;
  }
  return true;
}

// Volume, centroid and unit inertia of the hull of `points`; the hull's
// points replace them. False for a hull without volume.
bool MeasureHull(std::vector<Vector3>& points, float& volume, Vector3& centroid, Vector3& unitInertia) {
  if (points.size() < 4) return false;
  btConvexHullComputer hull;
  hull.compute(&points[0].x, static_cast<int>(sizeof(Vector3)), static_cast<int>(points.size()), 0, 0);
  if (hull.vertices.size() < 4 || hull.faces.size() < 4) return false;
  // Tetrahedra from hull vertex 0 to every fan triangle of every face.
  const btVector3 origin = hull.vertices[0];
  double total = 0.0;
  double moment[3] = {0, 0, 0};
  double second[3][3] = {};
  for (int f = 0; f < hull.faces.size(); ++f) {
    const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
    const btVector3 a = hull.vertices[first->getSourceVertex()] - origin;
    const btConvexHullComputer::Edge* edge = first->getNextEdgeOfFace();
    // A face's edge cycle is closed; the walk is bounded all the same.
    for (int guard = 0; edge != first && guard < hull.edges.size(); ++guard) {
      const btConvexHullComputer::Edge* next = edge->getNextEdgeOfFace();
      if (next == first) break;
      const btVector3 b = hull.vertices[edge->getSourceVertex()] - origin;
      const btVector3 c = hull.vertices[next->getSourceVertex()] - origin;
      const double v = static_cast<double>(a.dot(b.cross(c))) / 6.0;
      total += v;
      const btVector3 sum = a + b + c;
      for (int i = 0; i < 3; ++i) {
        moment[i] += v * sum[i] / 4.0;
        for (int j = 0; j < 3; ++j)
          second[i][j] += v / 20.0 * (a[i] * a[j] + b[i] * b[j] + c[i] * c[j] + sum[i] * sum[j]);
      }
      edge = next;
    }
  }
  if (!(total > kMinHullVolume) || !std::isfinite(total)) return false;
  double centre[3];
  for (int i = 0; i < 3; ++i) centre[i] = moment[i] / total;
  double covariance[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) covariance[i][j] = second[i][j] - total * centre[i] * centre[j];
  const double trace = covariance[0][0] + covariance[1][1] + covariance[2][2];
  // The diagonal of the inertia about the centroid, per unit mass.
  unitInertia = Vector3(static_cast<float>((trace - covariance[0][0]) / total),
                        static_cast<float>((trace - covariance[1][1]) / total),
                        static_cast<float>((trace - covariance[2][2]) / total));
  volume = static_cast<float>(total);
  centroid = Vector3(static_cast<float>(centre[0] + origin.x()), static_cast<float>(centre[1] + origin.y()),
                     static_cast<float>(centre[2] + origin.z()));
  points.clear();
  for (int i = 0; i < hull.vertices.size(); ++i) points.push_back(FromBullet(hull.vertices[i]));
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------

void SimTriangleMesh::SetSourceTriangles(std::vector<uint32_t> sourceTriangles, bool reversedWinding) {
  if (sourceTriangles.size() != GetTriangleCount()) sourceTriangles.clear();
  sourceTriangles_ = std::move(sourceTriangles);
  reversedWinding_ = reversedWinding;
}

SimTriangleMesh::~SimTriangleMesh() {
  delete tree_;
  delete array_;
}

bool SimEngine::CookTriangleMesh(const SimTriangleMeshDesc& desc, SimStream& out) {
  const char* problem = nullptr;
  if (desc.points == nullptr || desc.indices == nullptr || desc.pointCount < 3 || desc.triangleCount == 0) {
    problem = "triangle mesh not cooked: no triangles";
  } else if (desc.pointCount > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
             desc.triangleCount > static_cast<uint32_t>(std::numeric_limits<int32_t>::max() / 3)) {
    problem = "triangle mesh not cooked: too large";
  } else {
    for (uint32_t i = 0; i < desc.pointCount && problem == nullptr; ++i)
      if (!UsablePoint(desc.points[i])) problem = "triangle mesh not cooked: a point is not finite or too far out";
    for (uint64_t i = 0; i < uint64_t{desc.triangleCount} * 3 && problem == nullptr; ++i)
      if (desc.indices[i] >= desc.pointCount) problem = "triangle mesh not cooked: an index is past the points";
  }
  if (problem != nullptr) {
    ReportError(kSimErrorInvalidParameter, problem, __FILE__, __LINE__);
    return false;
  }
  btIndexedMesh part;
  part.m_numTriangles = static_cast<int>(desc.triangleCount);
  part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(desc.indices);
  part.m_triangleIndexStride = 3 * sizeof(uint32_t);
  part.m_numVertices = static_cast<int>(desc.pointCount);
  part.m_vertexBase = reinterpret_cast<const unsigned char*>(desc.points);
  part.m_vertexStride = sizeof(Vector3);
  part.m_indexType = PHY_INTEGER;
  part.m_vertexType = PHY_FLOAT;
  btTriangleIndexVertexArray array;
  array.addIndexedMesh(part, PHY_INTEGER);
  const btBvhTriangleMeshShape shape(&array, true, false);
  return WriteShape(shape, out);
}

bool SimEngine::CookConvexMesh(const SimConvexMeshDesc& desc, SimStream& out) {
  std::vector<Vector3> points;
  const char* problem = nullptr;
  if (desc.points == nullptr || desc.pointCount < 4) {
    problem = "convex mesh not cooked: fewer than four points";
  } else {
    points.assign(desc.points, desc.points + desc.pointCount);
    for (const Vector3& point : points)
      if (!UsablePoint(point)) problem = "convex mesh not cooked: a point is not finite or too far out";
  }
  float volume = 0.0f;
  Vector3 centroid;
  Vector3 inertia;
  if (problem == nullptr && !MeasureHull(points, volume, centroid, inertia))
    problem = "convex mesh not cooked: the points' hull has no volume";
  if (problem != nullptr) {
    ReportError(kSimErrorInvalidParameter, problem, __FILE__, __LINE__);
    return false;
  }
  btConvexHullShape shape;
  for (const Vector3& point : points) shape.addPoint(ToBullet(point), false);
  shape.recalcLocalAabb();
  return WriteShape(shape, out);
}

SimTriangleMesh* SimEngine::CreateTriangleMesh(SimStream& in) {
  std::vector<uint8_t> bytes;
  Image image;
  const char* problem = nullptr;
  auto refuse = [&](const char* text) {
    char message[160];
    std::snprintf(message, sizeof(message), "cooked triangle mesh refused: %s", text);
    ReportError(kSimErrorInvalidParameter, message, __FILE__, __LINE__);
    return nullptr;
  };
  if (!ReadAll(in, bytes)) return refuse("the stream is empty");
  if (!image.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), problem)) return refuse(problem);
  const Chunk* shapeChunk = image.TheShape();
  if (shapeChunk == nullptr || shapeChunk->length < sizeof(btTriangleMeshShapeData))
    return refuse("no single triangle mesh shape");
  btTriangleMeshShapeData shapeData;
  std::memcpy(&shapeData, shapeChunk->data, sizeof(shapeData));
  if (shapeData.m_collisionShapeData.m_shapeType != TRIANGLE_MESH_SHAPE_PROXYTYPE)
    return refuse("the shape is not a triangle mesh");
  if (shapeData.m_meshInterface.m_numMeshParts != 1) return refuse("not one mesh part");
  const Chunk* partChunk = image.ArrayAt(AddressOf(shapeData.m_meshInterface.m_meshPartsPtr), sizeof(btMeshPartData));
  if (partChunk == nullptr) return refuse("the mesh part is missing");
  btMeshPartData part;
  std::memcpy(&part, partChunk->data, sizeof(part));
  if (part.m_numVertices < 3 || part.m_numTriangles < 1) return refuse("no triangles");
  const uint32_t pointCount = static_cast<uint32_t>(part.m_numVertices);
  const uint32_t triangleCount = static_cast<uint32_t>(part.m_numTriangles);
  const Chunk* pointChunk =
      image.ArrayAt(AddressOf(part.m_vertices3f), uint64_t{pointCount} * sizeof(btVector3FloatData));
  if (pointChunk == nullptr) return refuse("the points are missing or short");
  auto* mesh = new SimTriangleMesh();
  if (!ReadPoints(*pointChunk, pointCount, mesh->points_)) {
    delete mesh;
    return refuse("a point is not finite or too far out");
  }
  // The index array is found (and its length checked against the count)
  // before anything is sized by the count.
  const Chunk* indices32 = image.ArrayAt(AddressOf(part.m_indices32), uint64_t{triangleCount} * 3 * sizeof(int32_t));
  const Chunk* triplets =
      indices32 != nullptr
          ? nullptr
          : image.ArrayAt(AddressOf(part.m_3indices16), uint64_t{triangleCount} * sizeof(btShortIntIndexTripletData));
  if (indices32 == nullptr && triplets == nullptr) {
    delete mesh;
    return refuse("the indices are missing or short");
  }
  mesh->indices_.resize(static_cast<size_t>(triangleCount) * 3);
  if (indices32 != nullptr) {
    std::memcpy(mesh->indices_.data(), indices32->data, mesh->indices_.size() * sizeof(int32_t));
  } else {
    for (uint32_t t = 0; t < triangleCount; ++t) {
      btShortIntIndexTripletData triplet;
      std::memcpy(&triplet, triplets->data + static_cast<size_t>(t) * sizeof(triplet), sizeof(triplet));
      for (int k = 0; k < 3; ++k) mesh->indices_[t * 3 + k] = static_cast<uint16_t>(triplet.m_values[k]);
    }
  }
  for (int32_t index : mesh->indices_) {
    if (index < 0 || static_cast<uint32_t>(index) >= pointCount) {
      delete mesh;
      return refuse("an index is past the points");
    }
  }
  mesh->array_ = new btTriangleIndexVertexArray(static_cast<int>(triangleCount), mesh->indices_.data(),
                                                3 * sizeof(int32_t), static_cast<int>(pointCount),
                                                &mesh->points_[0].x, sizeof(Vector3));
  btVector3 low;
  btVector3 high;
  mesh->array_->calculateAabbBruteForce(low, high);
  mesh->tree_ = new btOptimizedBvh();
  mesh->tree_->build(mesh->array_, true, low, high);
  triangleMeshes_.push_back(mesh);
  return mesh;
}

SimConvexMesh* SimEngine::CreateConvexMesh(SimStream& in) {
  std::vector<uint8_t> bytes;
  Image image;
  const char* problem = nullptr;
  auto refuse = [&](const char* text) {
    char message[160];
    std::snprintf(message, sizeof(message), "cooked convex mesh refused: %s", text);
    ReportError(kSimErrorInvalidParameter, message, __FILE__, __LINE__);
    return nullptr;
  };
  if (!ReadAll(in, bytes)) return refuse("the stream is empty");
  if (!image.Parse(bytes.data(), static_cast<uint32_t>(bytes.size()), problem)) return refuse(problem);
  const Chunk* shapeChunk = image.TheShape();
  if (shapeChunk == nullptr || shapeChunk->length < sizeof(btConvexHullShapeData))
    return refuse("no single convex hull shape");
  btConvexHullShapeData shapeData;
  std::memcpy(&shapeData, shapeChunk->data, sizeof(shapeData));
  if (shapeData.m_convexInternalShapeData.m_collisionShapeData.m_shapeType != CONVEX_HULL_SHAPE_PROXYTYPE)
    return refuse("the shape is not a convex hull");
  if (shapeData.m_numUnscaledPoints < 4) return refuse("fewer than four points");
  const uint32_t count = static_cast<uint32_t>(shapeData.m_numUnscaledPoints);
  const Chunk* pointChunk =
      image.ArrayAt(AddressOf(shapeData.m_unscaledPointsFloatPtr), uint64_t{count} * sizeof(btVector3FloatData));
  if (pointChunk == nullptr) return refuse("the points are missing or short");
  auto* mesh = new SimConvexMesh();
  if (!ReadPoints(*pointChunk, count, mesh->points_)) {
    delete mesh;
    return refuse("a point is not finite or too far out");
  }
  if (!MeasureHull(mesh->points_, mesh->volume_, mesh->centroid_, mesh->unitInertia_)) {
    delete mesh;
    return refuse("the hull has no volume");
  }
  convexMeshes_.push_back(mesh);
  return mesh;
}

bool SimEngine::ReleaseTriangleMesh(SimTriangleMesh* mesh) {
  auto it = std::find(triangleMeshes_.begin(), triangleMeshes_.end(), mesh);
  if (it == triangleMeshes_.end()) return false;
  if (mesh->shapeCount_ != 0) {
    ReportError(kSimErrorInvalidOperation, "triangle mesh not released: shapes still use it", __FILE__, __LINE__);
    return false;
  }
  triangleMeshes_.erase(it);
  delete mesh;
  return true;
}

bool SimEngine::ReleaseConvexMesh(SimConvexMesh* mesh) {
  auto it = std::find(convexMeshes_.begin(), convexMeshes_.end(), mesh);
  if (it == convexMeshes_.end()) return false;
  if (mesh->shapeCount_ != 0) {
    ReportError(kSimErrorInvalidOperation, "convex mesh not released: shapes still use it", __FILE__, __LINE__);
    return false;
  }
  convexMeshes_.erase(it);
  delete mesh;
  return true;
}

bool SimEngine::HoldsTriangleMesh(const void* mesh) const {
  return mesh != nullptr && std::find(triangleMeshes_.begin(), triangleMeshes_.end(), mesh) != triangleMeshes_.end();
}

bool SimEngine::HoldsConvexMesh(const void* mesh) const {
  return mesh != nullptr && std::find(convexMeshes_.begin(), convexMeshes_.end(), mesh) != convexMeshes_.end();
}

bool SimInternals::WorldTriangle(const SimShape& shape, uint32_t face, btVector3 (&corners)[3]) {
  const SimTriangleMesh* mesh = shape.triangleMesh_;
  if (mesh == nullptr || face >= mesh->GetTriangleCount()) return false;
  const btTransform pose = ToBullet(shape.GetGlobalPose());
  for (int k = 0; k < 3; ++k)
    corners[k] = pose * ToBullet(mesh->points_[static_cast<size_t>(mesh->indices_[face * 3 + k])]);
  return true;
}

}  // namespace orrery
