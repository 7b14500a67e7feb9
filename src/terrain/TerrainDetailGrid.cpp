#include "terrain/TerrainDetailGrid.h"

#include <set>

#include "core/log/Log.h"
#include "core/text/FormatString.h"

namespace orrery {

void TerrainDetailGrid::RepairLoaded(const char* file, const char* asset, InstanceId context) {
  const auto report = [&](const char* field, const char* what) {
    ReportErrorString(FormatString("%s: terrain data \"%s\": %s %s", file, asset, field, what), 0, __FILE__,
                      __LINE__, kReportError, context);
  };
  const bool countsInRange = samplesPerPatch >= kMinDetailSamplesPerPatch &&
                             samplesPerPatch <= kMaxDetailSamplesPerPatch && patchesPerSide >= 0 &&
                             patchesPerSide <= kMaxDetailPatchesPerSide;
  if (!countsInRange || patches.size() != static_cast<size_t>(patchesPerSide) * static_cast<size_t>(patchesPerSide)) {
    report(kDetailPatchesField,
           "do not match the patch count and samples per patch (or those are out of range); the detail grid is "
           "emptied");
    patches.clear();
    patchesPerSide = 0;
    if (samplesPerPatch < kMinDetailSamplesPerPatch || samplesPerPatch > kMaxDetailSamplesPerPatch)
      samplesPerPatch = kDefaultDetailSamplesPerPatch;
    return;
  }
  const size_t square = static_cast<size_t>(samplesPerPatch) * static_cast<size_t>(samplesPerPatch);
  size_t emptied = 0;
  for (DetailPatch& patch : patches) {
    const bool sized = patch.densities.size() == square * patch.layerIds.size();
    const bool unique = std::set<uint8_t>(patch.layerIds.begin(), patch.layerIds.end()).size() == patch.layerIds.size();
    if (sized && unique) continue;
    patch.layerIds.clear();
    patch.densities.clear();
    ++emptied;
  }
  if (emptied != 0) {
    const auto text = FormatString("of %zu patches hold densities that do not match their layers, or a layer twice; "
                                   "those patches are emptied",
                                   emptied);
    report(kDetailPatchDensitiesField, text.CStr());
  }
}

}  // namespace orrery
