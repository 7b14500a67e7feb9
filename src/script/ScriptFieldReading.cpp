// Reading stored script fields: the binary, byte-swapped and named
// readers' walks, and the fields kept while a behaviour has no script
// object yet, read into it once it has one.
#include "script/ScriptFieldTransfer.h"

#include <memory>

#include "core/archive/BinaryObjectReader.h"
#include "core/archive/FieldLayoutBuilder.h"
#include "core/archive/FieldLayoutNode.h"
#include "core/archive/FileReferenceHooks.h"
#include "core/archive/NamedFieldReader.h"
#include "core/archive/StoredNames.h"
#include "core/archive/SwappedBinaryObjectReader.h"
#include "script/ScriptFieldWalker.h"

namespace orrery {

using namespace fieldwalk;

namespace {

template <class Reader>
std::unique_ptr<PendingScriptFields> KeepStreamRest(Reader& archive, bool swapped) {
  ArchiveReadStream& stream = archive.Stream();
  const uint32_t remaining = stream.RemainingBytes();
  if (remaining == 0) return nullptr;
  auto pending = std::make_unique<PendingScriptFields>();
  if (!pending->bytes.Reserve(remaining)) {
    stream.Skip(remaining);
    return nullptr;
  }
  pending->bytes.Resize(remaining);
  stream.ReadBytes(pending->bytes.Data(), remaining);
  pending->flags = archive.GetFlags();
  pending->swapped = swapped;
  pending->readFile = CaptureFileReferenceContext();
  if (ArchivePageSource* source = stream.Source()) source->GetPathText(pending->path);
  return pending;
}

// The stored layout of the class's fields as they are today, made on the
// first read of the class and kept. It is made over the object about to be
// read, which the walk leaves as the read itself would (nested objects and
// record holders made where the fields hold none).
std::shared_ptr<const FieldLayoutNode> CurrentLayout(ScriptObject* object, ScriptClass* scriptClass,
                                                     const ScriptFieldOwner& owner) {
  if (std::shared_ptr<const FieldLayoutNode> kept = FindStoredScriptLayout(scriptClass)) return kept;
  auto layout = std::make_shared<FieldLayoutNode>();
  FieldLayoutBuilder builder(*layout, 0, nullptr, 0);
  builder.BeginField(kRootFieldName, kRecordTypeName, nullptr, 0);
  {
    ScriptFieldWalker<FieldLayoutBuilder> walker(builder, owner);
    // The read that follows reports what this walk would.
    walker.quiet_ = true;
    walker.Walk(object, scriptClass);
  }
  builder.EndField();
  KeepStoredScriptLayout(scriptClass, layout);
  return layout;
}

// Reads fields stored in the class's own order from start to end, all of
// them or those a split names.
void ReadInPlace(NamedFieldReader& archive, ArchivePageSource& source, uint32_t start, uint32_t end,
                 ScriptObject* object, ScriptClass* scriptClass, const ScriptFieldOwner& owner,
                 const LabeledString* path, const FieldSplit* split) {
  const uint32_t flags = archive.GetFlags();
  if ((flags & kArchiveSwapped) != 0) {
    SwappedBinaryObjectReader reader(flags);
    reader.Open(source, start, end - start);
    Run(reader, object, scriptClass, owner, path, split);
    reader.Close();
  } else {
    BinaryObjectReader reader(flags);
    reader.Open(source, start, end - start);
    Run(reader, object, scriptClass, owner, path, split);
    reader.Close();
  }
}

// Levels built by the content tool are read by name, and most of their
// behaviours store their script fields as the class lays them out today:
// then the fields are read in the class's own order from where the stored
// layout puts the first of them, as a file in that order would be, instead
// of being looked up one by one. False when the stored layout differs (the
// walk by name reads it).
bool ReadInClassOrder(NamedFieldReader& archive, ScriptObject* object, ScriptClass* scriptClass,
                      const ScriptFieldOwner& owner, const LabeledString* path) {
  if (object == nullptr || scriptClass == nullptr || Api().ScriptApiClassNextField == nullptr) return false;
  ArchivePageSource* source = archive.Stream().Source();
  if (source == nullptr || archive.CurrentFrame() == nullptr) return false;
  const std::shared_ptr<const FieldLayoutNode> layout = CurrentLayout(object, scriptClass, owner);
  uint32_t start = 0;
  uint32_t end = 0;
  if (layout == nullptr) return false;
  if (archive.FindChildrenStoredAs(layout, start, end)) {
    ReadInPlace(archive, *source, start, end, object, scriptClass, owner, path, nullptr);
    return true;
  }
  // A field added, retired or moved among the first ones leaves the fields
  // after it stored as the class lays them out: those before are read by
  // name, the run after them in place, as long as a search by name for the
  // run's first field would find it where the run starts.
  size_t firstExpected = 0;
  size_t firstStored = 0;
  if (!archive.FindTailStoredAs(layout, firstExpected, firstStored)) return false;
  const char* splitName = layout->Child(firstExpected).fieldName.CStr();
  FieldSplit split{splitName, 0, false};
  for (size_t i = 0; i <= firstExpected; ++i)
    split.occurrence += layout->Child(i).fieldName == layout->Child(firstExpected).fieldName ? 1 : 0;
  if (firstExpected > 0) Run(archive, object, scriptClass, owner, path, &split);
  split.fromSplit = true;
  if (archive.LocateStoredChild(splitName, firstStored, start, end)) {
    ReadInPlace(archive, *source, start, end, object, scriptClass, owner, path, &split);
  } else {
    Run(archive, object, scriptClass, owner, path, &split);
  }
  return true;
}

}  // namespace

PendingScriptFields::PendingScriptFields() = default;
PendingScriptFields::~PendingScriptFields() = default;

void TransferScriptFields(BinaryObjectReader& archive, ScriptObject* object, ScriptClass* scriptClass,
                          const ScriptFieldOwner& owner) {
  Run(archive, object, scriptClass, owner);
}
void TransferScriptFields(SwappedBinaryObjectReader& archive, ScriptObject* object, ScriptClass* scriptClass,
                          const ScriptFieldOwner& owner) {
  Run(archive, object, scriptClass, owner);
}
void TransferScriptFields(NamedFieldReader& archive, ScriptObject* object, ScriptClass* scriptClass,
                          const ScriptFieldOwner& owner) {
  if (ReadInClassOrder(archive, object, scriptClass, owner, nullptr)) return;
  Run(archive, object, scriptClass, owner);
}

std::unique_ptr<PendingScriptFields> KeepPendingScriptFields(BinaryObjectReader& archive) {
  return KeepStreamRest(archive, false);
}
std::unique_ptr<PendingScriptFields> KeepPendingScriptFields(SwappedBinaryObjectReader& archive) {
  return KeepStreamRest(archive, true);
}

std::unique_ptr<PendingScriptFields> KeepPendingScriptFields(NamedFieldReader& archive) {
  const NamedFieldFrame* frame = archive.CurrentFrame();
  if (frame == nullptr || frame->storedNode == nullptr) return nullptr;
  // Only a stored layout with fields beyond the behaviour's own has script
  // fields to keep.
  const FieldLayoutNode& root = *frame->storedNode;
  bool scriptFields = false;
  for (size_t i = 0; i < root.ChildCount() && !scriptFields; ++i)
    scriptFields = (root.Child(i).metaFlags & kMetaScriptField) != 0;
  if (!scriptFields) return nullptr;
  ArchiveReadStream& stream = archive.Stream();
  const uint32_t start = frame->bytePosition;
  const uint32_t end = stream.RangeEnd();
  if (end <= start) return nullptr;
  auto pending = std::make_unique<PendingScriptFields>();
  const uint32_t size = end - start;
  if (!pending->bytes.Reserve(size)) return nullptr;
  pending->bytes.Resize(size);
  stream.Seek(start);
  stream.ReadBytes(pending->bytes.Data(), size);
  pending->layout = std::make_unique<FieldLayoutNode>(root);
  pending->layout->parent = nullptr;
  pending->flags = archive.GetFlags();
  pending->readFile = CaptureFileReferenceContext();
  if (ArchivePageSource* source = stream.Source()) source->GetPathText(pending->path);
  return pending;
}

void ApplyPendingScriptFields(const PendingScriptFields& pending, ScriptObject* object, ScriptClass* scriptClass,
                              const ScriptFieldOwner& owner) {
  if (object == nullptr || scriptClass == nullptr) return;
  ByteArrayPageSource source(pending.bytes);
  ScopedFileReferenceContext context(pending.readFile);
  const uint32_t flags = pending.flags & ~kArchiveLoaderThread;
  if (pending.layout != nullptr) {
    NamedFieldReader reader;
    reader.Init(pending.layout.get(), 0, pending.bytes.Size(), flags);
    reader.Open(source);
    if (reader.BeginField(kRootFieldName, pending.layout->typeName.CStr(), nullptr) != NamedFieldReader::kFieldAbsent) {
      if (!ReadInClassOrder(reader, object, scriptClass, owner, &pending.path))
        Run(reader, object, scriptClass, owner, &pending.path);
      reader.EndField();
    }
    reader.Close();
  } else if (pending.swapped) {
    SwappedBinaryObjectReader reader(flags);
    reader.Open(source, 0, pending.bytes.Size());
    Run(reader, object, scriptClass, owner, &pending.path);
    reader.Close();
  } else {
    BinaryObjectReader reader(flags);
    reader.Open(source, 0, pending.bytes.Size());
    Run(reader, object, scriptClass, owner, &pending.path);
    reader.Close();
  }
}

}  // namespace orrery
