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
#include "core/objects/ProduceObject.h"

namespace orrery::animation_test {

namespace {

constexpr uint32_t kFileFlags = kArchiveFileReferences | kArchiveObjectStoreFile;

class AnimationTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { EnsureContentObjectModel(); }
};

::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AnimationTestEnvironment);

thread_local ErrorCapture* tCapture = nullptr;

void ListenForErrors(LogMessageKind kind, const char* format, va_list arguments) {
  if (kind != kLogKindError || tCapture == nullptr) return;
  char text[4096];
  std::vsnprintf(text, sizeof(text), format, arguments);
  tCapture->MutableMessages().push_back(text);
}

std::vector<uint8_t> WriteBytes(KeyframeClipAsset& clip, uint32_t flags) {
  ArchiveByteArray array(kLabelTempScratch);
  ByteArrayPageSink sink(array);
  BinaryObjectWriter writer(flags);
  EXPECT_TRUE(writer.Open(sink));
  clip.TransferWrite(writer);
  EXPECT_TRUE(writer.Close());
  return std::vector<uint8_t>(array.Data(), array.Data() + array.Size());
}

}  // namespace

ClipPtr NewClip(const char* name) {
  KeyframeClipAsset* clip = ProduceObjectOfClass<KeyframeClipAsset>();
  if (clip != nullptr) clip->SetName(name);
  return ClipPtr(clip);
}

const char* StoredKindName(StoredKind kind) {
  switch (kind) {
    case StoredKind::kNative: return "Native";
    case StoredKind::kSwapped: return "Swapped";
    case StoredKind::kNamed: return "Named";
  }
  return "?";
}

std::vector<uint8_t> NativeBytes(KeyframeClipAsset& clip) { return WriteBytes(clip, kFileFlags); }

std::vector<uint8_t> WriteClipFile(KeyframeClipAsset& clip, StoredKind kind) {
  FieldLayoutNode layout;
  BuildObjectFieldLayout(clip, layout, kFileFlags);
  ObjectStoreWriteEntry entry;
  entry.localId = 1;
  entry.classId = static_cast<uint16_t>(KeyframeClipAsset::kClassId);
  entry.typeId = KeyframeClipAsset::kClassId;
  entry.bytes = NativeBytes(clip);
  ObjectStoreWriteSettings settings;
  if (kind == StoredKind::kSwapped) {
    settings.bigEndian = true;
    LabeledString error;
    EXPECT_TRUE(SwapStoredBytes(layout, entry.bytes.data(), entry.bytes.size(), 0, true, error)) << error.CStr();
  } else if (kind == StoredKind::kNamed) {
    // A field the class does not know makes the stored layout differ, so
    // the file is read by name.
    FieldLayoutNode* extra = layout.AddChild();
    extra->fieldName = "notAClipField";
    extra->typeName = kInt32TypeName;
    extra->byteSize = 4;
    if (layout.byteSize >= 0) layout.byteSize += 4;
    const uint32_t marker = 0x5A5A5A5A;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&marker);
    entry.bytes.insert(entry.bytes.end(), bytes, bytes + 4);
  }
  ObjectStoreFileWriter writer;
  writer.SetLayout(entry.typeId, layout);
  writer.AddObject(std::move(entry));
  std::vector<uint8_t> out;
  LabeledString error;
  EXPECT_TRUE(writer.Write(settings, out, error)) << error.CStr();
  return out;
}

std::vector<uint8_t> WriteEditedClipFile(KeyframeClipAsset& clip, const std::function<void(ContentJson&)>& edit,
                                         KeyframeClipAsset* other) {
  FieldLayoutNode layout;
  BuildObjectFieldLayout(clip, layout, kFileFlags);
  const std::vector<uint8_t> native = NativeBytes(clip);
  ContentJson fields;
  size_t consumed = 0;
  StoredValueDecoder decoder(false, nullptr, 0);
  EXPECT_TRUE(decoder.DecodeObject(layout, native.data(), native.size(), fields, consumed)) << decoder.Error().CStr();
  edit(fields);
  ObjectStoreWriteEntry entry;
  entry.localId = 1;
  entry.classId = static_cast<uint16_t>(KeyframeClipAsset::kClassId);
  entry.typeId = KeyframeClipAsset::kClassId;
  StoredValueEncoder encoder(false, nullptr);
  EXPECT_TRUE(encoder.EncodeObject(layout, fields, entry.bytes)) << encoder.Error().CStr();
  ObjectStoreFileWriter writer;
  writer.SetLayout(entry.typeId, layout);
  writer.AddObject(std::move(entry));
  if (other != nullptr) {
    ObjectStoreWriteEntry second;
    second.localId = 2;
    second.classId = static_cast<uint16_t>(KeyframeClipAsset::kClassId);
    second.typeId = KeyframeClipAsset::kClassId;
    second.bytes = NativeBytes(*other);
    writer.AddObject(std::move(second));
  }
  std::vector<uint8_t> out;
  LabeledString error;
  EXPECT_TRUE(writer.Write(ObjectStoreWriteSettings{}, out, error)) << error.CStr();
  return out;
}

ClipPtr ReadClipFileObject(const std::vector<uint8_t>& bytes, int32_t localId) {
  std::vector<const uint8_t*> blocks;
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
  static const bool added = [] {
    AddLogListener(&ListenForErrors);
    return true;
  }();
  (void)added;
  tCapture = this;
}

ErrorCapture::~ErrorCapture() { tCapture = nullptr; }

bool ErrorCapture::Contains(const std::string& text) const { return CountContaining(text) != 0; }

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
