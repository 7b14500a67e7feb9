// ProbeSet (class 197): a level's baked light probes. A cloud of probe
// positions, nine spherical-harmonic coefficients per colour channel at
// each, and a decomposition of space into cells over those positions:
// tetrahedra inside the hull, and open cells that push each outer face of
// the hull out to infinity. A lookup walks from a remembered cell to the one
// holding the position and blends the coefficients of its three or four
// probes with barycentric weights.
//
// The set comes from content: probe indices, neighbour links, array counts
// and every number are checked once before the set is first used; a set
// that fails is refused with one error naming it, and lookups in it give
// zero (objects take the ambient light only).
//
// Main thread only.
#pragma once

#include <cstdint>

#include "core/archive/ArchiveFlags.h"
#include "core/math/PolynomialRoots.h"
#include "core/math/Vector3.h"
#include "core/memory/GrowableArray.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectTransfer.h"
#include "render/RenderNames.h"

namespace orrery {

class RendererBase;

inline constexpr int32_t kProbeCoefficientCount = 27;

struct ProbePosition {
  static constexpr const char* kStoredTypeName = kProbePositionTypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 12;
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;

  Vector3 Get() const { return Vector3(x, y, z); }
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.AddCurrentMetaFlags(kMetaVectorRecord);
    transfer.Transfer(x, "x");
    transfer.Transfer(y, "y");
    transfer.Transfer(z, "z");
  }
};

// Nine coefficients as (r, g, b) triples: c0.r, c0.g, c0.b, ..., c8.b.
struct ProbeCoefficients {
  static constexpr const char* kStoredTypeName = kProbeCoefficientsTypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 4 * kProbeCoefficientCount;
  float values[kProbeCoefficientCount] = {};

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    for (int32_t i = 0; i < kProbeCoefficientCount; ++i) transfer.Transfer(values[i], kProbeCoefficientNames[i]);
  }
};

// One cell. corners[3] < 0: an open cell over the hull triangle
// corners[0..2]; -1 selects the cubic solve for its push-out distance, any
// other negative value the quadratic. neighbours[j]: the cell across the
// face opposite corner j. rows: an inner cell maps p - position[corners[3]]
// to (w0, w1, w2), w_j = rows[j] . (dx, dy, dz); an open cell's three
// affine rows give the coefficients a, b, c of its push-out equation at p.
struct ProbeCell {
  static constexpr const char* kStoredTypeName = kProbeCellTypeName;
  static constexpr bool kStoredAsWordBlock = true;
  static constexpr uint32_t kMinimumStoredBytes = 80;
  int32_t corners[4] = {};
  int32_t neighbours[4] = {-1, -1, -1, -1};
  float rows[3][4] = {};

  bool IsOpen() const { return corners[3] < 0; }
  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    for (int32_t i = 0; i < 4; ++i) transfer.Transfer(corners[i], kProbeCornerNames[i]);
    for (int32_t i = 0; i < 4; ++i) transfer.Transfer(neighbours[i], kProbeNeighbourNames[i]);
    for (int32_t r = 0; r < 3; ++r) {
      for (int32_t c = 0; c < 4; ++c) transfer.Transfer(rows[r][c], kProbeMatrixNames[r * 4 + c]);
    }
  }
};
static_assert(sizeof(ProbeCell) == 80, "a cell is stored as twenty words");

class ProbeSet : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(ProbeSet, NamedAssetBase, 197)
  ORRERY_DECLARE_TRANSFER(ProbeSet)
 public:
  ProbeSet(AllocationLabel label, ObjectCreationMode mode);
  ~ProbeSet() override = default;

  static void InitClass();
  void AfterLoad(int32_t mode) override;

  // Blends the coefficients at `position` into out (27 floats, zero when no
  // cell holds the position or the set is refused). `startCell` is where
  // the walk starts (out of range: the renderer's remembered cell, else 0)
  // and receives the cell found (-1: none); weights receives its four
  // barycentric weights. A renderer, when given, remembers the cell found.
  void Interpolate(const Vector3& position, RendererBase* renderer, float out[kProbeCoefficientCount],
                   int32_t& startCell, float weights[4]);
  // Replaces the coefficients: count must be probe count x 27; otherwise an
  // error is reported and nothing changes. False when refused.
  bool SetCoefficients(const float* values, int32_t count);

  // Whether the set passed its checks (checked on first use; a refused set
  // is reported once).
  bool IsUsable();
  int32_t GetProbeCount() const { return static_cast<int32_t>(positions_.Size()); }
  int32_t GetCellCount() const { return static_cast<int32_t>(cells_.Size()); }

  // Building a set in code (tools and tests); the set is checked again on
  // its next use.
  void Assign(const GrowableArray<ProbePosition>& positions, const GrowableArray<ProbeCoefficients>& coefficients,
              const GrowableArray<ProbeCell>& cells, const GrowableArray<ProbePosition>& hullRays);
  const GrowableArray<ProbeCoefficients>& GetCoefficients() const { return coefficients_; }
  const GrowableArray<ProbePosition>& GetPositions() const { return positions_; }

  // The weights of one cell at p (w3 = 0 for an open cell; (0, 0, 0, -1)
  // behind an open cell's hull face); zero for a cell the set does not
  // have or a set not (yet) found sound.
  void CellWeights(int32_t cell, const Vector3& p, float weights[4]) const;

 private:
  // Empty text: the set is sound; otherwise what is wrong.
  const char* FindFault() const;

  GrowableArray<ProbePosition> positions_;
  GrowableArray<ProbeCoefficients> coefficients_;
  GrowableArray<ProbeCell> cells_;
  GrowableArray<ProbePosition> hullRays_;
  // 0 not checked yet, 1 sound, 2 refused.
  uint8_t checked_ = 0;
};

// The level's probe set: the one named here when a caller (a test) names
// one, else the one the level's lightmap-set manager names
// (LevelLightmapServices). Null: none.
void SetLevelProbeSet(InstanceId set);
ProbeSet* GetLevelProbeSet();

template <class TransferFunction>
void ProbeSet::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(positions_, kProbePositionsFieldName, kMetaPlain);
  transfer.Transfer(coefficients_, kProbeCoefficientsFieldName);
  transfer.Transfer(cells_, kProbeCellsFieldName, kMetaPlain);
  transfer.Transfer(hullRays_, kProbeHullRaysFieldName, kMetaPlain);
  if constexpr (TransferFunction::kIsReading) checked_ = 0;
}

}  // namespace orrery
