// The renderer scene's per-area state: one open bit per area of the
// level's baked visibility data, which visibility area boxes set.
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "render/RendererScene.h"
#include "render/camera/VisibilityAreaBox.h"

namespace orrery {

void RendererScene::SetAreaCount(int32_t count) {
  if (count < 0) {
    areaCount_ = -1;
    areaOpen_.clear();
    return;
  }
  areaCount_ = count;
  areaOpen_.assign(static_cast<size_t>(count), 1);
}

void RendererScene::SetAreaOpen(int32_t area, bool open) {
  if (areaCount_ < 0) return;
  if (area < 0 || area >= areaCount_) {
    ReportErrorString(FormatString(kAreaIndexOutOfRangeText, area, areaCount_), 0, __FILE__, __LINE__, kReportError);
    return;
  }
  areaOpen_[static_cast<size_t>(area)] = open ? 1 : 0;
}

bool RendererScene::IsAreaOpen(int32_t area) const {
  if (area < 0 || area >= areaCount_) return true;
  return areaOpen_[static_cast<size_t>(area)] != 0;
}

}  // namespace orrery
