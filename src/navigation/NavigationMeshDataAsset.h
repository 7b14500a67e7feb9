// NavigationMeshDataAsset (class 194): a level's baked navigation data, the
// set image of every navigation tile plus the terrain objects whose surface
// gives better heights than the detail mesh. Loading it builds its own mesh
// and query (RebuildRuntime); the level settings hand the mesh to the
// navigation manager, which builds the crowd over it.
//
// The set image is kept in this machine's byte order. A byte-swapped file
// stores it in the file's order: the swapped reader converts it, the writer
// with the swap flag writes a converted copy, and the named reader converts
// an image whose magic reads the other way round, so that a dump of either
// byte order builds the same file again.
//
// Also the queries scripts run on the level's mesh (path, surface ray,
// nearest point, nearest wall, path corners), with this asset's query and
// extents. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/archive/ArchiveFlags.h"
#include "core/archive/StoredMathRecordViews.h"
#include "core/math/Vector3.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "navigation/NavigationConstants.h"
#include "navigation/NavigationNames.h"
#include "navigation/runtime/NavigationMesh.h"
#include "navigation/runtime/NavigationQuery.h"

namespace orrery {

// A terrain whose surface gives heights: where it stands and its object.
struct NavHeightSource {
  static constexpr const char* kStoredTypeName = kNavHeightSourceTypeName;
  static constexpr uint32_t kMinimumStoredBytes = 20;

  Vector3 position = Vector3::Zero();
  ObjectRef object;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    StoredVector3Record view{&position};
    transfer.Transfer(view, kNavHeightSourcePositionField);
    transfer.Transfer(object, kNavHeightSourceTerrainField);
  }
};

// A path for scripts: polygons from a start to an end point, with the
// mesh's change counter of when it was planned.
struct NavPath {
  uint32_t meshChangeCounter = 0;
  int32_t status = 2;  // 0 complete, 1 partial, 2 invalid
  nav::NavPolyRef polygons[nav::kScriptPathPolygons] = {};
  int32_t count = 0;
  Vector3 start = Vector3::Zero();
  Vector3 end = Vector3::Zero();
};

// What a query found.
struct NavHit {
  Vector3 position = Vector3::Zero();
  Vector3 normal = Vector3::Zero();
  float distance = 0.0f;
  int32_t mask = 0;
  int32_t hit = 0;
};

class NavigationMeshDataAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(NavigationMeshDataAsset, NamedAssetBase, 194)
  ORRERY_DECLARE_TRANSFER(NavigationMeshDataAsset)
 public:
  NavigationMeshDataAsset(AllocationLabel label, ObjectCreationMode mode);
  // The manager lets go of the mesh before it goes.
  ~NavigationMeshDataAsset() override;

  // Checks the height sources (a missing object or one that is no terrain
  // data is reported with the file, the asset and the field, and dropped),
  // then builds the runtime unless it is already built from the data read.
  void AfterLoad(int32_t mode) override;
  void CheckHeightSources();
  // The level settings wake before the assets of their level (managers come
  // first in a load): they build the runtime of the asset they name here,
  // and the asset's own wake then finds it built.
  void EnsureRuntime();

  // Drops the mesh and query (the manager detaches the mesh first) and
  // builds them again from the set image; an image the mesh refuses is
  // reported once, naming the asset and what was wrong, and leaves none,
  // as does an image kept in the file's byte order (its failed conversion
  // was the one report).
  void RebuildRuntime();

  const std::vector<uint8_t>& GetMeshData() const { return meshData_; }
  // Stores the image (native byte order) without rebuilding.
  void SetMeshData(std::vector<uint8_t> data) {
    meshData_ = std::move(data);
    runtimeCurrent_ = false;
    dataInFileOrder_ = false;
  }
  const std::vector<NavHeightSource>& GetHeightSources() const { return heightSources_; }
  std::vector<NavHeightSource>& MutableHeightSources() { return heightSources_; }
  nav::NavigationMesh* GetNavigationMesh() const { return mesh_; }
  nav::NavigationQuery* GetNavigationQuery() const { return query_; }
  const Vector3& GetQueryExtents() const { return queryExtents_; }

  // One triangle fan per polygon of at least three vertices, every polygon
  // with its own vertex copies, heights from the mesh's polygon heights;
  // off-mesh link polygons are left out.
  void BuildTriangulation(std::vector<Vector3>& vertices, std::vector<int32_t>& indices) const;

  // The queries for scripts. Each returns false (0) and leaves its outputs
  // alone without a query.
  int32_t CalculatePath(const Vector3& start, const Vector3& end, const nav::NavQueryFilter& filter,
                        NavPath& path) const;
  bool Raycast(const Vector3& start, const Vector3& end, NavHit& hit, const nav::NavQueryFilter& filter) const;
  bool SamplePosition(const Vector3& position, NavHit& hit, const nav::NavQueryFilter& filter,
                      float maxDistance) const;
  bool FindClosestEdge(const Vector3& position, NavHit& hit, const nav::NavQueryFilter& filter) const;
  int32_t GetPathCorners(const NavPath& path, Vector3* corners, int32_t maxCorners) const;

 private:
  template <class TransferFunction>
  void TransferMeshData(TransferFunction& transfer);
  // Reports a failed conversion of the stored image once.
  void ReportSwapFailure() const;
  // True when the image's magic reads in the other byte order.
  static bool ImageIsForeign(const std::vector<uint8_t>& image);

  Vector3 queryExtents_ = Vector3::Zero();
  std::vector<uint8_t> meshData_;
  std::vector<NavHeightSource> heightSources_;
  nav::NavigationMesh* mesh_ = nullptr;
  nav::NavigationQuery* query_ = nullptr;
  // The runtime was built from the data as it is now.
  bool runtimeCurrent_ = false;
  // The stored image could not be converted to this machine's byte order
  // and is kept as read: that was reported, and no mesh is made of it.
  bool dataInFileOrder_ = false;
};

// The image in the other byte order in `out`; false when it cannot be
// converted.
bool ConvertSetImageCopy(const std::vector<uint8_t>& image, std::vector<uint8_t>& out);
// Converts the image to the other byte order; on failure the image stays
// exactly as it was and false is returned.
bool ConvertSetImageInPlace(std::vector<uint8_t>& image);

template <class TransferFunction>
void NavigationMeshDataAsset::TransferMeshData(TransferFunction& transfer) {
  if constexpr (TransferFunction::kIsWriting) {
    if ((transfer.GetFlags() & kArchiveSwapped) != 0 && !meshData_.empty()) {
      // A byte-swapped file stores the image in its own order.
      std::vector<uint8_t> copy;
      if (!ConvertSetImageCopy(meshData_, copy)) {
        ReportSwapFailure();
        copy = meshData_;
      }
      transfer.Transfer(copy, kNavSetImageField);
      return;
    }
    transfer.Transfer(meshData_, kNavSetImageField);
  } else {
    transfer.Transfer(meshData_, kNavSetImageField);
    if constexpr (TransferFunction::kIsReading) {
      runtimeCurrent_ = false;
      dataInFileOrder_ = false;
    }
    if constexpr (TransferFunction::kIsSwapped) {
      if (!meshData_.empty() && !ConvertSetImageInPlace(meshData_)) {
        ReportSwapFailure();
        dataInFileOrder_ = true;
      }
    } else if constexpr (TransferFunction::kIsNamedReading) {
      // A dump of a byte-swapped file shows the image as stored.
      if (ImageIsForeign(meshData_) && !ConvertSetImageInPlace(meshData_)) {
        ReportSwapFailure();
        dataInFileOrder_ = true;
      }
    }
  }
}

template <class TransferFunction>
void NavigationMeshDataAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  TransferMeshData(transfer);
  transfer.Align();
  transfer.Transfer(heightSources_, kNavHeightSourcesField);
}

// The type name of a stored reference to a navigation data asset.
const char* NavigationMeshDataRefTypeName();

}  // namespace orrery
