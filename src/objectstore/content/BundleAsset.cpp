/*
 * Looks up assets by name in a content bundle and loads them together with the objects they need.
 * A typed lookup lower-cases the name, finds its range in the sorted container, loads each
 * candidate, asks the filter about it and, on a match, loads that element's slice of the preload
 * table. The manager keeps a sorted name table of its own and walks dependency records with an
 * explicit stack. Lookups are binary searches, so the tables must be sorted after reading and
 * before the first lookup; the add and set methods keep that order.
 */
#include "objectstore/content/BundleAsset.h"

#include <algorithm>
#include <set>

#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ComponentBase.h"
#include "core/objects/EntityObject.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "objectstore/content/StreamedArchiveReader.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(BundleAsset)
ORRERY_IMPLEMENT_TRANSFER(BundleManager)

namespace {

bool KeyLess(const LabeledString& a, std::string_view b) { return a.View() < b; }

// A stored id that has no live object is loaded.
ObjectBase* LiveOrLoaded(InstanceId id) {
  if (id == 0) return nullptr;
  if (ObjectBase* live = FindObjectByIdLocked(id)) return live;
  return LoadObjectByInstanceId(id);
}

}  // namespace

// Changes a copy byte by byte: 'Q' (81) becomes 81 - 65 + 97 = 113, 'q'. Bytes outside A-Z stay as
// they are, so the length and any multi-byte characters are kept.
LabeledString LowerCaseAsciiName(std::string_view name) {
  LabeledString lower(name);
  for (size_t i = 0; i < lower.Size(); ++i) {
    const char ch = lower[i];
    if (ch >= 'A' && ch <= 'Z') lower[i] = static_cast<char>(ch - 'A' + 'a');
  }
  return lower;
}

bool ClassIdAssetFilter::AssetMatches(ObjectBase* asset) { return IsObjectOfClass(asset, classId_); }

// Walks the components in index order, so with several of the class the lowest index wins.
ObjectBase* ClassIdAssetFilter::FindEntityComponent(EntityObject* entity) {
  if (entity == nullptr) return nullptr;
  for (int32_t i = 0; i < entity->GetComponentCount(); ++i) {
    ComponentBase* component = entity->GetComponentAt(i);
    if (IsObjectOfClass(component, classId_)) return component;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// BundleAsset

void BundleAsset::RegisterClass() { RegisterConcreteClass<BundleAsset>(); }

BundleAsset::BundleAsset(AllocationLabel label, ObjectCreationMode mode)
    : NamedAssetBase(label, mode),
      scriptClasses_(LabeledAllocator<ScriptClassRecord>(label)),
      classVersions_(LabeledAllocator<BundleClassVersion>(label)),
      preloadTable_(LabeledAllocator<ObjectRef>(label)),
      container_(LabeledAllocator<BundleContainerEntry>(label)) {
  StoreObjectFlags(kBundleObjectFlags);
}

// Clears the sources through their setters: the reader is shared and only loses this bundle's
// reference, while the other two are owned and deleted.
BundleAsset::~BundleAsset() {
  SetArchiveReader(nullptr);
  SetCachedFiles(nullptr);
  SetBundleFileList(nullptr);
}

void BundleAsset::SetArchiveReader(StreamedArchiveReader* reader) {
  if (reader == archiveReader_) return;
  if (reader != nullptr) reader->Retain();
  StreamedArchiveReader* old = archiveReader_;
  // The new reader is retained and stored before the old one is released, so nothing that Release
  // sets off can find the old pointer here or drop the last reference to the new reader.
  archiveReader_ = reader;
  if (old != nullptr) old->Release();
}

void BundleAsset::SetCachedFiles(BundleCachedFiles* files) {
  // Without this test, setting the current record again would delete it and keep a dangling
  // pointer. The record must come from new, as it is freed with delete.
  if (files == cachedFiles_) return;
  delete cachedFiles_;
  cachedFiles_ = files;
}

void BundleAsset::SetBundleFileList(std::vector<BundleFileEntry>* list) {
  if (list == bundleFileList_) return;
  delete bundleFileList_;
  bundleFileList_ = list;
}

// A stable sort keeps elements of equal name in their stored order, which decides the one
// LoadAsset and PreloadEntry take first. Keys are not lower-cased here.
void BundleAsset::SortContainer() {
  std::stable_sort(container_.begin(), container_.end(),
                   [](const BundleContainerEntry& a, const BundleContainerEntry& b) { return a.first.View() < b.first.View(); });
}

void BundleAsset::AddContainerEntry(std::string_view name, const AssetInfo& info) {
  // upper_bound gives the place behind equal names: adding "b" to a, b, b, c inserts at index 3.
  auto it = std::upper_bound(container_.begin(), container_.end(), name,
                             [](std::string_view key, const BundleContainerEntry& entry) { return key < entry.first.View(); });
  container_.insert(it, BundleContainerEntry{LabeledString(name), info});
}

// Names may repeat, so the answer is a range. With keys a, b, b, c the name "B" gives {1, 3}; "bb"
// gives {3, 3}, an empty range at the place where it would stand.
BundleAsset::EntryRange BundleAsset::FindEntriesByName(std::string_view name) const {
  const LabeledString lower = LowerCaseAsciiName(name);
  auto first = std::lower_bound(container_.begin(), container_.end(), lower.View(),
                                [](const BundleContainerEntry& entry, std::string_view key) {
                                  return KeyLess(entry.first, key);
                                });
  auto last = std::upper_bound(first, container_.end(), lower.View(),
                               [](std::string_view key, const BundleContainerEntry& entry) {
                                 return key < entry.first.View();
                               });
  return {static_cast<size_t>(first - container_.begin()), static_cast<size_t>(last - container_.begin())};
}

bool BundleAsset::ContainsName(std::string_view name) const {
  const EntryRange range = FindEntriesByName(name);
  return range.first != range.second;
}

void BundleAsset::LoadPreloadRange(int32_t preloadIndex, int32_t preloadSize) {
  // Both numbers come from the bundle: the range is cut to the table.
  if (preloadIndex < 0 || preloadSize <= 0) return;
  const size_t first = static_cast<size_t>(preloadIndex);
  if (first >= preloadTable_.size()) return;
  // The sum is made in size_t, where two int32_t values cannot overflow. With a table of 10, index
  // 8 and size 5, last is min(10, 13) = 10 and entries 8 and 9 are loaded.
  const size_t last = std::min(preloadTable_.size(), first + static_cast<size_t>(preloadSize));
  for (size_t i = first; i < last; ++i) {
    const InstanceId id = preloadTable_[i].instanceId;
    // Empty references and live objects are skipped. The result is not looked at, so one failed
    // load does not stop the rest of the range.
    if (id != 0 && FindObjectByIdLocked(id) == nullptr) LoadObjectByInstanceId(id);
  }
}

void BundleAsset::PreloadEntry(std::string_view name) {
  const AssetInfo* info = nullptr;
  if (name.empty()) {
    info = &mainAsset_;
  } else {
    const EntryRange range = FindEntriesByName(name);
    if (range.first == range.second) return;
    info = &container_[range.first].second;
  }
  // Only the asset itself is tested: while it is live, its range is not walked, even if some
  // object in that range is no longer live.
  if (FindObjectByIdLocked(info->asset.instanceId) != nullptr) return;
  // Copied: loading may read objects that change nothing here, but keep
  // the numbers apart from the table anyway.
  const AssetInfo chosen = *info;
  LoadPreloadRange(chosen.preloadIndex, chosen.preloadSize);
}

// The preload comes first so that the objects of the range are loaded before the main asset is
// resolved.
ObjectBase* BundleAsset::GetMainAsset() {
  PreloadEntry(std::string_view());
  return ResolveHandle(mainAsset_.asset.instanceId);
}

void BundleAsset::CollectAssets(EntryRange range, AssetTypeFilter& filter, std::vector<ObjectBase*>& out,
                                bool firstOnly) {
  range.second = std::min(range.second, container_.size());
  for (size_t i = range.first; i < range.second; ++i) {
    const AssetInfo info = container_[i].second;
    // The filter needs the object itself, so the candidate is loaded before its preload range;
    // elements that do not match never cost a preload.
    ObjectBase* asset = LiveOrLoaded(info.asset.instanceId);
    if (asset == nullptr) continue;
    if (filter.AssetMatches(asset)) {
      LoadPreloadRange(info.preloadIndex, info.preloadSize);
      out.push_back(asset);
      if (firstOnly) return;
    }
    // A matching entity is still searched for a component when firstOnly is false, so one element
    // can add two objects.
    if (EntityObject* entity = ObjectCast<EntityObject>(asset)) {
      if (ObjectBase* component = filter.FindEntityComponent(entity)) {
        const InstanceId componentId = component->GetInstanceId();
        LoadPreloadRange(info.preloadIndex, info.preloadSize);
        // The preload may have changed the world: the component is looked
        // up again by its id.
        if (ObjectBase* again = ResolveHandle(componentId)) out.push_back(again);
        if (firstOnly) return;
      }
    }
  }
}

// With firstOnly set, the list holds at most one object; an unknown name gives an empty range and
// so null.
ObjectBase* BundleAsset::LoadAsset(std::string_view name, AssetTypeFilter& filter) {
  std::vector<ObjectBase*> found;
  CollectAssets(FindEntriesByName(name), filter, found, true);
  return found.empty() ? nullptr : found.front();
}

void BundleAsset::LoadAllAssets(AssetTypeFilter& filter, std::vector<ObjectBase*>& out) {
  CollectAssets({0, container_.size()}, filter, out, false);
}

// ---------------------------------------------------------------------------
// BundleManager

void BundleManager::RegisterClass() { RegisterConcreteClass<BundleManager>(); }

BundleManager::BundleManager(AllocationLabel label, ObjectCreationMode mode)
    : GlobalManagerBase(label, mode),
      dependencyRecords_(LabeledAllocator<DependencyRecord>(label)),
      nameMap_(LabeledAllocator<BundleManagerName>(label)) {}

// Find needs the names in key order and LoadDependencies needs the records in instance-id order.
// Stable sorting means that, among duplicates, the one stored first is the one found.
void BundleManager::SortAfterRead() {
  std::stable_sort(nameMap_.begin(), nameMap_.end(), [](const BundleManagerName& a, const BundleManagerName& b) {
    return a.first.View() < b.first.View();
  });
  std::stable_sort(dependencyRecords_.begin(), dependencyRecords_.end(),
                   [](const DependencyRecord& a, const DependencyRecord& b) {
                     return a.asset.instanceId < b.asset.instanceId;
                   });
}

// Unlike the bundle's container, an existing name gets its reference replaced instead of a second
// element. The name is stored as given, but Find searches lower-cased, so pass it in lower case.
void BundleManager::SetNameEntry(std::string_view name, ObjectRef object) {
  auto it = std::lower_bound(nameMap_.begin(), nameMap_.end(), name,
                             [](const BundleManagerName& entry, std::string_view key) { return entry.first.View() < key; });
  if (it != nameMap_.end() && it->first.View() == name) {
    it->second = object;
  } else {
    nameMap_.insert(it, BundleManagerName{LabeledString(name), object});
  }
}

// A second record for the same asset goes behind the first, and LoadDependencies uses the first.
void BundleManager::AddDependencyRecord(DependencyRecord record) {
  auto it = std::upper_bound(dependencyRecords_.begin(), dependencyRecords_.end(), record.asset.instanceId,
                             [](InstanceId id, const DependencyRecord& entry) { return id < entry.asset.instanceId; });
  dependencyRecords_.insert(it, std::move(record));
}

BundleManager::NameMap::const_iterator BundleManager::Find(std::string_view name) const {
  const LabeledString lower = LowerCaseAsciiName(name);
  auto it = std::lower_bound(nameMap_.begin(), nameMap_.end(), lower.View(),
                             [](const BundleManagerName& entry, std::string_view key) { return entry.first.View() < key; });
  // lower_bound stops at the first name not less than the key, so a search for "b" in a, c lands
  // on c; the comparison turns that into a miss.
  if (it != nameMap_.end() && it->first.View() == lower.View()) return it;
  return nameMap_.end();
}

// The starting object is not resolved unless a record leads back to it. With records A: B, C and
// B: D, the order is B, D, C: each dependency is resolved before its own dependencies are entered.
void BundleManager::LoadDependencies(InstanceId id) {
  std::set<InstanceId> visited;
  struct Frame {
    size_t record;
    size_t next;
  };
  std::vector<Frame> stack;
  // Enters an id: its record (when it has one and was not visited) becomes
  // the top frame.
  auto enter = [&](InstanceId asset) {
    // This ends cycles: an asset's record is entered once. Ids without a record are not
    // remembered, so they are resolved again wherever they are listed.
    if (visited.count(asset) != 0) return;
    auto it = std::lower_bound(dependencyRecords_.begin(), dependencyRecords_.end(), asset,
                               [](const DependencyRecord& entry, InstanceId key) { return entry.asset.instanceId < key; });
    if (it == dependencyRecords_.end() || it->asset.instanceId != asset) return;
    visited.insert(asset);
    stack.push_back(Frame{static_cast<size_t>(it - dependencyRecords_.begin()), 0});
  };
  enter(id);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const DependencyRecord& record = dependencyRecords_[frame.record];
    if (frame.next >= record.dependencies.size()) {
      stack.pop_back();
      continue;
    }
    // The id is copied and next is advanced before enter runs, because its push_back may move the
    // frames and leave the frame reference dangling.
    const InstanceId dependency = record.dependencies[frame.next++].instanceId;
    ResolveHandle(dependency);
    enter(dependency);
  }
}

BundleManager* GetBundleManager() {
  ManagerBase* manager = GetManagerByIndex(kManagerSlotBundles);
  return ObjectCast<BundleManager>(static_cast<ObjectBase*>(manager));
}

// Writes entry only for the two classes handled here; for other ids it returns false and leaves
// the caller's entry unchanged.
bool GetBundleClassEntry(int32_t classId, ClassInitEntry& entry) {
  switch (classId) {
    case BundleAsset::kClassId:
      entry = ClassInitEntry{&BundleAsset::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    case BundleManager::kClassId:
      entry = ClassInitEntry{&BundleManager::RegisterClass, nullptr, nullptr, nullptr};
      return true;
    default:
      return false;
  }
}

}  // namespace orrery
