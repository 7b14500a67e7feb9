/*
 * Catches error and warning reports and log lines for tests, and stands in for the device's window
 * service. The log callbacks and the service are plain functions without an object, so both reach
 * their scope through the file's globals: a capture points them at its own lists, a window scope
 * sets size and presence. Both undo this on destruction.
 */
#include "gfx/gl/gles/GlesTestSupport.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include <gtest/gtest.h>

#include "core/log/Log.h"

namespace orrery {

namespace {

std::vector<std::string>* gReports = nullptr;
std::vector<std::string>* gLines = nullptr;
int32_t gWidth = 0;
int32_t gHeight = 0;
bool gWithWindow = true;
// Only the address is used, as a non-null handle for the window.
int gPretendWindow = 0;
int32_t gWindowSystem = 0;
int gPretendDisplay = 0;
// How many window scopes are open.
int32_t gScopeDepth = 0;

// Works on a copy, so the caller's argument list stays usable. Text beyond 1023 characters is cut.
std::string Format(const char* format, va_list arguments) {
  char text[1024];
  va_list copy;
  va_copy(copy, arguments);
  std::vsnprintf(text, sizeof(text), format, copy);
  va_end(copy);
  return text;
}

void ListenForReports(LogMessageKind kind, const char* format, va_list arguments) {
  if (gReports == nullptr || (kind != kLogKindError && kind != kLogKindWarning)) return;
  gReports->push_back(Format(format, arguments));
}

void HookLines(int, const char* format, va_list arguments) {
  if (gLines != nullptr) gLines->push_back(Format(format, arguments));
}

const GlesWindowService kService = {
    [] { return gWithWindow ? static_cast<void*>(&gPretendWindow) : nullptr; },
    [](void*, void** display, void** window, int32_t* platform) {
      // With no window system the outputs stay untouched.
      if (gWindowSystem == 0) return false;
      *display = &gPretendDisplay;
      *window = reinterpret_cast<void*>(uintptr_t{0x5A});
      *platform = gWindowSystem;
      return true;
    },
    [](void*, int32_t* width, int32_t* height) {
      *width = gWidth;
      *height = gHeight;
    },
    [] { return OffscreenWindowService::closingFlag; },
    [](uint8_t value) { OffscreenWindowService::closingFlag = value; },
};

}  // namespace

uint8_t OffscreenWindowService::closingFlag = 0;

ReportAndLineCapture::ReportAndLineCapture() {
  // The listener is added once per process and stays; between captures the null list makes it
  // ignore reports.
  static const bool added = [] {
    AddLogListener(&ListenForReports);
    return true;
  }();
  (void)added;
  gReports = &reports_;
  gLines = &lines_;
  SetLogLineHook(&HookLines);
}

ReportAndLineCapture::~ReportAndLineCapture() {
  SetLogLineHook(nullptr);
  gReports = nullptr;
  gLines = nullptr;
}

int32_t ReportAndLineCapture::ReportsWith(const std::string& text) const {
  int32_t n = 0;
  // A report counts once, however often it holds the text.
  for (const std::string& report : reports_) n += report.find(text) != std::string::npos ? 1 : 0;
  return n;
}

int32_t ReportAndLineCapture::LinesWith(const std::string& text) const {
  int32_t n = 0;
  for (const std::string& line : lines_) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

OffscreenWindowService::OffscreenWindowService(int32_t width, int32_t height, bool withWindow)
    : saved_(GetGlesWindowService()),
      savedWidth_(gWidth),
      savedHeight_(gHeight),
      savedWithWindow_(gWithWindow),
      depth_(++gScopeDepth) {
  gWidth = width;
  gHeight = height;
  gWithWindow = withWindow;
  closingFlag = 0;
  // Each new scope starts without native handles, so SetWindowSystem has to follow the
  // construction.
  gWindowSystem = 0;
  SetGlesWindowService(&kService);
}

OffscreenWindowService::~OffscreenWindowService() {
  // With two scopes open, ending the outer one first compares 1 with 2 and fails the test; the
  // inner one then compares 2 with 1 and fails it again.
  if (depth_ != gScopeDepth) {
    ADD_FAILURE() << "pretend window scopes end in the reverse order of their making: scope " << depth_
                  << " ended while " << gScopeDepth << " were open";
  }
  --gScopeDepth;
  gWindowSystem = 0;
  gWidth = savedWidth_;
  gHeight = savedHeight_;
  gWithWindow = savedWithWindow_;
  SetGlesWindowService(saved_);
}

void OffscreenWindowService::SetWindowSystem(int32_t platform) { gWindowSystem = platform; }

}  // namespace orrery
