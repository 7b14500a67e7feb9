/*
 * Gives scripts the loaded level's lightmap sets, mode, stored setting and light probes, and the
 * positions and coefficients of a probe set. The level functions look the manager up on every call
 * and keep nothing in between. With no level loaded, readers return a default or null, while
 * writers report an error and change nothing. Probe coefficients travel as one flat float array,
 * probe after probe.
 */
#include "bindings/LightmapSettingsHelpers.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "render/RendererBase.h"
#include "render/lighting/ProbeSet.h"
#include "script/ScriptExceptions.h"
#include "texture/ImageTexture.h"
#include "texture/LightmapSetManager.h"

namespace orrery {

namespace {

// The level's manager; reported (naming the entry) while no level is
// loaded.
LightmapSetManager* ManagerOrReport(const char* entry) {
  LightmapSetManager* manager = GetLightmapSetManager();
  if (manager == nullptr) {
    ReportErrorString(FormatString("%s: no level is loaded, so there are no lightmap settings", entry), 0, __FILE__,
                      __LINE__, kReportError);
  }
  return manager;
}

// A wrapper that yields no picture gives a reference with id 0 in place of an instance id.
ObjectRef PictureRef(ScriptObject* wrapper) {
  ImageTexture* picture = OptionalNativeFromScriptWrapper<ImageTexture>(wrapper);
  return ObjectRef(picture != nullptr ? picture->GetInstanceId() : 0);
}

}  // namespace

int32_t LightmapSetCountForScript() {
  const LightmapSetManager* manager = GetLightmapSetManager();
  return manager != nullptr ? manager->GetEntryCount() : 0;
}

ImageTexture* LightmapSetTextureForScript(int32_t set, int32_t slot) {
  const LightmapSetManager* manager = GetLightmapSetManager();
  // Without a manager the count is 0, so the range test refuses every set and the null manager is
  // not dereferenced. With 3 sets, 0 to 2 pass and 3 is reported.
  const int32_t count = manager != nullptr ? manager->GetEntryCount() : 0;
  if (set < 0 || set >= count) {
    ReportErrorString(FormatString("LevelLightmaps: lightmap set %d does not exist (the level has %d)", set, count), 0,
                      __FILE__, __LINE__, kReportError);
    return nullptr;
  }
  const LightmapEntry& entry = manager->GetEntry(set);
  // Slot 0 picks lightmap0; any other value picks lightmap1.
  const ObjectRef& reference = slot == 0 ? entry.lightmap0 : entry.lightmap1;
  return ObjectCast<ImageTexture>(reference.Resolve());
}

void ReplaceLightmapSetsForScript(ScriptArrayView<LightmapSetRecord> sets) {
  LightmapSetManager* manager = ManagerOrReport("LevelLightmaps.Sets");
  if (manager == nullptr) return;
  // A negative count is raised to 0 before the conversion to size_t, which would turn it into a
  // huge size. The loop then does not run and the level gets an empty list.
  std::vector<LightmapEntry> entries(static_cast<size_t>(std::max(sets.count, 0)));
  for (int32_t i = 0; i < sets.count; ++i) {
    // The order matches slots 0 and 1 of LightmapSetTextureForScript: far is the first picture,
    // near the second.
    entries[static_cast<size_t>(i)].lightmap0 = PictureRef(sets.data[i].far);
    entries[static_cast<size_t>(i)].lightmap1 = PictureRef(sets.data[i].near);
  }
  manager->SetEntries(entries);
}

int32_t LightmapsModeForScript() {
  const LightmapSetManager* manager = GetLightmapSetManager();
  return manager != nullptr ? manager->GetLightmapsMode() : LightmapSetManager::kDefaultLightmapsMode;
}

void SetLightmapsModeForScript(int32_t mode) {
  if (LightmapSetManager* manager = ManagerOrReport("LevelLightmaps.Mode")) manager->SetLightmapsMode(mode);
}

int32_t LightmapStoredSettingForScript() {
  const LightmapSetManager* manager = GetLightmapSetManager();
  return manager != nullptr ? manager->GetReadOnlySetting() : 0;
}

ProbeSet* LevelLightProbesForScript() {
  LightmapSetManager* manager = GetLightmapSetManager();
  return manager != nullptr ? manager->GetLightProbes() : nullptr;
}

void SetLevelLightProbesForScript(ProbeSet* probes) {
  if (LightmapSetManager* manager = ManagerOrReport("LevelLightmaps.LightProbes")) manager->SetLightProbes(probes);
}

std::vector<Vector3> ProbePositionsForScript(const ProbeSet& probes) {
  std::vector<Vector3> positions;
  positions.reserve(static_cast<size_t>(probes.GetProbeCount()));
  for (const ProbePosition& position : probes.GetPositions()) positions.push_back(position.Get());
  return positions;
}

std::vector<float> ProbeCoefficientsForScript(const ProbeSet& probes) {
  std::vector<float> values;
  // Probe p starts at p x kProbeCoefficientCount in the result, so with 27 values each, probe 2
  // begins at index 54.
  values.reserve(probes.GetCoefficients().Size() * kProbeCoefficientCount);
  for (const ProbeCoefficients& probe : probes.GetCoefficients())
    values.insert(values.end(), probe.values, probe.values + kProbeCoefficientCount);
  return values;
}

void SetProbeCoefficientsForScript(ProbeSet& probes, ScriptArrayView<float> values) {
  // Widened to 64 bits before the multiplication, so a large probe count cannot overflow it. A set
  // of 4 probes expects 4 x 27 = 108 values.
  const int64_t expected = static_cast<int64_t>(probes.GetProbeCount()) * kProbeCoefficientCount;
  if (values.count != expected) {
    RaiseArgumentScriptException("ProbeSet.Coefficients: %d values given; the set's %d probes take %lld",
                                 values.count, probes.GetProbeCount(), static_cast<long long>(expected));
    return;
  }
  probes.SetCoefficients(values.data, values.count);
}

void InterpolateProbesForScript(ProbeSet& probes, const Vector3& position, RendererBase* renderer,
                                ScriptArraySpan<float> coefficients) {
  // Interpolate gets only the bare data pointer and cannot see the array's length, so the length
  // is tested first.
  if (coefficients.count != kProbeCoefficientCount) {
    RaiseArgumentScriptException("ProbeSet.Interpolate: the coefficient array holds %d floats instead of %d",
                                 coefficients.count, kProbeCoefficientCount);
    return;
  }
  // Interpolate also needs a start cell and room for weights, which scripts do not get back. The
  // cell begins at -1 on each call, so nothing carries over from an earlier lookup.
  int32_t startCell = -1;
  float weights[4];
  probes.Interpolate(position, renderer, coefficients.data, startCell, weights);
}

}  // namespace orrery
