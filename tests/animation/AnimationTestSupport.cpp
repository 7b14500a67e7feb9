/*
 * Makes animation clips for the tests, passes them through object-store bytes and records error
 * reports. A global test environment, registered by a static initialiser, sets up the object model
 * and then the message dispatch table before the tests run. Clip bytes come from the shared writer
 * helpers and go back through ObjectStoreFile, so a round trip uses the program's own reader.
 * Errors reach a capture through one log listener and a pointer kept for each thread.
 */
#include "AnimationTestSupport.h"

#include <cstdarg>
#include <cstring>
#include <nlohmann/json.hpp>

#include "content/ContentToolStartup.h"
#include "content/ObjectStoreFileWriter.h"
#include "content/StoredValueCodec.h"
#include "core/archive/ArchiveKinds.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/PageProviders.h"
#include "core/log/Log.h"
#include "core/objects/MessageHandlerTable.h"
#include "core/objects/ProduceObject.h"

namespace orrery::animation_test {

namespace {


// The listener is looked up at each message, so a test can replace or empty it without registering
// the handler again. An empty std::function must be skipped because calling it throws.
int32_t HearSourceChange(ObjectBase* receiver, int32_t, MessageArgument*) {
  if (SourceChangeListener()) SourceChangeListener()(receiver);
  return 1;
}

class AnimationTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    EnsureContentObjectModel();
    // The content tool's model sends no messages and builds no dispatch
    // table; the tests of users that hear their assets need one. Clips
    // stand for a user of another clip in the users-list tests.
    RegisterMessageHandler(KeyframeClipAsset::kClassId, kAnimationSourceChangedMessage, &HearSourceChange,
                           kMessageArgumentNone);
    // Follows the registration above, so that the handler is known when the table is built.
    BuildMessageDispatchTable();
  }
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AnimationTestEnvironment);

// Not owned: the capture sets it on construction and clears it on destruction. Errors raised on
// other threads see their own pointer.
thread_local ErrorCapture* tCapture = nullptr;

// Messages longer than 4,095 characters are cut to fit the buffer, so a test can't find text
// beyond that point.
void ListenForErrors(LogMessageKind kind, const char* format, va_list arguments) {
  if (kind != kLogKindError || tCapture == nullptr) return;
  char text[4096];
  std::vsnprintf(text, sizeof(text), format, arguments);
  tCapture->MutableMessages().push_back(text);
}

}  // namespace

// Building the function on first use avoids any dependence on the order of static initialisation.
// A listener stays set for later tests until it is emptied.
std::function<void(ObjectBase*)>& SourceChangeListener() {
  static std::function<void(ObjectBase*)> listener;
  return listener;
}

ClipPtr NewClip(const char* name) {
  KeyframeClipAsset* clip = ProduceObjectOfClass<KeyframeClipAsset>();
  if (clip != nullptr) clip->SetName(name);
  return ClipPtr(clip);
}

std::vector<uint8_t> NativeBytes(KeyframeClipAsset& clip) { return test::StoredObjectBytes(clip); }

std::vector<uint8_t> WriteClipFile(KeyframeClipAsset& clip, StoredKind kind) {
  return test::WriteStoredObjectFile(clip, kind, "notAClipField", 0);
}

std::vector<uint8_t> WriteEditedClipFile(KeyframeClipAsset& clip, const std::function<void(ContentJson&)>& edit,
                                         KeyframeClipAsset* other) {
  return test::WriteEditedStoredObjectFile(clip, edit, other);
}

ClipPtr ReadClipFileObject(const std::vector<uint8_t>& bytes, int32_t localId) {
  std::vector<const uint8_t*> blocks;
  // The blocks point into `bytes` without copying; the last may be shorter than the block size,
  // hence the total size passed below.
  for (size_t offset = 0; offset < bytes.size(); offset += kObjectStoreMemoryBlockSize) blocks.push_back(bytes.data() + offset);
  ObjectStoreFile file;
  if (!file.OpenFromMemory("clip test file", std::move(blocks), static_cast<uint32_t>(bytes.size()), 0, 0)) {
    return nullptr;
  }
  ObjectBase* object = nullptr;
  const FieldLayoutNode* stored = nullptr;
  bool converted = false;
  if (!file.ReadObject(localId, 0, false, false, stored, converted, object)) return nullptr;
  EXPECT_EQ(object->GetClassId(), KeyframeClipAsset::kClassId);
  return ClipPtr(static_cast<KeyframeClipAsset*>(object));
}

ClipPtr RoundTrip(KeyframeClipAsset& clip, StoredKind kind) { return ReadClipFileObject(WriteClipFile(clip, kind)); }

ErrorCapture::ErrorCapture() {
  // The static runs its initialiser once per process. Adding the listener for each capture would
  // record one error several times.
  static const bool added = [] {
    AddLogListener(&ListenForErrors);
    return true;
  }();
  (void)added;
  tCapture = this;
}

// Captures on one thread do not nest: the pointer becomes null here and no earlier capture is
// restored.
ErrorCapture::~ErrorCapture() { tCapture = nullptr; }

bool ErrorCapture::Contains(const std::string& text) const { return CountContaining(text) != 0; }

// Counts messages that hold the text, not occurrences: one message with the text twice adds 1.
size_t ErrorCapture::CountContaining(const std::string& text) const {
  size_t count = 0;
  for (const std::string& message : messages_)
    if (message.find(text) != std::string::npos) ++count;
  return count;
}

std::string ErrorCapture::All() const {
  std::string all;
  for (const std::string& message : messages_) all += message + "\n";
  return all;
}

}  // namespace orrery::animation_test
