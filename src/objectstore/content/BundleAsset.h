// BundleAsset (class 142): the table of contents of one content bundle. It
// maps asset names to stored objects, knows which further objects must be
// loaded before each asset (its preload ranges into the preload table), and
// records the script classes and class versions the bundle was built
// against. It also holds where the bundle came from (its streamed archive,
// its disk-cache files or its bundle-file entries), which unloading closes.
//
// Stored form (layout version 2), after the named-asset part: the preload
// table (count, then references), the container in key order (count, then
// per element its name, preload index, preload size and asset), the main
// asset (preload index, preload size, asset), the script classes (count,
// then class, namespace and assembly names and the check value) and the
// class versions (count, then class id and value). Layout version 1 kept
// the container as (name, reference) pairs and the main asset as a plain
// reference; read by name it gives preload ranges of {0, 0}.
//
// Names are looked up lower-cased (A-Z only): only elements stored under a
// lower-case key can be found. Keys compare byte by byte as unsigned values.
//
// Run-time operations run on the main thread: they resolve and load
// objects.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/memory/LabeledAllocator.h"
#include "core/objects/ManagerBase.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"

namespace orrery {

struct ClassInitEntry;
class EntityObject;
class StreamedArchiveReader;

// Meta flag of the preload index and size in layouts.
inline constexpr uint32_t kMetaBundleIndex = 0x4;

struct AssetInfo {
  static constexpr const char* kStoredTypeName = "BundledAsset";
  int32_t preloadIndex = 0;
  int32_t preloadSize = 0;
  ObjectRef asset;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(preloadIndex, "preloadIndex", kMetaBundleIndex);
    transfer.Transfer(preloadSize, "preloadSize", kMetaBundleIndex);
    transfer.Transfer(asset, "asset");
  }
};

struct ScriptClassRecord {
  static constexpr const char* kStoredTypeName = "BundledScriptClass";
  LabeledString className{kLabelString};
  LabeledString namespaceName{kLabelString};
  LabeledString assemblyName{kLabelString};
  uint32_t checkValue = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(className, "className");
    transfer.Transfer(namespaceName, "namespaceName");
    transfer.Transfer(assemblyName, "assemblyName");
    transfer.Transfer(checkValue, "checkValue");
  }
};

struct BundleClassVersion {
  static constexpr const char* kStoredTypeName = "BundledClassVersion";
  int32_t classId = 0;
  uint32_t value = 0;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(classId, "classId", kMetaBundleIndex);
    transfer.Transfer(value, "value", kMetaBundleIndex);
  }
};

// One element of the container: {name, asset info}.
struct BundleContainerEntry {
  static constexpr const char* kStoredTypeName = "BundledName";
  LabeledString first{kLabelString};
  AssetInfo second;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(first, "first");
    transfer.Transfer(second, "second");
  }
};

// The container's element in layout version 1: {name, reference}.
struct BundleContainerEntryV1 {
  static constexpr const char* kStoredTypeName = "BundledName";
  LabeledString first{kLabelString};
  ObjectRef second;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(first, "first");
    transfer.Transfer(second, "second");
  }
};

// The files of a bundle opened from the disk cache (written by the cache).
struct BundleCachedFiles {
  int32_t version = 0;
  LabeledVector<LabeledString> names{LabeledAllocator<LabeledString>(kLabelString)};
};

// One contained file of a bundle file opened in place.
struct BundleFileEntry {
  LabeledString name{kLabelString};
  int32_t absoluteOffset = 0;
  int32_t size = 0;
};

// What a typed lookup asks of each candidate asset: the asset itself when it
// is of the requested type, and (for an entity) its component of that type.
// The script layer answers for script types; ClassIdAssetFilter for native
// classes.
class AssetTypeFilter {
 public:
  virtual ~AssetTypeFilter() = default;
  virtual bool AssetMatches(ObjectBase* asset) = 0;
  // Null when the entity has none.
  virtual ObjectBase* FindEntityComponent(EntityObject* entity) = 0;
};

// Objects of the class or a class derived from it; for an entity, its first
// component of the class.
class ClassIdAssetFilter final : public AssetTypeFilter {
 public:
  explicit ClassIdAssetFilter(int32_t classId) : classId_(classId) {}
  bool AssetMatches(ObjectBase* asset) override;
  ObjectBase* FindEntityComponent(EntityObject* entity) override;

 private:
  int32_t classId_;
};

// Lower-cases A-Z only.
LabeledString LowerCaseAsciiName(std::string_view name);

class BundleAsset : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(BundleAsset, NamedAssetBase, 142)
  ORRERY_DECLARE_TRANSFER(BundleAsset)
 public:
  static constexpr int32_t kStoredVersion = 2;
  // The low four object flags a bundle carries.
  static constexpr uint32_t kBundleObjectFlags = 4;

  using Container = LabeledVector<BundleContainerEntry>;
  // A range of container positions [first, second).
  using EntryRange = std::pair<size_t, size_t>;

  BundleAsset(AllocationLabel label, ObjectCreationMode mode);
  // Releases the archive reader, frees the cached-file record and the
  // bundle-file list.
  ~BundleAsset() override;

  // --- Tables ---
  const LabeledVector<ScriptClassRecord>& GetScriptClasses() const { return scriptClasses_; }
  const LabeledVector<BundleClassVersion>& GetClassVersions() const { return classVersions_; }
  const LabeledVector<ObjectRef>& GetPreloadTable() const { return preloadTable_; }
  const AssetInfo& GetMainAssetInfo() const { return mainAsset_; }
  const Container& GetContainer() const { return container_; }
  // Building (tools and tests): an element after those of an equal name.
  void AddContainerEntry(std::string_view name, const AssetInfo& info);
  LabeledVector<ScriptClassRecord>& MutableScriptClasses() { return scriptClasses_; }
  LabeledVector<BundleClassVersion>& MutableClassVersions() { return classVersions_; }
  LabeledVector<ObjectRef>& MutablePreloadTable() { return preloadTable_; }
  void SetMainAssetInfo(const AssetInfo& info) { mainAsset_ = info; }

  // --- Sources ---
  StreamedArchiveReader* GetArchiveReader() const { return archiveReader_; }
  // Retains the new reader and releases the old.
  void SetArchiveReader(StreamedArchiveReader* reader);
  const BundleCachedFiles* GetCachedFiles() const { return cachedFiles_; }
  // Takes ownership (null frees the record).
  void SetCachedFiles(BundleCachedFiles* files);
  const std::vector<BundleFileEntry>* GetBundleFileList() const { return bundleFileList_; }
  // Takes ownership; an earlier list is freed (null frees it).
  void SetBundleFileList(std::vector<BundleFileEntry>* list);

  // --- Run-time operations (main thread) ---
  // The elements whose key equals the lower-cased name.
  EntryRange FindEntriesByName(std::string_view name) const;
  bool ContainsName(std::string_view name) const;
  // The main asset, after its preload range is loaded (unless it is live).
  ObjectBase* GetMainAsset();
  // Loads preload-table entries [index, index + size) that are not live
  // (a range reaching past the table is cut to it).
  void LoadPreloadRange(int32_t preloadIndex, int32_t preloadSize);
  // For a name: preloads the first element of that name; for an empty
  // name: the main entry. Nothing when the element's asset is live or no
  // element has the name.
  void PreloadEntry(std::string_view name);
  // The first element of the name whose asset (or entity component) is of
  // the type; null when none.
  ObjectBase* LoadAsset(std::string_view name, AssetTypeFilter& filter);
  // Every match over the whole container, in key order.
  void LoadAllAssets(AssetTypeFilter& filter, std::vector<ObjectBase*>& out);
  // The objects of the range that match, each after its preload range.
  void CollectAssets(EntryRange range, AssetTypeFilter& filter, std::vector<ObjectBase*>& out, bool firstOnly);

 private:
  friend struct BundleAssetTransferAccess;
  template <class Reader>
  void ReadVersion1(Reader& reader);
  void SortContainer();

  LabeledVector<ScriptClassRecord> scriptClasses_;
  LabeledVector<BundleClassVersion> classVersions_;
  LabeledVector<ObjectRef> preloadTable_;
  AssetInfo mainAsset_;
  Container container_;
  StreamedArchiveReader* archiveReader_ = nullptr;
  BundleCachedFiles* cachedFiles_ = nullptr;
  std::vector<BundleFileEntry>* bundleFileList_ = nullptr;
};

template <class Reader>
void BundleAsset::ReadVersion1(Reader& reader) {
  LabeledVector<BundleContainerEntryV1> pairs{LabeledAllocator<BundleContainerEntryV1>(kLabelStoredObjects)};
  ObjectRef main;
  reader.Transfer(pairs, "container");
  reader.Transfer(main, "mainAsset");
  container_.clear();
  for (BundleContainerEntryV1& pair : pairs)
    container_.push_back(BundleContainerEntry{std::move(pair.first), AssetInfo{0, 0, pair.second}});
  mainAsset_ = AssetInfo{0, 0, main};
  SortContainer();
}

template <class TransferFunction>
void BundleAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  if constexpr (TransferFunction::kIsNamedReading) {
    if (transfer.StoredVersionEquals(1)) {
      ReadVersion1(transfer);
      return;
    }
  }
  transfer.Transfer(preloadTable_, "preloadTable");
  transfer.Transfer(container_, "container");
  transfer.Transfer(mainAsset_, "mainAsset");
  transfer.Transfer(scriptClasses_, "scriptClasses");
  transfer.Transfer(classVersions_, "classVersions");
  if constexpr (TransferFunction::kIsReading) SortContainer();
}

// BundleManager (class 147, global manager slot 14): the name table of the
// content shipped with the player. Per asset it also lists the objects the
// asset depends on, so that loading one named asset loads its dependencies
// first.
//
// Stored form: the name map (count, then per element its name and
// reference), then the dependency records (count, then per record the asset
// and its dependencies). After reading, the records are sorted by the
// asset's instance id.
struct DependencyRecord {
  static constexpr const char* kStoredTypeName = "AssetDependencies";
  ObjectRef asset;
  LabeledVector<ObjectRef> dependencies{LabeledAllocator<ObjectRef>(kLabelStoredObjects)};

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(asset, "asset");
    transfer.Transfer(dependencies, "dependencies");
  }
};

struct BundleManagerName {
  static constexpr const char* kStoredTypeName = "NamedReference";
  LabeledString first{kLabelString};
  ObjectRef second;

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    transfer.Transfer(first, "first");
    transfer.Transfer(second, "second");
  }
};

class BundleManager : public GlobalManagerBase {
  ORRERY_DECLARE_OBJECT_CLASS(BundleManager, GlobalManagerBase, 147)
  ORRERY_DECLARE_TRANSFER(BundleManager)
 public:
  BundleManager(AllocationLabel label, ObjectCreationMode mode);

  using NameMap = LabeledVector<BundleManagerName>;
  const NameMap& GetNameMap() const { return nameMap_; }
  const LabeledVector<DependencyRecord>& GetDependencyRecords() const { return dependencyRecords_; }
  // Building (tools and tests).
  void SetNameEntry(std::string_view name, ObjectRef object);
  void AddDependencyRecord(DependencyRecord record);

  // The element of the lower-cased name; GetNameMap().end() when none.
  NameMap::const_iterator Find(std::string_view name) const;
  NameMap::const_iterator Begin() const { return nameMap_.begin(); }
  // Loads, depth first, every object reachable from the asset through the
  // records, each at most once (an explicit stack: cycles and long chains
  // cost no call-stack depth).
  void LoadDependencies(InstanceId id);

 private:
  void SortAfterRead();

  LabeledVector<DependencyRecord> dependencyRecords_;
  NameMap nameMap_;
};

template <class TransferFunction>
void BundleManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.Transfer(nameMap_, "nameMap");
  transfer.Transfer(dependencyRecords_, "dependencyRecords");
  if constexpr (TransferFunction::kIsReading) SortAfterRead();
}

// The manager of slot 14, or null.
BundleManager* GetBundleManager();

// The class list entries of the bundle classes (142, 147).
bool GetBundleClassEntry(int32_t classId, ClassInitEntry& entry);

}  // namespace orrery
