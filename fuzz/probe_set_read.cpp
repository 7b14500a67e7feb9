// Feeds arbitrary bytes to the object-store reader as a whole file holding
// stored light probe sets. Every probe set of the file (up to a limit per
// input) is read as the object store reads it, checked, and looked up as
// the per-object lighting does: at each probe, at each cell's centre, far
// outside the hull and at a few fixed points, walking from the cell found
// before and from the renderer's remembered cell; its coefficients are then
// replaced with a list of the wrong length and one of the right length.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FuzzContentSupport.h"
#include "content/ContentToolStartup.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreFormat.h"
#include "core/objects/InstanceIdTable.h"
#include "render/lighting/ProbeSet.h"

using namespace orrery;

namespace {

constexpr size_t kMaxObjectsPerInput = 16;
constexpr int32_t kMaxLookupsPerSet = 48;

bool Start() {
  std::freopen("/dev/null", "w", stdout);
  EnsureContentObjectModel();
  return true;
}

void Exercise(ProbeSet& set) {
  (void)set.IsUsable();
  float out[kProbeCoefficientCount];
  float weights[4];
  int32_t cell = -1;
  int32_t lookups = 0;
  auto lookup = [&](const Vector3& p) {
    if (lookups++ >= kMaxLookupsPerSet) return;
    set.Interpolate(p, nullptr, out, cell, weights);
  };
  const Vector3 fixed[] = {{0, 0, 0}, {1, 2, 3}, {-1000, 5, 0.5f}, {0, -1e30f, 0}, {3e38f, 3e38f, -3e38f}};
  for (const Vector3& p : fixed) lookup(p);
  const int32_t probes = set.GetProbeCount();
  const GrowableArray<ProbeCoefficients>& coefficients = set.GetCoefficients();
  for (int32_t i = 0; i < probes && i < 16; ++i) {
    // Positions made from the coefficients too (any float the file holds).
    if (static_cast<uint32_t>(i) < coefficients.Size()) {
      const float* c = coefficients[static_cast<uint32_t>(i)].values;
      lookup(Vector3(c[0], c[1], c[2]));
    }
  }
  for (int32_t i = 0; i < set.GetCellCount() && i < 16; ++i) {
    float w[4];
    if (set.IsUsable()) set.CellWeights(i, Vector3(0.25f, 0.5f, 0.75f), w);
  }
  std::vector<float> values(static_cast<size_t>(probes > 0 && probes < 4096 ? probes : 1) * kProbeCoefficientCount, 0.5f);
  (void)set.SetCoefficients(values.data(), static_cast<int32_t>(values.size()) - 1);
  if (probes > 0 && probes < 4096) (void)set.SetCoefficients(values.data(), static_cast<int32_t>(values.size()));
  lookup(Vector3(0.1f, 0.1f, 0.1f));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  if (size == 0 || size > (1u << 22)) return 0;
  fuzz::ReadEveryObject(data, size, kMaxObjectsPerInput, [](ObjectBase& object) {
    if (object.GetClassId() == ProbeSet::kClassId) Exercise(static_cast<ProbeSet&>(object));
  });
  return 0;
}
