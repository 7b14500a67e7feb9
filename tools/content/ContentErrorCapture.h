// Collects the error reports raised on this thread while the content tool
// builds or reads a file, so that a report from deep inside an archive kind
// fails the whole operation with its text.
#pragma once

#include <cstddef>

#include "core/text/LabeledString.h"

namespace orrery {

class ContentErrorCapture {
 public:
  ContentErrorCapture();
  ~ContentErrorCapture();
  ContentErrorCapture(const ContentErrorCapture&) = delete;
  ContentErrorCapture& operator=(const ContentErrorCapture&) = delete;

  size_t Count() const { return count_; }
  // The first error reported while capturing.
  const LabeledString& First() const { return first_; }
  void Clear() {
    count_ = 0;
    first_.Clear();
  }

  // Called by the log listener.
  void Add(const char* text);

 private:
  ContentErrorCapture* outer_;
  size_t count_ = 0;
  LabeledString first_;
};

}  // namespace orrery
