/*
 * Turns a stored navigation set image into a live mesh with its own query, and answers path, ray,
 * sampling and edge requests for scripts from that pair. Loading leads through EnsureRuntime,
 * which first clears bad height source references and then rebuilds the mesh and query. Either
 * both exist after a rebuild or neither does, and the requests check for this and return zero,
 * false or empty lists without them. Positions are snapped to a nearby polygon before a search
 * starts, using extents taken from the first tile. The byte order helpers convert images between
 * the two endiannesses without touching the source on failure.
 */
#include "navigation/NavigationMeshDataAsset.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "core/archive/StoredNames.h"
#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ObjectStoreHooks.h"
#include "core/text/FormatString.h"
#include "navigation/NavAreaTableManager.h"
#include "navigation/NavigationMeshManager.h"
#include "navigation/runtime/NavByteOrder.h"

namespace orrery {

using namespace nav;

static_assert(sizeof(Vector3) == 12, "a Vector3 is handed to the queries as three floats");

namespace {

// Relies on x, y and z lying in a row, as do the calls below that pass &v.x of a local as room for
// three output floats.
const float* Vec(const Vector3& v) { return &v.x; }

constexpr float kInfinity = std::numeric_limits<float>::infinity();

float Distance(const Vector3& a, const Vector3& b) {
  const float dx = a.x - b.x;
  const float dy = a.y - b.y;
  const float dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(NavigationMeshDataAsset)

void NavigationMeshDataAsset::RegisterClass() { RegisterConcreteClass<NavigationMeshDataAsset>(); }

NavigationMeshDataAsset::NavigationMeshDataAsset(AllocationLabel label, ObjectCreationMode mode)
    : NamedAssetBase(label, mode) {}

// The manager lets go of the mesh before it is freed, and the query goes before the mesh it was
// initialised with.
NavigationMeshDataAsset::~NavigationMeshDataAsset() {
  if (NavigationMeshManager* manager = GetNavigationMeshManager(); manager != nullptr && mesh_ != nullptr)
    manager->DetachNavMesh(mesh_);
  DestroyNavigationQuery(query_);
  DestroyNavigationMesh(mesh_);
  query_ = nullptr;
  mesh_ = nullptr;
}

void NavigationMeshDataAsset::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  EnsureRuntime();
}

// Does nothing once a rebuild has been attempted and the flag still stands, so repeated calls cost
// nothing and a refused image is not reported again each time.
void NavigationMeshDataAsset::EnsureRuntime() {
  if (runtimeCurrent_) return;
  CheckHeightSources();
  RebuildRuntime();
}

void NavigationMeshDataAsset::CheckHeightSources() {
  const ReferenceSite site{this, kNavHeightSourcesField, nullptr};
  for (NavHeightSource& source : heightSources_) {
    if (source.object.IsNull()) continue;
    ObjectBase* object = source.object.Resolve();
    if (object == nullptr) {
      ReportMissingReference(site, source.object.instanceId);
      // Only the id is cleared; the entry stays, so the number and order of the sources do not
      // change.
      source.object.instanceId = 0;
    } else if (!IsObjectOfClass(object, kHeightSourceClassId)) {
      ReportWrongClassReference(site, object, kHeightSourceClassId);
      source.object.instanceId = 0;
    }
  }
}

void NavigationMeshDataAsset::RebuildRuntime() {
  // Set before any work, so an empty image or a failed build also counts as current.
  runtimeCurrent_ = true;
  NavigationMeshManager* manager = GetNavigationMeshManager();
  if (manager != nullptr && mesh_ != nullptr) manager->DetachNavMesh(mesh_);
  DestroyNavigationQuery(query_);
  DestroyNavigationMesh(mesh_);
  query_ = nullptr;
  mesh_ = nullptr;
  // An image that is empty or still marked as being in file order leaves the asset without a mesh,
  // and no error is reported.
  if (meshData_.empty() || dataInFileOrder_) return;

  const char* problem = nullptr;
  mesh_ = CreateNavigationMesh();
  if (mesh_ == nullptr) {
    problem = "out of memory";
  } else if (StatusFailed(mesh_->InitFromSetImage(meshData_.data(), meshData_.size()))) {
    // The mesh's own reason is preferred, with a general text when it gives none.
    problem = mesh_->GetLastRefusal() != nullptr ? mesh_->GetLastRefusal() : "the set image is refused";
  } else {
    query_ = CreateNavigationQuery();
    if (query_ == nullptr) {
      problem = "out of memory";
    } else if (StatusFailed(query_->Init(mesh_, kAssetQueryNodes))) {
      problem = "its query cannot be made";
    }
  }
  if (problem != nullptr) {
    // The report comes before the teardown because problem may be text obtained from mesh_.
    ReportError(FormatString(kNavMeshCreateFailedText, GetName(), problem).CStr(), 0, __FILE__, __LINE__,
                kReportError, GetInstanceId());
    if (manager != nullptr && mesh_ != nullptr) manager->DetachNavMesh(mesh_);
    // The mesh may have loaded even though its query failed, so both are dropped to keep the pair
    // all or nothing.
    DestroyNavigationQuery(query_);
    DestroyNavigationMesh(mesh_);
    query_ = nullptr;
    mesh_ = nullptr;
    return;
  }
  const NavMeshTile* tile = mesh_->GetTile(0);
  if (tile != nullptr && tile->header != nullptr) {
    // The horizontal reach of the nearest-polygon searches is the first tile's buildValue1 and the
    // vertical reach its buildValue0; without a first tile it is 1 unit each way.
    queryExtents_ = Vector3(tile->header->buildValue1, tile->header->buildValue0, tile->header->buildValue1);
  } else {
    queryExtents_ = Vector3(1.0f, 1.0f, 1.0f);
  }
}

void NavigationMeshDataAsset::ReportSwapFailure() const {
  ReportError(FormatString(kNavMeshSwapFailedText, GetName()).CStr(), 0, __FILE__, __LINE__, kReportError,
              GetInstanceId());
}

// Recognises an image of the opposite endianness by its reversed magic: a magic of 0x11223344
// would read as 0x44332211. Images under 4 bytes are never foreign, and memcpy avoids an unaligned
// read.
bool NavigationMeshDataAsset::ImageIsForeign(const std::vector<uint8_t>& image) {
  if (image.size() < 4) return false;
  uint32_t magic = 0;
  std::memcpy(&magic, image.data(), 4);
  return magic == __builtin_bswap32(kSetMagic);
}

// An empty image converts to an empty one and counts as success. After false, out holds whatever
// the swap left there and is not to be used.
bool ConvertSetImageCopy(const std::vector<uint8_t>& image, std::vector<uint8_t>& out) {
  out = image;
  if (out.empty()) return true;
  return SwapSetImageByteOrder(out.data(), out.size());
}

// Works on a copy and swaps it in only on success, so a refused image keeps its original bytes.
bool ConvertSetImageInPlace(std::vector<uint8_t>& image) {
  std::vector<uint8_t> copy;
  if (!ConvertSetImageCopy(image, copy)) return false;
  image.swap(copy);
  return true;
}

// --- Triangulation ---

void NavigationMeshDataAsset::BuildTriangulation(std::vector<Vector3>& vertices, std::vector<int32_t>& indices) const {
  // Swapping with an empty vector also releases the old storage, which clear() would keep.
  std::vector<Vector3>().swap(vertices);
  std::vector<int32_t>().swap(indices);
  if (mesh_ == nullptr || query_ == nullptr) return;
  std::unordered_map<uint16_t, int32_t> map;
  const int32_t tileCount = mesh_->GetMaxTiles();
  for (int32_t t = 0; t < tileCount; ++t) {
    const NavMeshTile* tile = mesh_->GetTile(t);
    if (tile == nullptr || tile->header == nullptr) continue;
    const NavPolyRef base = mesh_->GetPolyRefBase(tile);
    for (int32_t p = 0; p < tile->header->polyCount; ++p) {
      const NavPolygon& poly = tile->polygons[p];
      // Links have no area, and the fan below needs at least three corners to read.
      if (poly.GetType() != kPolyTypeGround || poly.vertCount < 3) continue;
      // Cleared per polygon because the height is asked of that polygon: neighbours each get their
      // own copy of a shared corner, possibly at different heights.
      map.clear();
      int32_t outIndex[kMaxPolyVerts];
      for (int j = 0; j < poly.vertCount; ++j) {
        const uint16_t v = poly.verts[j];
        auto found = map.find(v);
        if (found != map.end()) {
          outIndex[j] = found->second;
          continue;
        }
        const float* src = &tile->vertices[static_cast<size_t>(v) * 3];
        // The vertex's own height stands if the query writes none, since its status is not
        // checked.
        float h = src[1];
        query_->GetPolyHeight(base | static_cast<NavPolyRef>(p), src, &h);
        outIndex[j] = static_cast<int32_t>(vertices.size());
        map.emplace(v, outIndex[j]);
        vertices.emplace_back(src[0], h, src[2]);
      }
      // Splits the polygon into a fan around its first corner: corners 0 to 4 give (0,1,2),
      // (0,2,3) and (0,3,4), so n corners make n - 2 triangles.
      const int32_t first = outIndex[0];
      int32_t prev = outIndex[1];
      for (int j = 2; j < poly.vertCount; ++j) {
        const int32_t cur = outIndex[j];
        indices.push_back(first);
        indices.push_back(prev);
        indices.push_back(cur);
        prev = cur;
      }
    }
  }
}

// --- Queries for scripts ---

int32_t NavigationMeshDataAsset::CalculatePath(const Vector3& start, const Vector3& end, const NavQueryFilter& filter,
                                               NavPath& path) const {
  // Every return before the search leaves path as the caller passed it.
  if (query_ == nullptr || mesh_ == nullptr) return 0;
  NavPolyRef endRef = 0;
  Vector3 endPos = Vector3::Zero();
  query_->FindNearestPoly(Vec(end), Vec(queryExtents_), &filter, &endRef, &endPos.x);
  if (endRef == 0) return 0;
  NavPolyRef startRef = 0;
  Vector3 startPos = Vector3::Zero();
  query_->FindNearestPoly(Vec(start), Vec(queryExtents_), &filter, &startRef, &startPos.x);
  if (startRef == 0) return 0;
  // Snapping used the caller's filter as it came; the search replaces its area costs with those of
  // the area table, or 1 without a table. The copy stays in scope for all three search steps.
  NavQueryFilter costed = filter;
  const NavAreaTableManager* areas = GetNavAreaTable();
  for (int i = 0; i < kAreaCount; ++i) costed.areaCost[i] = areas != nullptr ? areas->GetAreaCost(i) : 1.0f;

  int count = 0;
  NavStatus status = query_->InitSlicedFindPath(startRef, endRef, Vec(startPos), Vec(endPos), &costed);
  // One update with the whole iteration budget runs the sliced search within this call; each step
  // is skipped once an earlier one has failed.
  if (!StatusFailed(status)) status = query_->UpdateSlicedFindPath(kScriptPathIterations, nullptr);
  if (!StatusFailed(status)) status = query_->FinalizeSlicedFindPath(path.polygons, &count, kScriptPathPolygons);
  path.start = startPos;
  path.end = endPos;
  path.meshChangeCounter = mesh_->GetChangeCounter();
  path.count = StatusFailed(status) ? 0 : count;
  if (StatusFailed(status)) {
    path.status = 2;
    return 0;
  }
  // 0 means the path reaches the end polygon, 1 that it stops at another one, and 2 above that the
  // search failed. Polygons A, B with an end polygon C give 1.
  path.status = count > 0 && path.polygons[count - 1] != endRef ? 1 : 0;
  return count;
}

// True means the ray was stopped. False covers both a free ray, where hit is filled with the end
// point, and a start without a polygon, where hit is left alone.
bool NavigationMeshDataAsset::Raycast(const Vector3& start, const Vector3& end, NavHit& hit,
                                      const NavQueryFilter& filter) const {
  if (query_ == nullptr) return false;
  NavPolyRef ref = 0;
  Vector3 nearest = Vector3::Zero();
  const NavStatus found = query_->FindNearestPoly(Vec(start), Vec(queryExtents_), &filter, &ref, &nearest.x);
  if (!StatusIsPlainSuccess(found) || ref == 0) return false;
  float t = 0.0f;
  Vector3 normal = Vector3::Zero();
  uint32_t flags = 0;
  float cost = 0.0f;
  query_->RaycastWithCost(ref, Vec(nearest), Vec(end), &filter, &t, &normal.x, &flags, &cost);
  if (t < 1.0f) {
    // The point lies on the straight line from the snapped start, its height included: from x 0 to
    // x 10 with t 0.3 gives x 3. The distance is measured from the caller's start instead.
    const Vector3 point(nearest.x + (end.x - nearest.x) * t, nearest.y + (end.y - nearest.y) * t,
                        nearest.z + (end.z - nearest.z) * t);
    hit = NavHit{point, normal, Distance(point, start), static_cast<int32_t>(flags), 1};
    return true;
  }
  hit = NavHit{end, normal, Distance(end, start), 0, 0};
  return false;
}

bool NavigationMeshDataAsset::SamplePosition(const Vector3& position, NavHit& hit, const NavQueryFilter& filter,
                                             float maxDistance) const {
  if (query_ == nullptr) return false;
  NavPolyRef ref = 0;
  Vector3 nearest = Vector3::Zero();
  const Vector3 extents(maxDistance, maxDistance, maxDistance);
  query_->FindNearestPoly(Vec(position), Vec(extents), &filter, &ref, &nearest.x);
  // The search box reaches further at its corners than maxDistance: a point 0.9 away in both x and
  // z is inside a box of 1 but about 1.27 away, so it is refused.
  const float d = Distance(nearest, position);
  if (ref != 0 && d <= maxDistance) {
    hit = NavHit{nearest, Vector3::Zero(), d, static_cast<int32_t>(query_->GetPolyFlags(ref)), 1};
    return true;
  }
  hit = NavHit{Vector3(kInfinity, kInfinity, kInfinity), Vector3::Zero(), kInfinity, 0, 0};
  return false;
}

bool NavigationMeshDataAsset::FindClosestEdge(const Vector3& position, NavHit& hit,
                                              const NavQueryFilter& filter) const {
  if (query_ == nullptr) return false;
  NavPolyRef ref = 0;
  Vector3 nearest = Vector3::Zero();
  const NavStatus found = query_->FindNearestPoly(Vec(position), Vec(queryExtents_), &filter, &ref, &nearest.x);
  if (!StatusIsPlainSuccess(found) || ref == 0) return false;
  hit.distance = kInfinity;
  uint32_t flags = 0;
  const NavStatus status = query_->FindClosestEdge(ref, Vec(nearest), &filter, &hit.position.x, &hit.normal.x, &flags);
  hit.mask = static_cast<int32_t>(flags);
  // Measured from the caller's position, not from the snapped point the search started at.
  hit.distance = Distance(hit.position, position);
  hit.hit = StatusIsPlainSuccess(status) ? 1 : 0;
  return hit.hit != 0;
}

int32_t NavigationMeshDataAsset::GetPathCorners(const NavPath& path, Vector3* corners, int32_t maxCorners) const {
  if (query_ == nullptr || corners == nullptr || maxCorners <= 0) return 0;
  // Keeps the count within the path's polygon array whatever the caller's path holds: -3 becomes 0
  // and 300 becomes 256.
  const int count = path.count < 0 ? 0 : (path.count > kScriptPathPolygons ? kScriptPathPolygons : path.count);
  int found = 0;
  // The corners are written straight into the caller's array as packed floats, which the size
  // assertion at the top makes possible.
  const NavStatus status = query_->FindStraightPath(Vec(path.start), Vec(path.end), path.polygons, count,
                                                    &corners[0].x, nullptr, nullptr, &found, maxCorners);
  return StatusIsPlainSuccess(status) ? found : 0;
}

const char* NavigationMeshDataRefTypeName() {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid.
  static const std::string name = std::string(kReferenceTypePrefix) + NavigationMeshDataAsset::GetClassNameStatic() +
                                  std::string(kReferenceTypeSuffix);
  return name.c_str();
}

}  // namespace orrery
