#include "ContentErrorCapture.h"

#include <cstdarg>

#include "core/log/Log.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

thread_local ContentErrorCapture* tCurrentCapture = nullptr;

void ListenForErrors(LogMessageKind kind, const char* format, va_list arguments) {
  if (kind != kLogKindError || tCurrentCapture == nullptr) return;
  char text[kFormatBufferSize];
  FormatIntoBuffer(text, sizeof(text), format, arguments);
  tCurrentCapture->Add(text);
}

// The log keeps a fixed number of listener slots and does not reuse them, so
// the listener is added once and captures are switched per thread.
void EnsureListener() {
  static const bool added = [] {
    AddLogListener(&ListenForErrors);
    return true;
  }();
  (void)added;
}

}  // namespace

ContentErrorCapture::ContentErrorCapture() : outer_(tCurrentCapture) {
  EnsureListener();
  tCurrentCapture = this;
}

ContentErrorCapture::~ContentErrorCapture() { tCurrentCapture = outer_; }

void ContentErrorCapture::Add(const char* text) {
  if (count_++ == 0) first_ = text;
  if (outer_ != nullptr) outer_->Add(text);
}

}  // namespace orrery
