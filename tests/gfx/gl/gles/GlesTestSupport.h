// What the OpenGL ES device tests share: capture of error and warning
// reports and of log lines, and a window service whose window has no
// window system (so the device opens a surfaceless pbuffer context of the
// window's size).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/gl/gles/EglWindowContext.h"

namespace orrery {

class ReportAndLineCapture {
 public:
  ReportAndLineCapture();
  ~ReportAndLineCapture();
  ReportAndLineCapture(const ReportAndLineCapture&) = delete;
  ReportAndLineCapture& operator=(const ReportAndLineCapture&) = delete;
  // Reports (errors and warnings) and log lines holding the text.
  int32_t ReportsWith(const std::string& text) const;
  int32_t LinesWith(const std::string& text) const;
  const std::vector<std::string>& Reports() const { return reports_; }
  const std::vector<std::string>& Lines() const { return lines_; }
  void Clear() {
    reports_.clear();
    lines_.clear();
  }

 private:
  std::vector<std::string> reports_;
  std::vector<std::string> lines_;
};

// Installs a window service with a pretend window of the given size and
// no native handles; puts the previous service and window back on
// destruction. Scopes nest: the one made last must end first (replacing a
// held one with a new one ends them the wrong way round, which the
// destructor reports, since it would leave this service installed for
// the rest of the process).
class OffscreenWindowService {
 public:
  OffscreenWindowService(int32_t width, int32_t height, bool withWindow = true);
  // Afterwards the window has native handles of this EGL platform (0: none
  // again).
  static void SetWindowSystem(int32_t platform);
  ~OffscreenWindowService();
  OffscreenWindowService(const OffscreenWindowService&) = delete;
  OffscreenWindowService& operator=(const OffscreenWindowService&) = delete;
  static uint8_t closingFlag;

 private:
  const GlesWindowService* saved_;
  int32_t savedWidth_;
  int32_t savedHeight_;
  bool savedWithWindow_;
  int32_t depth_;
};

}  // namespace orrery
