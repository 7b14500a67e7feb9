// Converting the strips of an old stored mesh grows in step with its
// sub-meshes (it once moved every later sub-mesh per strip).
#include <gtest/gtest.h>

#include "MeshTestSupport.h"
#include "content/ContentToolStartup.h"
#include "core/LinearGrowth.h"
#include "core/objects/ProduceObject.h"
#include "mesh/MeshAsset.h"

namespace orrery::mesh_linear_work_tests {
namespace {

TEST(MeshLinearWork, StripsOfManySubMeshesBecomeTrianglesInLinearTime) {
  EnsureContentObjectModel();
  MeshAsset* mesh = ProduceObjectOfClass<MeshAsset>();
  const Vector3 positions[6] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, {0, 2, 0}, {1, 2, 0}};
  const uint16_t strip[6] = {0, 1, 2, 3, 4, 5};
  // The conversion works in place, so each measured size needs its strips set again; otherwise a
  // later run would find triangles and have nothing to do.
  auto prepare = [&](int64_t n) {
    mesh->SetVertices(positions, 6);
    mesh->SetSubMeshCount(static_cast<uint32_t>(n));
    for (int64_t s = 0; s < n; ++s)
      mesh->SetIndices(strip, 6, static_cast<uint32_t>(s), kMeshTriangleStrip, MeshAsset::kIndices16Bit);
  };
  auto run = [&](int64_t) { mesh->StripsToTriangles(); };
  const double ratio = testing::GrowthRatio(2000, prepare, run);
  // A strip of six gives 6 - 2 = 4 triangles, or 12 indices. The mesh still holds the result for
  // the larger size, 2000 times the growth factor.
  EXPECT_EQ(mesh->GetIndexCount(), static_cast<uint32_t>(testing::kGrowthFactor) * 2000u * 12u) << "four triangles of three indices per sub-mesh";
  // Work that moved the later sub-meshes for each strip would grow with about the square of the
  // factor, well past a linear bound.
  EXPECT_LT(ratio, testing::kLinearGrowthBound) << testing::kGrowthFactor << "x the sub-meshes took " << ratio << "x the time";
  DestroyObjectAndFree(mesh);
}

}  // namespace
}  // namespace orrery::mesh_linear_work_tests
