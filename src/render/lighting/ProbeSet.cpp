/*
 * Finds the cell of a baked probe set that holds a point and blends the coefficients of that
 * cell's probes there. Interpolate walks the cells: CellWeights gives the point's weights in one
 * cell, and a negative weight picks the link to follow next. Loading, Assign and SetCoefficients
 * reset checked_, and IsUsable then runs FindFault and keeps the verdict. CellWeights reads that
 * verdict but cannot renew it, so IsUsable has to run first. InitClass registers callbacks that
 * resolve the level's set afresh on each call.
 */
#include "render/lighting/ProbeSet.h"

#include <cmath>
#include <cstring>
#include <string>

#include "core/archive/NamedFieldReader.h"
#include "core/log/Log.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ObjectRef.h"
#include "core/text/FormatString.h"
#include "render/RendererBase.h"
#include "render/lighting/ForwardLightSet.h"
#include "render/lighting/LevelLightmaps.h"

namespace orrery {

namespace {

// Allocation label of the set's arrays.
constexpr AllocationLabel kLabelProbeArrays = 44;
// |a| below this makes the push-out equation linear.

InstanceId gLevelProbeSet = 0;

bool Finite(float v) { return std::isfinite(v); }

template <class T>
bool AllFinite(const GrowableArray<T>& array) {
  // The size test cannot tell floats from integers, so T must hold nothing but floats. ProbeCell
  // also has integers, so FindFault checks its rows separately.
  static_assert(sizeof(T) % sizeof(float) == 0);
  const float* words = reinterpret_cast<const float*>(array.Data());
  const size_t count = static_cast<size_t>(array.Size()) * (sizeof(T) / sizeof(float));
  for (size_t i = 0; i < count; ++i) {
    if (!Finite(words[i])) return false;
  }
  return true;
}

template <class T>
void CopyArray(GrowableArray<T>& to, const GrowableArray<T>& from) {
  // The target is emptied before the source is read, so the two must be different arrays.
  to.Clear();
  if (!to.Reserve(from.Size())) return;
  for (const T& element : from) to.PushBack(element);
}

float Row(const float row[4], const Vector3& p) { return row[0] * p.x + row[1] * p.y + row[2] * p.z + row[3]; }

// Barycentric weights of p in the triangle (a, b, c), in the coordinate
// plane most nearly perpendicular to the triangle's normal. False for a
// triangle without area.
bool TriangleWeights(const Vector3& a, const Vector3& b, const Vector3& c, const Vector3& p, float& w0, float& w1) {
  const Vector3 n = Cross(b - a, c - a);
  const float nx = std::fabs(n.x);
  const float ny = std::fabs(n.y);
  const float nz = std::fabs(n.z);
  // The two axes kept: drop the normal's largest component.
  int32_t u = 1;
  int32_t v = 2;
  // Dropping the largest component keeps the flattened triangle from collapsing. A triangle in the
  // plane z = 0 has the normal (0, 0, k), so x and y are kept.
  if (ny >= nx && ny >= nz) {
    u = 2;
    v = 0;
  } else if (nz >= nx && nz >= ny) {
    u = 0;
    v = 1;
  }
  auto at = [](const Vector3& q, int32_t axis) { return axis == 0 ? q.x : (axis == 1 ? q.y : q.z); };
  const float ax = at(a, u), ay = at(a, v);
  const float bx = at(b, u) - ax, by = at(b, v) - ay;
  const float cx = at(c, u) - ax, cy = at(c, v) - ay;
  const float px = at(p, u) - ax, py = at(p, v) - ay;
  // det is twice the signed area of the flattened triangle, and Cramer's rule gives the weights.
  // With a = (0, 0), b = (1, 0), c = (0, 1) and p = (0.25, 0.5), det is 1, s 0.25, t 0.5 and w0
  // 0.25.
  const float det = bx * cy - by * cx;
  if (det == 0.0f || !Finite(det)) return false;
  // p - a = w1 (b - a) + w2 (c - a); w0 = 1 - w1 - w2.
  const float s = (px * cy - py * cx) / det;
  const float t = (bx * py - by * px) / det;
  w0 = 1.0f - s - t;
  w1 = s;
  return true;
}

}  // namespace

ORRERY_IMPLEMENT_TRANSFER(ProbeSet)

void ProbeSet::RegisterClass() { RegisterConcreteClass<ProbeSet>(); }

ProbeSet::ProbeSet(AllocationLabel label, ObjectCreationMode mode)
    : NamedAssetBase(label, mode),
      positions_(kLabelProbeArrays),
      coefficients_(kLabelProbeArrays),
      cells_(kLabelProbeArrays),
      hullRays_(kLabelProbeArrays) {}

void ProbeSet::InitClass() {
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kProbeCellsFormerName, kProbeCellsFieldName);
  NamedFieldReader::RegisterFieldNameAlias(GetTypeNameStatic(), kProbeHullRaysFormerName, kProbeHullRaysFieldName);
  // The per-object lighting reads the level's probes through these.
  LightProbeServices services;
  services.hasProbes = [] {
    ProbeSet* set = GetLevelProbeSet();
    return set != nullptr && set->GetCellCount() > 0 && set->IsUsable();
  };
  services.interpolate = [](const Vector3& position, ComponentBase* renderer, float out[kShCoefficientCount]) {
    ProbeSet* set = GetLevelProbeSet();
    if (set == nullptr) return false;
    // Out of range on purpose: Interpolate then starts at the renderer's remembered cell.
    int32_t cell = -1;
    float weights[4];
    RendererBase* asRenderer =
        renderer != nullptr && IsClassDerivedFrom(renderer->GetClassId(), RendererBase::kClassId)
            ? static_cast<RendererBase*>(renderer)
            : nullptr;
    set->Interpolate(position, asRenderer, out, cell, weights);
    return cell >= 0;
  };
  SetLightProbeServices(services);
}

void ProbeSet::AfterLoad(int32_t mode) {
  NamedAssetBase::AfterLoad(mode);
  // Checking right away reports bad content at load time, not at the first lookup.
  checked_ = 0;
  (void)IsUsable();
}

void ProbeSet::Assign(const GrowableArray<ProbePosition>& positions,
                      const GrowableArray<ProbeCoefficients>& coefficients, const GrowableArray<ProbeCell>& cells,
                      const GrowableArray<ProbePosition>& hullRays) {
  CopyArray(positions_, positions);
  CopyArray(coefficients_, coefficients);
  CopyArray(cells_, cells);
  CopyArray(hullRays_, hullRays);
  checked_ = 0;
}

const char* ProbeSet::FindFault() const {
  const uint32_t probes = positions_.Size();
  // Corner indices are tested against the probe count alone, yet Interpolate also reads
  // coefficients_ with them, so the two sizes must agree.
  if (coefficients_.Size() != probes) return "the coefficient records do not match the probe count";
  if (!AllFinite(positions_)) return "a probe position is not a finite number";
  if (!AllFinite(coefficients_)) return "a coefficient is not a finite number";
  if (!AllFinite(hullRays_)) return "a hull ray is not a finite number";
  const int32_t cellCount = static_cast<int32_t>(cells_.Size());
  for (const ProbeCell& cell : cells_) {
    // An open cell's corners[3] is a marker, not an index. With 10 probes and 6 hull rays, a
    // tetrahedron may use probes 0 to 9, an open cell only 0 to 5.
    const int32_t corners = cell.IsOpen() ? 3 : 4;
    for (int32_t k = 0; k < corners; ++k) {
      if (cell.corners[k] < 0 || static_cast<uint32_t>(cell.corners[k]) >= probes) {
        return "a cell names a probe that the set does not have";
      }
      // Open cells push their corners out along the hull rays.
      if (cell.IsOpen() && static_cast<uint32_t>(cell.corners[k]) >= hullRays_.Size()) {
        return "an open cell's corner has no hull ray";
      }
    }
    for (int32_t j = 0; j < 4; ++j) {
      // -1 means no cell across that face. Links that run in a circle pass this range test; the
      // step limit in Interpolate ends such a walk.
      if (cell.neighbours[j] < -1 || cell.neighbours[j] >= cellCount) {
        return "a cell names a neighbour that the set does not have";
      }
    }
    for (int32_t r = 0; r < 3; ++r) {
      for (int32_t c = 0; c < 4; ++c) {
        if (!Finite(cell.rows[r][c])) return "a cell's matrix holds a number that is not finite";
      }
    }
  }
  return "";
}

bool ProbeSet::IsUsable() {
  if (checked_ == 0) {
    const char* fault = FindFault();
    checked_ = fault[0] == '\0' ? 1 : 2;
    if (checked_ == 2) {
      ReportErrorString(FormatString(kProbeSetRefusedText, GetName(), fault), 0, __FILE__, __LINE__, kReportError,
                        GetInstanceId());
    }
  }
  return checked_ == 1;
}

bool ProbeSet::SetCoefficients(const float* values, int32_t count) {
  const int32_t probes = GetProbeCount();
  // count is in floats, not records: 10 probes need exactly 270.
  if (values == nullptr || count != probes * kProbeCoefficientCount) {
    ReportErrorString(FormatString(kProbeCoefficientCountText, count / kProbeCoefficientCount, probes), 0, __FILE__,
                      __LINE__, kReportError, GetInstanceId());
    return false;
  }
  coefficients_.Clear();
  if (!coefficients_.Reserve(static_cast<uint32_t>(probes))) return false;
  for (int32_t i = 0; i < probes; ++i) {
    ProbeCoefficients record;
    std::memcpy(record.values, values + static_cast<size_t>(i) * kProbeCoefficientCount, sizeof(record.values));
    coefficients_.PushBack(record);
  }
  // The new numbers may include one that is not finite, so the old verdict no longer counts.
  checked_ = 0;
  return true;
}

void ProbeSet::CellWeights(int32_t index, const Vector3& p, float weights[4]) const {
  // Only a set that passed its checks has corners and rays to read.
  if (checked_ != 1 || index < 0 || index >= GetCellCount()) {
    weights[0] = weights[1] = weights[2] = weights[3] = 0.0f;
    return;
  }
  const ProbeCell& cell = cells_[static_cast<uint32_t>(index)];
  if (!cell.IsOpen()) {
    // At corner 3 itself d is zero and the weights are (0, 0, 0, 1). The last weight is the
    // remainder, so the four sum to 1.
    const Vector3 d = p - positions_[static_cast<uint32_t>(cell.corners[3])].Get();
    weights[0] = cell.rows[0][0] * d.x + cell.rows[0][1] * d.y + cell.rows[0][2] * d.z;
    weights[1] = cell.rows[1][0] * d.x + cell.rows[1][1] * d.y + cell.rows[1][2] * d.z;
    weights[2] = cell.rows[2][0] * d.x + cell.rows[2][1] * d.y + cell.rows[2][2] * d.z;
    weights[3] = 1.0f - weights[0] - weights[1] - weights[2];
    return;
  }
  const Vector3 p0 = positions_[static_cast<uint32_t>(cell.corners[0])].Get();
  const Vector3 p1 = positions_[static_cast<uint32_t>(cell.corners[1])].Get();
  const Vector3 p2 = positions_[static_cast<uint32_t>(cell.corners[2])].Get();
  // The corners' winding decides which side is outside. With p0 = (0, 0, 0), p1 = (1, 0, 0) and p2
  // = (0, 1, 0), n is (0, 0, -1): a point at z = -2 has side 2 and is outside, one at z = 2 is
  // behind the face.
  const Vector3 n = Cross(p2 - p0, p1 - p0);
  const float side = Dot(p - p0, n);
  if (side < 0.0f) {
    weights[0] = weights[1] = weights[2] = 0.0f;
    // Being the lowest weight, -1 sends the walk through neighbours[3], back across the hull face.
    weights[3] = -1.0f;
    return;
  }
  const float a = Row(cell.rows[0], p);
  const float b = Row(cell.rows[1], p);
  const float c = Row(cell.rows[2], p);
  float t = side;  // kept when the quadratic has no root (baked data always has one)
  if (cell.corners[3] == -1) {
    t = SolveCubicRealRoot(a, b, c);
  } else {
    float t2 = 0.0f;
    (void)SolveQuadraticFirstRoot(a, b, c, t, t2);
  }
  // The three corners move by the same t, each along the ray stored under its probe's index, so
  // that the moved face passes through p. The weights of p in that face become the cell's weights.
  const Vector3 q0 = p0 + hullRays_[static_cast<uint32_t>(cell.corners[0])].Get() * t;
  const Vector3 q1 = p1 + hullRays_[static_cast<uint32_t>(cell.corners[1])].Get() * t;
  const Vector3 q2 = p2 + hullRays_[static_cast<uint32_t>(cell.corners[2])].Get() * t;
  float w0 = 0.0f;
  float w1 = 0.0f;
  if (!TriangleWeights(q0, q1, q2, p, w0, w1)) {
    // A face pushed out to nothing holds no point: go back inside.
    weights[0] = weights[1] = weights[2] = 0.0f;
    weights[3] = -1.0f;
    return;
  }
  weights[0] = w0;
  weights[1] = w1;
  weights[2] = 1.0f - w0 - w1;
  weights[3] = 0.0f;
}

void ProbeSet::Interpolate(const Vector3& position, RendererBase* renderer, float out[kProbeCoefficientCount],
                           int32_t& startCell, float weights[4]) {
  for (int32_t i = 0; i < kProbeCoefficientCount; ++i) out[i] = 0.0f;
  weights[0] = weights[1] = weights[2] = weights[3] = 0.0f;
  const int32_t count = GetCellCount();
  if (count == 0 || !IsUsable()) {
    startCell = -1;
    return;
  }
  if ((startCell < 0 || startCell >= count) && renderer != nullptr) startCell = renderer->GetProbeCell();
  // The remembered cell needs the range test too: in a set of 50 cells, a remembered 70 starts the
  // walk at 0.
  int32_t cell = startCell >= 0 && startCell < count ? startCell : 0;
  bool found = false;
  // A walk that enters no cell twice fits in count steps, so the limit only cuts off walks that go
  // in circles.
  for (int32_t step = 0; step < count; ++step) {
    CellWeights(cell, position, weights);
    if (weights[0] >= 0.0f && weights[1] >= 0.0f && weights[2] >= 0.0f && weights[3] >= 0.0f) {
      found = true;
      break;
    }
    int32_t face = 3;
    // The lowest weight belongs to the corner opposite the face to leave by: (-0.2, 0.5, 0.7, 0)
    // gives face 0. The comparisons are strict, so a tie for the lowest goes to the later face.
    if (weights[0] < weights[1] && weights[0] < weights[2] && weights[0] < weights[3]) {
      face = 0;
    } else if (weights[1] < weights[2] && weights[1] < weights[3]) {
      face = 1;
    } else if (weights[2] < weights[3]) {
      face = 2;
    }
    const int32_t next = cells_[static_cast<uint32_t>(cell)].neighbours[face];
    if (next < 0 || next >= count) break;
    cell = next;
  }
  if (!found) {
    // The renderer's remembered cell is not changed here, so a failed lookup does not lose its
    // last good starting point.
    startCell = -1;
    weights[0] = weights[1] = weights[2] = weights[3] = 0.0f;
    return;
  }
  startCell = cell;
  if (renderer != nullptr) renderer->SetProbeCell(cell);
  const ProbeCell& record = cells_[static_cast<uint32_t>(cell)];
  // An open cell's corners[3] is negative and must not index the coefficients. Weights (0.25,
  // 0.25, 0.5) over values 1, 2 and 4 blend to 2.75.
  const int32_t corners = record.IsOpen() ? 3 : 4;
  for (int32_t k = 0; k < corners; ++k) {
    const float* c = coefficients_[static_cast<uint32_t>(record.corners[k])].values;
    for (int32_t i = 0; i < kProbeCoefficientCount; ++i) out[i] += weights[k] * c[i];
  }
}

void SetLevelProbeSet(InstanceId set) { gLevelProbeSet = set; }

ProbeSet* GetLevelProbeSet() {
  InstanceId id = gLevelProbeSet;
  const LevelLightmapServices& lightmaps = GetLevelLightmapServices();
  // An id given to SetLevelProbeSet wins; setting 0 hands the choice back to the lightmap
  // services.
  if (id == 0 && lightmaps.lightProbes != nullptr) id = lightmaps.lightProbes();
  if (id == 0) return nullptr;
  ObjectRef reference(id);
  return reference.ResolveAs<ProbeSet>();
}

}  // namespace orrery
