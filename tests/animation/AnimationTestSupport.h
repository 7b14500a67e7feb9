// What the animation tests share: clips made through the class factory,
// stored in object-store files of every archive kind and read back through
// the program's own file reader, and error capture.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "animation/clips/KeyframeClipAsset.h"
#include "content/ContentJson.h"
#include "content/StoredObjectTestFiles.h"
#include "core/objects/InstanceIdTable.h"

namespace orrery::animation_test {

struct ObjectDestroyer {
  void operator()(ObjectBase* object) const { DestroyObjectAndFree(object); }
};
using ClipPtr = std::unique_ptr<KeyframeClipAsset, ObjectDestroyer>;

// A new clip from the class factory (with a runtime instance id).
ClipPtr NewClip(const char* name = "Test clip");

using test::kAllStoredKinds;
using test::StoredKind;
using test::StoredKindName;

// An object-store file holding `clip` at local id 1.
std::vector<uint8_t> WriteClipFile(KeyframeClipAsset& clip, StoredKind kind);
// A file holding `clip` at local id 1 with its stored fields edited (the
// content tool's JSON form of stored values) and, when given, `other`
// unchanged at local id 2.
std::vector<uint8_t> WriteEditedClipFile(KeyframeClipAsset& clip, const std::function<void(ContentJson&)>& edit,
                                         KeyframeClipAsset* other = nullptr);
// Reads a local id of a file; null when nothing could be read.
ClipPtr ReadClipFileObject(const std::vector<uint8_t>& bytes, int32_t localId = 1);
// Write and read back in one.
ClipPtr RoundTrip(KeyframeClipAsset& clip, StoredKind kind);
// The clip's native stored bytes (its TransferWrite).
std::vector<uint8_t> NativeBytes(KeyframeClipAsset& clip);

// Called with the receiving clip whenever a clip hears that a clip it uses
// changed (empty: nothing).
std::function<void(ObjectBase*)>& SourceChangeListener();

// Collects the error reports raised on this thread while it lives.
class ErrorCapture {
 public:
  ErrorCapture();
  ~ErrorCapture();
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  const std::vector<std::string>& Messages() const { return messages_; }
  size_t Count() const { return messages_.size(); }
  bool Contains(const std::string& text) const;
  size_t CountContaining(const std::string& text) const;
  std::string All() const;
  std::vector<std::string>& MutableMessages() { return messages_; }

 private:
  std::vector<std::string> messages_;
};

}  // namespace orrery::animation_test
