/*
 * Asks the adapter which display format, back-buffer format and window mode work together, then
 * picks one set of presentation settings from the answers. Enumeration has to run first: it
 * gathers the formats of the display modes, reads the caps, and probes each pairing for depth
 * formats and multisample types, storing only pairings that have both. The choice works from the
 * stored list, so it can be repeated for a new size or window mode without probing again. Table
 * order carries through the list into the choice, where the earlier entry wins a tie.
 */
#include "gfx/d3d/d3d9/D3D9DisplayCombos.h"

#include <algorithm>

#include "gfx/d3d/d3d9/D3D9DeviceNames.h"
#include "gfx/d3d/d3d9/D3D9Formats.h"
#include "texture/AntiAliasingLimit.h"

namespace orrery {

using namespace d3d9;

namespace {

// The first of these to yield an accepted mode decides preferredAdapterFormat.
constexpr Format kCandidateAdapterFormats[] = {kFormatX8R8G8B8, kFormatX1R5G5B5, kFormatR5G6B5, kFormatA2R10G10B10};
constexpr Format kCandidateBackBufferFormats[] = {kFormatA8R8G8B8, kFormatX8R8G8B8,
                                                  kFormatA2R10G10B10, kFormatR5G6B5, kFormatA1R5G5B5,
                                                  kFormatX1R5G5B5};
// Order of preference: the formats a pairing accepts are stored in this order and the choice takes
// the first, so D16 comes from a pairing only where no 24-bit format passes.
constexpr Format kDepthProbeOrder[] = {kFormatD24S8, kFormatD24X8, kFormatD24X4S4, kFormatD16, kFormatD15S1, kFormatD32};

bool IsCountedModeFormat(Format format) {
  return (format >= 20 && format <= 26) || format == 30 || format == 31 || format == 35;
}

Format AlphaTwin(Format format) {
  switch (format) {
    case kFormatX8R8G8B8: return kFormatA8R8G8B8;
    case kFormatX4R4G4B4: return kFormatA4R4G4B4;
    case kFormatX1R5G5B5: return kFormatA1R5G5B5;
    default: return format;
  }
}

bool HasAlpha(Format format) {
  return format == kFormatA8R8G8B8 || format == kFormatA1R5G5B5 || format == kFormatA4R4G4B4 ||
         format == kFormatA8R3G3B2 || format == kFormatA2B10G10R10 || format == kFormatA2R10G10B10;
}

}  // namespace

bool EnumerateD3D9DisplayCombos(D3D9DisplayComboList& list, D3D9AdapterAnswers& adapter, uint32_t adapterOrdinal,
                                uint32_t deviceType) {
  list = D3D9DisplayComboList{};
  std::vector<Format> adapterFormats;
  for (Format candidate : kCandidateAdapterFormats) {
    const uint32_t count = adapter.GetAdapterModeCount(adapterOrdinal, candidate);
    for (uint32_t i = 0; i < count; ++i) {
      D3D9DisplayModeRecord mode;
      if (!Succeeded(adapter.EnumAdapterModes(adapterOrdinal, candidate, i, &mode))) continue;
      if (mode.width < kSmallestModeWidth || mode.height < kSmallestModeHeight) continue;
      if (!IsCountedModeFormat(mode.format)) continue;
      if (std::find(adapterFormats.begin(), adapterFormats.end(), mode.format) == adapterFormats.end())
        adapterFormats.push_back(mode.format);
    }
  }
  list.preferredAdapterFormat = adapterFormats.empty() ? kFormatX8R8G8B8 : adapterFormats.front();

  D3D9AdapterCaps caps;
  if (!Succeeded(adapter.GetDeviceCaps(adapterOrdinal, deviceType, &caps))) return false;
  // The pure-device bit counts only together with hardware transform and lighting; without the
  // latter the kind is software whatever the pure bit says.
  if ((caps.devCaps & kDevCapsHwTransformAndLight) == 0)
    list.vertexProcessingKind = kD3D9VertexProcessingSoftware;
  else if ((caps.devCaps & kDevCapsPureDevice) != 0)
    list.vertexProcessingKind = kD3D9VertexProcessingPureHardware;
  else
    list.vertexProcessingKind = kD3D9VertexProcessingHardware;

  for (Format adapterFormat : adapterFormats) {
    for (Format backBufferFormat : kCandidateBackBufferFormats) {
      for (uint8_t windowed = 0; windowed <= 1; ++windowed) {
        if (!Succeeded(adapter.CheckDeviceType(adapterOrdinal, deviceType, adapterFormat, backBufferFormat,
                                               windowed != 0)))
          continue;
        D3D9DisplayCombo combo;
        combo.adapterFormat = adapterFormat;
        combo.backBufferFormat = backBufferFormat;
        combo.windowed = windowed;
        combo.presentIntervals = caps.presentationIntervals;
        // A depth format must be usable under this display format and also match this back buffer;
        // passing one test does not imply the other.
        for (Format depth : kDepthProbeOrder) {
          if (Succeeded(adapter.CheckDeviceFormat(adapterOrdinal, deviceType, adapterFormat, kUsageDepthStencil,
                                                  kResourceTypeSurface, depth)) &&
              Succeeded(adapter.CheckDepthStencilMatch(adapterOrdinal, deviceType, adapterFormat, backBufferFormat,
                                                       depth)))
            combo.depthFormats.push_back(depth);
        }
        if (combo.depthFormats.empty()) continue;
        // Types are tried in rising order, which the choice relies on. The two vectors run in
        // parallel: quality entry i belongs to type entry i.
        for (uint32_t type = kMultisampleNone; type <= kMultisampleLargest; ++type) {
          uint32_t qualities = 0;
          if (Succeeded(adapter.CheckDeviceMultiSampleType(adapterOrdinal, deviceType, backBufferFormat,
                                                           windowed != 0, type, &qualities))) {
            combo.multiSampleTypes.push_back(type);
            combo.multiSampleQualities.push_back(qualities);
          }
        }
        // Together with the depth test above, this gives each stored pairing at least one depth
        // format and one type, which the front() calls of the choice need.
        if (combo.multiSampleTypes.empty()) continue;
        for (Format depth : combo.depthFormats) {
          for (uint32_t type : combo.multiSampleTypes) {
            if (!Succeeded(adapter.CheckDeviceMultiSampleType(adapterOrdinal, deviceType, depth, windowed != 0, type,
                                                              nullptr)))
              combo.depthMultiSampleConflicts.push_back({depth, type});
          }
        }
        list.combos.push_back(std::move(combo));
      }
    }
  }
  return !list.combos.empty();
}

void ChooseD3D9PresentSettings(const D3D9DisplayComboList& list, int32_t width, int32_t height, Format desktopFormat,
                               bool windowed, int32_t vSyncCount, int32_t antiAliasing, D3D9PresentChoice& choice,
                               D3D9AntiAliasingLimiter limiter) {
  const D3D9DisplayCombo* best = nullptr;
  int32_t bestScore = -1;
  for (const D3D9DisplayCombo& combo : list.combos) {
    if ((combo.windowed != 0) != windowed) continue;
    if (windowed && combo.adapterFormat != desktopFormat) continue;
    // One point each for the alpha twin, the desktop's format and an alpha channel. On an X8R8G8B8
    // desktop and display, an A8R8G8B8 back buffer scores 3 and an X8R8G8B8 one scores 1, since
    // its display format's twin is A8R8G8B8.
    const int32_t score = (combo.backBufferFormat == AlphaTwin(combo.adapterFormat) ? 1 : 0) +
                          (combo.adapterFormat == desktopFormat ? 1 : 0) + (HasAlpha(combo.backBufferFormat) ? 1 : 0);
    // The strict comparison keeps the earlier pairing on a tie; starting from -1 lets a pairing
    // that scores 0 still be chosen.
    if (score > bestScore) {
      best = &combo;
      bestScore = score;
    }
  }
  // No pairing fits the window mode, or the list is empty: the fixed fallback ignores the
  // vertical-sync count and the anti-aliasing request.
  if (best == nullptr) {
    choice.backBufferFormat = desktopFormat;
    choice.depthFormat = kFormatD16;
    choice.presentationInterval = kPresentIntervalDefault;
    choice.multiSampleType = kMultisampleNone;
    choice.multiSampleQuality = 0;
    return;
  }
  choice.backBufferFormat = best->backBufferFormat;
  choice.depthFormat = best->depthFormats.front();

  // Settings may hold any count; windowed presentation waits for at most
  // one vertical blank.
  int32_t vSync = std::max(vSyncCount, 0);
  if (windowed && vSync > 1) vSync = 1;
  // A count of 2 or more falls back to one blank where two are not offered, then to the default;
  // full-screen, 3 is treated as 2. A count of 0 never turns into a wait of one blank explicitly,
  // but takes the default if immediate presentation is not offered.
  if (vSync >= 2 && (best->presentIntervals & kPresentIntervalTwo) != 0)
    choice.presentationInterval = kPresentIntervalTwo;
  else if (vSync >= 1 && (best->presentIntervals & kPresentIntervalOne) != 0)
    choice.presentationInterval = kPresentIntervalOne;
  else if (vSync == 0 && (best->presentIntervals & kPresentIntervalImmediate) != 0)
    choice.presentationInterval = kPresentIntervalImmediate;
  else
    choice.presentationInterval = kPresentIntervalDefault;

  if (limiter == nullptr) limiter = &LimitAntiAliasingToMemory;
  const int32_t allowed = limiter(width, height, D3D9FormatBits(choice.backBufferFormat) / 8,
                                  D3D9FormatBits(desktopFormat) / 8, D3D9FormatBits(choice.depthFormat) / 8,
                                  antiAliasing);
  choice.multiSampleType = best->multiSampleTypes.front();
  // Because the types rise, the last one not above the allowance stays: types 0, 2 and 4 with 3
  // allowed give 2. An allowance of 1 or less keeps the first type.
  if (allowed > 1) {
    for (uint32_t type : best->multiSampleTypes) {
      if (type <= static_cast<uint32_t>(allowed)) choice.multiSampleType = type;
    }
  }
  choice.multiSampleQuality = 0;
}

}  // namespace orrery
