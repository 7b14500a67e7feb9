/*
 * Keeps one entry per camera instance id in a shared map and compares new counts with the last
 * ones written, so counts that are held back leave the entry as it was.
 */
#include "render/camera/BakedCullCountLog.h"

#include <cstdlib>
#include <unordered_map>

#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/time/RealtimeClock.h"
#include "render/camera/CameraComponent.h"

namespace orrery {

namespace {

struct LastLine {
  BakedCullCounts counts;
  double at = 0.0;
};

std::unordered_map<int32_t, LastLine>& LastLines() {
  // Allocated once and not deleted, so it outlives static destruction at exit.
  static auto* lines = new std::unordered_map<int32_t, LastLine>;
  return *lines;
}

}  // namespace

bool IsBakedCullCountLogOn() {
  const char* value = std::getenv(kBakedCullCountSwitchName);
  // Unset, empty and values starting with 0 mean off: "01" is off, "1" is on.
  return value != nullptr && value[0] != '\0' && value[0] != '0';
}

std::string NoteBakedCullCounts(const CameraComponent& camera, const BakedCullCounts& counts) {
  if (!IsBakedCullCountLogOn()) return {};
  const double now = ReadRealtimeSeconds();
  auto [it, first] = LastLines().try_emplace(camera.GetInstanceId());
  LastLine& last = it->second;
  // Later lines need both changed counts and a full interval, so a change after 0.4 seconds is
  // held back.
  if (!first && (last.counts == counts || now - last.at < kBakedCullCountInterval)) return {};
  last.counts = counts;
  last.at = now;
  std::string line =
      FormatString(kBakedCullCountLineText, camera.GetName(), counts.kept, counts.culled, counts.movingPassed).CStr();
  LogPrintf("%s\n", line.c_str());
  return line;
}

void ResetBakedCullCountLog() { LastLines().clear(); }

}  // namespace orrery
