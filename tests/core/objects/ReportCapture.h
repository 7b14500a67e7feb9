// Collects the reports raised while it lives (through the report listener
// hook), so that tests can check what was reported.
#pragma once

#include <string>
#include <vector>

#include "core/log/Log.h"
#include "core/text/LabeledString.h"

namespace orrery::testing {

// The hook is a plain function without a user pointer, so it finds the live capture through
// Current(). One capture receives reports at a time: a newer one takes over, and its destructor
// removes the hook without giving it back to the older one.
class ReportCapture {
 public:
  struct Report {
    std::string text;
    ReportFlags flags;
    InstanceId instanceId;
  };

  ReportCapture() {
    Current() = this;
    SetReportListenerHook(&Hook);
  }
  ~ReportCapture() {
    SetReportListenerHook(nullptr);
    Current() = nullptr;
  }
  // A copy's destructor would remove the hook while the original is still in use.
  ReportCapture(const ReportCapture&) = delete;
  ReportCapture& operator=(const ReportCapture&) = delete;

  const std::vector<Report>& Reports() const { return reports_; }
  size_t Count() const { return reports_.size(); }
  // Counts reports, not occurrences: a report that holds the part twice adds 1.
  size_t CountContaining(const std::string& part) const {
    size_t count = 0;
    for (const Report& report : reports_) count += report.text.find(part) != std::string::npos ? 1 : 0;
    return count;
  }
  void Clear() { reports_.clear(); }

 private:
  static ReportCapture*& Current() {
    static ReportCapture* current = nullptr;
    return current;
  }
  static void Hook(const LabeledString& text, int32_t, const char*, int32_t, ReportFlags flags, InstanceId id,
                   int32_t) {
    if (Current() != nullptr) Current()->reports_.push_back(Report{std::string(text.View()), flags, id});
  }

  std::vector<Report> reports_;
};

}  // namespace orrery::testing
