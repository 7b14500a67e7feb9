/*
 * Turns an object-store file into JSON: a path is read into bytes, the bytes are opened as a file,
 * and the opened file is walked into a tree that is then printed as text. Each object's bytes are
 * decoded with the layout stored for its type or, in a file that stores none, with a layout built
 * from a freshly produced object of its class. A problem with one object is noted on that object
 * and the walk goes on, so a false result can still come with a filled dump.
 */
#include "ContentDumper.h"

#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ProduceObject.h"
#include "core/text/FormatString.h"
#include "core/archive/ArchiveFlags.h"
#include "core/archive/ObjectArchiveOperations.h"
#include "core/archive/ObjectStoreFile.h"
#include "core/archive/ObjectStoreMemoryBlocks.h"
#include "ContentErrorCapture.h"
#include "ContentFiles.h"
#include "ContentLayoutJson.h"
#include "StoredValueCodec.h"

namespace orrery {

namespace {

// Lets the decoder show a reference's file index as a path. It keeps a reference to the file,
// which must outlive it.
class ExternalFileNames final : public StoredReferenceFiles {
 public:
  explicit ExternalFileNames(const ObjectStoreFile& file) : file_(file) {}
  // Decoding only goes from index to path, so the opposite lookup answers -1 for every path.
  int32_t FileIndexOfPath(std::string_view) override { return -1; }
  bool PathOfFileIndex(int32_t fileIndex, std::string& path) const override {
    // File indices count from 1 while the external file list counts from 0. With two external
    // files, 1 and 2 give entries 0 and 1, and 0 or 3 gives false.
    if (fileIndex < 1 || static_cast<size_t>(fileIndex) > file_.ExternalFileCount()) return false;
    path = file_.ExternalFile(static_cast<size_t>(fileIndex - 1)).path.View();
    return true;
  }

 private:
  const ObjectStoreFile& file_;
};

// The layouts of registered classes, built once per class from a produced
// object; null for classes that cannot be produced.
class ClassLayouts {
 public:
  explicit ClassLayouts(uint32_t flags) : flags_(flags) {}

  // The first call for a class produces an object, builds the layout from it and destroys it;
  // later calls answer from the map. The returned pointer is owned by this cache and stays valid
  // as long as the cache does.
  const FieldLayoutNode* Of(int32_t classId, bool* variable = nullptr) {
    auto it = layouts_.find(classId);
    if (it == layouts_.end()) {
      Entry entry;
      const ClassInfo* info = FindClassInfo(classId);
      if (info != nullptr && info->factory != nullptr) {
        ObjectBase* object = ProduceObject(ProduceObjectRequest{classId, 0, kLabelStoredObjects});
        if (object != nullptr) {
          entry.layout = std::make_unique<FieldLayoutNode>();
          BuildObjectFieldLayout(*object, *entry.layout, flags_);
          entry.variable = object->HasVariableLayout();
          DestroyObjectAndFree(object);
        }
      }
      // The entry is stored even when its layout is null, so a class that cannot be produced is
      // tried only once.
      it = layouts_.emplace(classId, std::move(entry)).first;
    }
    if (variable != nullptr) *variable = it->second.variable;
    return it->second.layout.get();
  }

 private:
  struct Entry {
    std::unique_ptr<FieldLayoutNode> layout;
    bool variable = false;
  };
  uint32_t flags_;
  std::map<int32_t, Entry> layouts_;
};

}  // namespace

// `error` receives only the first problem, and only if it was empty on entry; later problems
// appear on their own objects in the dump.
bool DumpObjectStore(const ObjectStoreFile& file, ContentJson& dump, LabeledString& error) {
  const ObjectStoreFileInfo& info = file.Info();
  dump = ContentJson::object();
  dump["file"] = std::string(file.Path().View());
  dump["header"] = ContentJson{{"metadataSize", info.metadataSize}, {"fileSize", info.fileSize},
                               {"format", info.formatVersion},     {"dataOffset", info.dataOffset},
                               {"dataEnd", info.dataEnd},          {"endianness", info.endianness}};
  dump["format"] = info.formatVersion;
  dump["byteOrder"] = info.endianness == kEndianBig ? "big" : "little";
  dump["layouts"] = file.HasLayouts();
  if (info.formatVersion >= static_cast<uint32_t>(kFormatWithVersionText)) {
    dump["versionText"] = std::string(info.versionText.View());
    dump["wideLocalIds"] = info.wideLocalIds != 0;
  }
  if (info.formatVersion >= static_cast<uint32_t>(kFormatWithTargetPlatform)) dump["targetPlatform"] = file.TargetPlatform();

  bool complete = true;
  // One cache serves both the "readBy" comparison and the decoding of files without layouts, so a
  // class is produced at most once per dump.
  ClassLayouts classLayouts(file.ReadOptions() | kArchiveFileReferences | kArchiveCompareLayout);

  ContentJson layouts = ContentJson::array();
  for (const auto& [typeId, record] : file.LayoutRecords()) {
    if (record.Stored() == nullptr) continue;
    ContentJson item = ContentJson::object();
    item["typeId"] = typeId;
    // How the program reads objects of this type, judged by the class of
    // the first object that uses it.
    for (const ObjectTableEntry& entry : file.ObjectTable()) {
      // Skipped objects do not count as users of a type. If no other object uses it, the item gets
      // no "readBy" at all.
      if (entry.typeId != typeId || entry.skip != 0) continue;
      bool variable = false;
      const FieldLayoutNode* current = classLayouts.Of(entry.classId, &variable);
      if (current == nullptr) {
        item["readBy"] = "no class";
      } else {
        // "raw" needs an exact match with the stored layout and a class whose layout does not
        // vary; either one failing gives "name".
        item["readBy"] = !variable && *current == *record.Stored() ? "raw" : "name";
      }
      break;
    }
    item["layout"] = FieldLayoutToJson(*record.Stored());
    layouts.push_back(std::move(item));
  }
  dump["fieldLayouts"] = std::move(layouts);

  ContentJson externals = ContentJson::array();
  for (size_t i = 0; i < file.ExternalFileCount(); ++i) {
    const ExternalFileEntry& entry = file.ExternalFile(i);
    externals.push_back(ContentJson{{"path", std::string(entry.path.View())},
                                    {"guid", {entry.guid[0], entry.guid[1], entry.guid[2], entry.guid[3]}},
                                    {"type", entry.type}});
  }
  dump["externalFiles"] = std::move(externals);

  ExternalFileNames names(file);
  ContentJson objects = ContentJson::array();
  for (const ObjectTableEntry& entry : file.ObjectTable()) {
    ContentJson item = ContentJson::object();
    item["localId"] = entry.localId;
    const LabeledString& className = GetClassNameById(entry.classId);
    item["class"] = className.Empty() ? ContentJson(nullptr) : ContentJson(std::string(className.View()));
    item["classId"] = entry.classId;
    item["typeId"] = entry.typeId;
    if (entry.skip != 0) {
      item["skip"] = true;
      objects.push_back(std::move(item));
      continue;
    }
    // Shown relative to the data offset: an entry start of 4196 with a data offset of 4096 is
    // dumped as 100.
    item["start"] = entry.start - info.dataOffset;
    item["size"] = entry.size;

    const FieldLayoutNode* layout = nullptr;
    LabeledString problem;
    // A file with layouts is looked up by type id and never falls back to the class's own layout,
    // which may differ from the one the bytes were written with.
    if (file.HasLayouts()) {
      auto record = file.LayoutRecords().find(entry.typeId);
      if (record != file.LayoutRecords().end()) layout = record->second.Stored();
      if (layout == nullptr) problem = "no field layout is stored for its type";
    } else {
      layout = classLayouts.Of(entry.classId);
      if (layout == nullptr) problem = "the file stores no layouts and its class is not registered here";
    }
    std::vector<uint8_t> bytes(entry.size);
    // Entry starts count from the beginning of this file, which may itself lie at an offset inside
    // its page source, so the two are added before reading.
    const uint32_t absoluteStart = file.SourceOffset() + entry.start;
    if (entry.size != 0 && !ArchivePageSource::ReadRange(*file.PageSource(), bytes.data(), absoluteStart, entry.size)) {
      problem = "its bytes cannot be read";
      // Without a layout the decoding below is skipped, so no fields are made up from a buffer
      // that was not filled.
      layout = nullptr;
    }
    if (layout != nullptr) {
      StoredValueDecoder decoder(file.IsSwapped(), &names, absoluteStart);
      ContentJson fields;
      size_t consumed = 0;
      // Decoding must succeed and also use up every byte. A layout that covers 12 bytes of a
      // 16-byte object decodes without complaint, yet is reported because 4 bytes are unexplained.
      if (!decoder.DecodeObject(*layout, bytes.data(), bytes.size(), fields, consumed)) {
        problem = decoder.Error();
      } else if (consumed != bytes.size()) {
        problem = FormatString("its layout accounts for %zu of its %zu bytes", consumed, bytes.size());
      }
      // Stored after a failure too, so whatever the decoder left in `fields` stands beside the
      // error and the hex bytes.
      item["fields"] = std::move(fields);
    }
    if (!problem.Empty()) {
      complete = false;
      if (error.Empty()) error = FormatString("object %d: %s", entry.localId, problem.CStr());
      item["error"] = std::string(problem.View());
      item["bytes"] = BytesToHex(bytes.data(), bytes.size());
    }
    objects.push_back(std::move(item));
  }
  dump["objects"] = std::move(objects);
  return complete;
}

bool DumpObjectStoreBytes(const uint8_t* data, size_t size, const LabeledString& name, std::string& text,
                          LabeledString& error) {
  text.clear();
  // The size is passed on as 32 bits below; a larger one would be cut off silently by the cast.
  if (size > UINT32_MAX) {
    error = FormatString("'%s' is larger than an object-store file can be", name.CStr());
    return false;
  }
  const std::vector<const uint8_t*> blocks = ObjectStoreMemoryBlocks(data, size);
  // Must exist before the open call, since the reason for a refusal reaches this function only
  // through the error log.
  ContentErrorCapture errors;
  ObjectStoreFile file;
  LabeledString refused;
  if (!file.OpenFromMemory(name, blocks, static_cast<uint32_t>(size), 0, 0)) {
    // Copied before Clear(), which empties First(). If the second attempt fails as well, this
    // first reason is the one reported.
    refused = errors.First();
    // A file without layouts written for another version is refused by the
    // program, but can still be shown.
    errors.Clear();
    if (!file.OpenFromMemory(name, blocks, static_cast<uint32_t>(size), 0, kArchiveBuiltinResources)) {
      error = refused.Empty() ? FormatString("'%s' cannot be opened", name.CStr()) : refused;
      return false;
    }
  }
  ContentJson dump;
  LabeledString dumpError;
  bool ok = DumpObjectStore(file, dump, dumpError);
  // A file that opened only on the second attempt is dumped in full but still returns false. A
  // decoding error takes precedence over the refusal in `error`.
  if (!refused.Empty()) {
    dump["refused"] = std::string(refused.View());
    ok = false;
    if (dumpError.Empty()) dumpError = refused;
  }
  // The replace handler substitutes bytes that are not valid UTF-8; the library's default would
  // throw on names or strings holding such bytes.
  text = dump.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
  text.push_back('\n');
  if (!ok) error = dumpError.Empty() ? errors.First() : dumpError;
  return ok;
}

// If the path cannot be read, `text` keeps its old content, because it is cleared only in
// DumpObjectStoreBytes.
bool DumpObjectStoreFile(const LabeledString& path, std::string& text, LabeledString& error) {
  std::vector<uint8_t> bytes;
  if (!ReadContentFile(path, bytes, error)) return false;
  return DumpObjectStoreBytes(bytes.data(), bytes.size(), path, text, error);
}

}  // namespace orrery
