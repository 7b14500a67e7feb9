/*
 * Loads the script assemblies into the runtime and builds the lookups that tie native class ids
 * and engine entries to script classes and methods. AfterLoad selects the assemblies and hands the
 * selection to ReloadAssemblies, which unbinds script objects, empties the caches, loads the
 * images and then builds the allocation table and the engine entry table, in that order. Both
 * tables are filled first and published through atomic pointers, so a reader on another thread
 * sees a whole table or none. Replaced tables stay owned by the manager, because a reader may
 * still hold a pointer to one.
 */
#include "script/ScriptManager.h"
#include "script/ScriptImageHooks.h"

#include <atomic>

#include <algorithm>
#include <cstring>

#include "core/memory/ScriptAllocationScope.h"
#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/text/FormatString.h"
#include "core/text/PathUtilities.h"
#include "core/time/HighResTimer.h"
#include "script/ScriptAsset.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptNames.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptRuntimeStartup.h"
#include "script/ScriptPlatformServices.h"
#include "script/ScriptStrings.h"
#include "script/ScriptThreads.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(ScriptManager)

namespace {

// The allocation records of the loaded classes, by native class id: read by
// NewScriptObjectForClassId without the manager, from any thread. Filled
// whole before it is published; the manager keeps every table it published.
using AllocationTable = std::vector<ScriptClassAllocRecord*>;
std::atomic<const AllocationTable*> gAllocationTable{nullptr};

constexpr ReportFlags kAssemblyFailureFlags = 0x44;
// Objects of these classes must not outlive a reload (they were unbound).
constexpr int32_t kScriptBehaviourClassId = ScriptBehaviourComponent::kClassId;
constexpr int32_t kScriptAssetClassId = ScriptAsset::kClassId;

// The default also covers kEngineImage, which shares the engine namespace and differs only in
// where ResolveEngineScriptClasses looks for the class.
const char* NamespaceOf(EngineEntrySpace space) {
  switch (space) {
    case EngineEntrySpace::kCore: return kCoreNamespace;
    case EngineEntrySpace::kCollections: return kCollectionsNamespace;
    default: return kEngineNamespace;
  }
}

// One bit stands for one assembly slot, 32 to a word: slot 37 is bit 5 of word 1. Slots past the
// end of the selection read as not selected, so a selection may be shorter than the name list.
bool SelectionHas(const std::vector<uint32_t>& selection, size_t index) {
  const size_t word = index / 32;
  return word < selection.size() && (selection[word] & (1u << (index % 32))) != 0;
}

// Reads one assembly file relative to the data folder into the runtime.
ScriptAssembly* LoadScriptAssembly(const LabeledString& path) {
  LabeledString full = ScriptAbsolutePath(path.View());
  LabeledString bytes;
  if (!ReadScriptFile(bytes, full.View())) {
    // Every behaviour whose class it holds would be "without a script":
    // name the file once, here, where it was looked for.
    ReportErrorString(FormatString(kAssemblyMissingFormat, full.CStr()), 0, __FILE__, __LINE__, kReportError);
    return nullptr;
  }
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptImageOpenStatus status = 0;
  // The runtime copies the bytes; the name lets it find the symbol file
  // beside the assembly.
  ScriptImage* image = api.ScriptApiImageOpenFromData(bytes.Data(), static_cast<uint32_t>(bytes.Size()), 1, &status, 0,
                                                      full.CStr());
  if (status != 0 || image == nullptr) {
    LogPrintf(kAssemblyImageRefusedFormat, path.CStr());
    return nullptr;
  }
  LogPrintf(kAssemblyLoadingFormat, full.CStr());
  NotifyScriptImageOpened(image);
  ScriptAssembly* assembly = api.ScriptApiAssemblyLoadFromImage(image, full.CStr(), &status, 0);
  if (status != 0 || assembly == nullptr) {
    LogPrintf(kAssemblyRefusedFormat, path.CStr());
    return nullptr;
  }
  return assembly;
}

}  // namespace

// One engine class table: classes, array classes, runtime values and method
// records by entry number. The method records are the table's own, not the
// method cache's, which forgets its records at every reload.
struct ScriptManager::EngineEntryTable {
  explicit EngineEntryTable(ScriptMethodResolver* methodResolver) : resolver(methodResolver) {}
  ~EngineEntryTable() {
    // The records go back to the resolver that made them, so the resolver must outlive the table.
    // The manager's destructor empties engineEntryTables_ in its body, while methodResolver_ still
    // exists.
    for (ScriptMethodRecord* record : records) resolver->ReleaseRecord(record);
  }
  EngineEntryTable(const EngineEntryTable&) = delete;
  EngineEntryTable& operator=(const EngineEntryTable&) = delete;

  // An entry holds a class, an array class, a method record or a runtime value, depending on its
  // kind, hence the untyped pointer. Entries that could not be resolved stay null.
  void* entries[kEngineScriptEntryCount] = {};
  ScriptMethodResolver* resolver;
  std::vector<ScriptMethodRecord*> records;
};

// --- Construction ---

ScriptManager::ScriptManager(AllocationLabel label, ObjectCreationMode mode)
    : GlobalManagerBase(label, mode), classCache_(this), methodCache_(&methodResolver_, &classCache_) {
  SetManagerByIndex(kManagerSlotScripts, this);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // The runtime's hook slot and the platform's resolver are both optional; the hook is installed
  // only when both are there.
  if (api.ScriptApiInstallManagerHook != nullptr && GetScriptPlatformServices().resolveNativeLibrary != nullptr)
    api.ScriptApiInstallManagerHook(reinterpret_cast<void*>(GetScriptPlatformServices().resolveNativeLibrary));
  ClearClassTables();
}

ScriptManager::~ScriptManager() {
  AcquireScriptThreadRaises();
  // Withdrawn first, so that no later lookup can pick up a table which the next line or the member
  // destructors free.
  WithdrawPublishedTables();
  engineEntryTables_.clear();
  SetMessageRewriteHook(nullptr);
  methodCache_.Clear();
  classCache_.Clear();
}

void ScriptManager::RegisterClass() { RegisterConcreteClass<ScriptManager>(); }

bool ScriptManager::GetClassEntry(int32_t classId, ClassInitEntry& entry) {
  if (classId != kClassId) return false;
  entry = ClassInitEntry{&ScriptManager::RegisterClass, nullptr, nullptr, nullptr};
  return true;
}

// The cast is checked, so the result is null both when the slot is empty and when it holds a
// manager of another type. Callers must test for null.
ScriptManager* GetScriptManager() { return dynamic_cast<ScriptManager*>(GetManagerByIndex(kManagerSlotScripts)); }

// The two class maps are emptied, but the published tables are only withdrawn: their memory stays
// with the manager.
void ScriptManager::ClearClassTables() {
  classForClassId_.clear();
  classIdForClass_.clear();
  WithdrawPublishedTables();
}

void ScriptManager::WithdrawPublishedTables() {
  engineEntries_.store(nullptr, std::memory_order_release);
  // Only a table of this manager's: another manager's stays in effect.
  for (const auto& table : allocationTables_) {
    // A failed exchange overwrites `expected` with the pointer it found, so each pass needs a
    // fresh copy. Comparing and clearing are one atomic step, and since only one table can be
    // published at a time the loop stops at the first match.
    const AllocationTable* expected = table.get();
    if (gAllocationTable.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) break;
  }
}

void ScriptManager::NormaliseScriptAssets() {
  // Sorting by instance id puts equal references side by side, which std::unique needs to drop
  // duplicates. Ids 7, 3, 7 become 3, 7.
  std::sort(scriptAssets_.begin(), scriptAssets_.end(),
            [](const ObjectRef& a, const ObjectRef& b) { return a.instanceId < b.instanceId; });
  scriptAssets_.erase(std::unique(scriptAssets_.begin(), scriptAssets_.end()), scriptAssets_.end());
}

void ScriptManager::ReadFormerAssemblyNames(NamedFieldReader& reader) {
  // Slot 0 is reset to the engine assembly. Slot 1 is blanked and not removed, because names and
  // images are matched by index and a removal would shift all later slots.
  if (assemblyNames_.size() >= 2) {
    assemblyNames_[0] = kEngineAssemblyFileName;
    assemblyNames_[1] = "";
  }
  std::vector<LabeledString> former;
  reader.Transfer(former, kFormerAssemblyNameSetField);
  std::sort(former.begin(), former.end(),
            [](const LabeledString& a, const LabeledString& b) { return a.View() < b.View(); });
  former.erase(std::unique(former.begin(), former.end()), former.end());
  // Only names not yet listed are appended, so existing indices keep their meaning. With E, an
  // empty slot and A in the list, the former names B, A, B give E, empty, A, B.
  for (const LabeledString& name : former) {
    if (std::find(assemblyNames_.begin(), assemblyNames_.end(), name) == assemblyNames_.end())
      assemblyNames_.push_back(name);
  }
}

void ScriptManager::AddScriptAsset(ObjectBase* scriptAsset) {
  if (scriptAsset == nullptr) return;
  scriptAssets_.push_back(ObjectRef(scriptAsset->GetInstanceId()));
  NormaliseScriptAssets();
}

template <class Match>
ScriptAsset* ScriptManager::FindScriptAsset(Match match) {
  // Each reference is resolved on its own: a lookup may load assets, and a
  // reference that resolves to nothing (or to no script asset) is dropped.
  for (size_t i = 0; i < scriptAssets_.size();) {
    const InstanceId id = scriptAssets_[i].instanceId;
    ObjectBase* object = id != 0 ? ResolveHandle(id) : nullptr;
    if (object == nullptr || !IsClassDerivedFrom(object->GetClassId(), ScriptAsset::kClassId)) {
      // The erase moves the next reference into slot i, so the index is not advanced on this path.
      scriptAssets_.erase(scriptAssets_.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    auto* asset = static_cast<ScriptAsset*>(object);
    if (match(*asset)) return asset;
    ++i;
  }
  return nullptr;
}

ScriptAsset* ScriptManager::FindScriptClassRecord(ScriptClass* scriptClass) {
  if (scriptClass == nullptr) return nullptr;
  return FindScriptAsset([scriptClass](const ScriptAsset& asset) { return asset.GetScriptClass() == scriptClass; });
}

ScriptAsset* ScriptManager::FindScriptAssetByClassName(std::string_view className) {
  return FindScriptAsset([className](const ScriptAsset& asset) { return asset.GetScriptClassName().View() == className; });
}

ScriptAsset* ScriptManager::FindScriptAssetByFullName(std::string_view className, std::string_view namespaceName,
                                                      std::string_view assemblyName) {
  return FindScriptAsset([&](const ScriptAsset& asset) {
    return asset.GetScriptClassName().View() == className && asset.GetNamespace().View() == namespaceName &&
           asset.GetAssemblyName().View() == assemblyName;
  });
}

// --- Assemblies ---

void ScriptManager::AfterLoad(int32_t mode) {
  Super::AfterLoad(mode);
  // Without a runtime (the content tool) there is nothing to load into.
  if (IsScriptRuntimeRunning()) ReloadAssemblies(SelectPresentAssemblies());
}

std::vector<uint32_t> ScriptManager::SelectPresentAssemblies() const {
  const size_t count = assemblyNames_.size();
  // Rounded up to whole words: 32 names need one word and 33 need two.
  std::vector<uint32_t> selection((count + 31) / 32, 0u);
  // Slot 0 is selected without looking for its file; if the file is missing, the load reports it.
  // Slot 1 is not selected here, since the loop starts at 2. Five names with all files present
  // give bits 0, 2, 3 and 4, which is 0x1D.
  if (count >= 1) selection[0] |= 1u;
  for (size_t i = 2; i < count; ++i) {
    const LabeledString path = PathJoin(kScriptAssemblyFolderName, assemblyNames_[i].View());
    if (ScriptFileExists(path.View())) {
      selection[i / 32] |= 1u << (i % 32);
    } else if (!assemblyNames_[i].Empty()) {
      // Every behaviour whose class it holds would be "without a script":
      // name the file once, here, where it was looked for.
      ReportErrorString(FormatString(kAssemblyMissingFormat, ScriptAbsolutePath(path.View()).CStr()), 0, __FILE__,
                        __LINE__, kReportError);
    }
  }
  return selection;
}

void ScriptManager::UnbindAllScriptObjects() {
  // Behaviours are gathered as ids and resolved again one at a time, so one that no longer
  // resolves when its turn comes is skipped.
  std::vector<InstanceId> behaviours;
  FindObjectIdsOfClass(ScriptBehaviourComponent::kClassId, &behaviours, true);
  for (InstanceId id : behaviours) {
    if (auto* behaviour = dynamic_cast<ScriptBehaviourComponent*>(ResolveHandle(id))) behaviour->UnbindScriptObject();
  }
  // The second pass covers objects of all native classes: whatever still points at a script object
  // after the behaviours were unbound loses that pointer here, under the instance id table's lock.
  std::vector<ObjectBase*> objects;
  FindObjectsOfClass(ObjectBase::kClassId, &objects, true);
  InstanceIdTableLock lock;
  for (ObjectBase* object : objects)
    if (object->GetScriptObject() != nullptr) object->SetScriptObject(nullptr);
}

namespace {
// Goes up once in each reload, after the script objects are unbound. Code that keeps script
// pointers can compare two readings to learn whether a reload came between them.
std::atomic<uint32_t> gScriptReloadCount{0};
}  // namespace

uint32_t GetScriptReloadCount() { return gScriptReloadCount.load(std::memory_order_acquire); }

// The order matters: background loads finish, bindings go, tables are withdrawn, caches are
// emptied, and only then are new images loaded and new tables built. The result is
// kScriptReloadEngineMissing without an engine image, kScriptReloadSomeFailed when a selected slot
// ended up without an image, and kScriptReloadAllLoaded otherwise.
ScriptReloadResult ScriptManager::ReloadAssemblies(std::vector<uint32_t> selection) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  LogPrintf("%s", kReloadStartLine);
  // The loader thread loads objects and binds their script objects: it must
  // be idle while the bindings go.
  if (GetScriptPlatformServices().finishBackgroundLoads != nullptr) GetScriptPlatformServices().finishBackgroundLoads();
  const uint64_t start = HighResTimer::Now();
  // Assemblies that are already loaded are reported, but the reload goes on.
  if (!assemblyImages_.empty()) ReportError(kAssembliesAlreadyLoadedText, 0, __FILE__, __LINE__, kReportError);

  UnbindAllScriptObjects();
  gScriptReloadCount.fetch_add(1, std::memory_order_acq_rel);
  // Other threads may be reading the tables: they are withdrawn, not
  // cleared, before the caches free their records.
  WithdrawPublishedTables();
  methodCache_.Clear();
  classCache_.Clear();
  // The callback and the three flags are optional slots of the runtime table, so each is tested
  // before it is called.
  if (api.ScriptApiSetReloadCallback != nullptr)
    api.ScriptApiSetReloadCallback(reinterpret_cast<void*>(&ScriptReloadFilter));
  if (api.ScriptApiReloadFlagA != nullptr) api.ScriptApiReloadFlagA(0);
  if (api.ScriptApiReloadFlagB != nullptr) api.ScriptApiReloadFlagB(0);
  if (api.ScriptApiReloadFlagC != nullptr) api.ScriptApiReloadFlagC(0);

  if (IsScriptRuntimeRunning()) LoadSelectedAssemblies(selection);

  bool failed = false;
  for (size_t i = 0; i < assemblyNames_.size(); ++i) {
    if (!SelectionHas(selection, i)) continue;
    // A selected slot has failed when its image is null or when the image list ends before it. One
    // failure does not stop the loop, so each failed assembly gets its own report.
    if (i < assemblyImages_.size() && assemblyImages_[i] != nullptr) continue;
    LabeledString message = PathJoin(kScriptAssemblyFolderName, assemblyNames_[i].View());
    message += kAssemblyNotLoadedText;
    message += kAssemblyNotLoadedText2;
    ReportErrorString(message, 0, __FILE__, __LINE__, kAssemblyFailureFlags, GetInstanceId());
    failed = true;
  }
  // The unbinding above dropped the native side's hold on the old script objects, so a full
  // collection here can reclaim them before the new tables are built.
  if (IsScriptRuntimeRunning()) api.ScriptApiGcCollect(api.ScriptApiGcMaxGeneration());

  if (GetEngineImage() != nullptr) {
    // The allocation table has to come first: InitializeEngineScripts ends by running script code,
    // and NewScriptObjectForClassId returns null until that table is published.
    BuildScriptAllocationTable();
    InitializeEngineScripts();
    // The lookup serves as a plain count here. Objects left over are reported but do not change
    // the result.
    if (FindObjectIdsOfClass(kScriptBehaviourClassId, nullptr, false) > 0)
      ReportError(kBehaviourLeftAfterReloadText, 0, __FILE__, __LINE__, kReportError);
    if (FindObjectIdsOfClass(kScriptAssetClassId, nullptr, false) > 0)
      ReportError(kScriptAssetLeftAfterReloadText, 0, __FILE__, __LINE__, kReportError);
    // Nanoseconds divided by a million give milliseconds: 2500000 ns is logged as 2.5.
    const double milliseconds = static_cast<double>(HighResTimer::TicksToNanoseconds(HighResTimer::TicksSince(start))) / 1.0e6;
    LogPrintf(kReloadDurationFormat, milliseconds);
    return failed ? kScriptReloadSomeFailed : kScriptReloadAllLoaded;
  }
  // Without the engine image no class table can be built. The images are set to null but the list
  // keeps its length, so slot i still belongs to name i, and the field offsets of the former
  // classes are dropped as well.
  std::fill(assemblyImages_.begin(), assemblyImages_.end(), nullptr);
  ClearClassTables();
  ClearScriptObjectLayout();
  return kScriptReloadEngineMissing;
}

void ScriptManager::LoadSelectedAssemblies(const std::vector<uint32_t>& selection) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  for (size_t i = 0; i < assemblyNames_.size(); ++i) {
    const LabeledString path = PathJoin(kScriptAssemblyFolderName, assemblyNames_[i].View());
    if (SelectionHas(selection, i)) {
      // The list grows with nulls for slots that were passed over, so image i always belongs to
      // name i. With slots 0 and 2 selected on an empty list it ends with three entries, and entry
      // 1 is null.
      if (assemblyImages_.size() < i + 1) assemblyImages_.resize(i + 1, nullptr);
      assemblyImages_[i] = nullptr;
      if (assemblyNames_[i].Empty()) continue;  // a slot without an assembly
      ScriptAssembly* assembly = LoadScriptAssembly(path);
      assemblyImages_[i] = assembly != nullptr ? api.ScriptApiAssemblyGetImage(assembly) : nullptr;
    } else if (i < assemblyImages_.size()) {
      assemblyImages_[i] = nullptr;
    }
  }
  // Called after the loop, so the engine library's method runs once all selected assemblies have
  // been tried. A library without that method is not an error.
  ScriptMethodCall afterLoad;
  afterLoad.InitByName(kEngineNamespace, kEngineCallsClassName, kEngineAfterLoadMethodName);
  if (afterLoad.method != nullptr) afterLoad.Invoke();
}

int32_t ScriptManager::FindImageIndex(ScriptImage* image) const {
  // Empty slots are null too, so a null image is refused; otherwise it would match the first empty
  // slot.
  for (size_t i = 0; i < assemblyImages_.size(); ++i)
    if (assemblyImages_[i] == image && image != nullptr) return static_cast<int32_t>(i);
  return -1;
}

// --- Class tables ---

ScriptClass* ScriptManager::FindNearestScriptClassForClassId(int32_t classId, ScriptClass* root) {
  // The native class chain is the registry's: a loop up to class 0.
  for (int32_t current = classId; current >= 0; current = GetParentClassId(current)) {
    // A native class without a usable script class of its own name takes that of its nearest
    // ancestor. If class 4 derives from class 2 and only class 2 has a match, the answer for 4 is
    // the script class of 2. A class with the right name that does not derive from `root` is
    // passed over.
    ScriptClass* candidate = classCache_.Find(kEngineNamespace, GetClassNameById(current).CStr());
    if (candidate != nullptr && root != nullptr && IsScriptSubclassOf(candidate, root)) return candidate;
    if (current == ObjectBase::kClassId) break;
  }
  return nullptr;
}

// Builds both directions. classForClassId_ is indexed by native id and falls back to ancestors;
// classIdForClass_ is sorted by class pointer and holds exact name matches only.
void ScriptManager::BuildClassIdTables() {
  std::vector<int32_t> ids;
  CollectDerivedClassIds(ObjectBase::kClassId, ids, false);
  int32_t highest = 0;
  for (int32_t id : ids) highest = std::max(highest, id);
  // One slot for each id up to the highest: ids 0, 2 and 5 give six slots, and 1, 3 and 4 stay
  // null.
  classForClassId_.assign(static_cast<size_t>(highest) + 1, nullptr);
  classIdForClass_.clear();
  ScriptClass* root = classCache_.Find(kEngineNamespace, kEngineScriptEntries[kEngineRootObjectClass].className);
  for (int32_t id : ids) {
    if (id < 0) continue;
    classForClassId_[static_cast<size_t>(id)] = FindNearestScriptClassForClassId(id, root);
    // The inherited class from the line above is not used here. Several ids can share it, and the
    // reverse lookup would then name a descendant in place of the class itself.
    ScriptClass* own = classCache_.Find(kEngineNamespace, GetClassNameById(id).CStr());
    if (own == nullptr || root == nullptr || !IsScriptSubclassOf(own, root)) continue;
    auto position = std::lower_bound(classIdForClass_.begin(), classIdForClass_.end(), own,
                                     [](const std::pair<ScriptClass*, int32_t>& pair, ScriptClass* key) {
                                       // Comparing the addresses as integers gives one consistent
                                       // order for unrelated pointers.
                                       // FindNativeClassIdForScriptClass searches with the same
                                       // comparison, so the two must change together.
                                       return reinterpret_cast<uintptr_t>(pair.first) < reinterpret_cast<uintptr_t>(key);
                                     });
    // When two ids lead to the same script class, the id handled later replaces the earlier one.
    if (position != classIdForClass_.end() && position->first == own)
      position->second = id;
    else
      classIdForClass_.insert(position, {own, id});
  }
}

void ScriptManager::BuildScriptAllocationTable() {
  BuildClassIdTables();
  // Indexed by native class id like classForClassId_, with null where an id has no script class.
  auto table = std::make_unique<AllocationTable>(classForClassId_.size(), nullptr);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  for (size_t i = 0; i < classForClassId_.size(); ++i) {
    if (classForClassId_[i] != nullptr)
      (*table)[i] = api.ScriptApiClassAllocRecord(api.ScriptApiDomainGet(), classForClassId_[i]);
  }
  // Pairs with the acquire load in NewScriptObjectForClassId: a thread that sees this pointer also
  // sees the filled entries.
  gAllocationTable.store(table.get(), std::memory_order_release);
  // Moving the unique_ptr does not move the table, so the address published above stays valid.
  // Earlier tables remain in the list.
  allocationTables_.push_back(std::move(table));
}

void ScriptManager::ResolveEngineScriptClasses() {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  auto table = std::make_unique<EngineEntryTable>(&methodResolver_);
  for (const EngineScriptEntry& entry : kEngineScriptEntries) {
    void* value = nullptr;
    switch (entry.kind) {
      case EngineEntryKind::kClass:
        // The lookup is quiet because a missing class is reported below, and only when the entry
        // is marked as required.
        value = entry.space == EngineEntrySpace::kEngineImage
                    ? FindEngineScriptClass(entry.className, true)
                    : classCache_.Find(NamespaceOf(entry.space), entry.className);
        if (value == nullptr && entry.required) {
          ReportErrorString(FormatString(kMissingEngineClassFormat, NamespaceOf(entry.space), entry.className), 0,
                            __FILE__, __LINE__, kReportError);
        }
        break;
      case EngineEntryKind::kMethod:
        if (const ScriptMethodRecord* found =
                methodCache_.Find(NamespaceOf(entry.space), entry.className, entry.methodName, kMethodFilterNone)) {
          ScriptMethodRecord* own = methodResolver_.CreateRecord(found->method);
          // Each record is held twice: in `records`, from which the destructor releases it, and in
          // `entries`, where lookups by number find it.
          table->records.push_back(own);
          value = own;
        }
        if (value == nullptr && entry.required) {
          ReportErrorString(FormatString(kMissingEngineMethodFormat, entry.className, entry.methodName), 0, __FILE__,
                            __LINE__, kReportError);
        }
        break;
      case EngineEntryKind::kArrayClass:
        // The element class is read from the table being filled, so an element's entry must stand
        // before its array entry in kEngineScriptEntries. Otherwise the array class stays null.
        if (auto* element = static_cast<ScriptClass*>(table->entries[entry.arrayOf]))
          value = api.ScriptApiArrayClassOf(element, 1);
        break;
      case EngineEntryKind::kRuntimeValue:
        value = api.ScriptApiStartupValue114 != nullptr ? api.ScriptApiStartupValue114() : nullptr;
        break;
      case EngineEntryKind::kUnused:
        break;
    }
    table->entries[entry.index] = value;
  }
  // Until this store GetEngineEntry returns null for every index, because the reload withdrew the
  // former table. The release order makes the filled entries visible together with the pointer.
  engineEntries_.store(table.get(), std::memory_order_release);
  engineEntryTables_.push_back(std::move(table));
}

void ScriptManager::InitializeEngineScripts() {
  // Must run first: GetEngineClass below reads the table that this call publishes.
  ResolveEngineScriptClasses();
  // Where native code finds the fields it shares with script objects.
  ScriptObjectLayout& layout = GetMutableScriptObjectLayout();
  if (!UpdateRootObjectLayout(GetEngineClass(kEngineRootObjectClass))) {
    ReportErrorString(FormatString(kMissingEngineClassFormat, kEngineNamespace,
                                   kEngineScriptEntries[kEngineRootObjectClass].className),
                      0, __FILE__, __LINE__, kReportError);
  }
  // Field offsets belong to the classes just loaded, so they are looked up again in each reload.
  layout.coroutineRecordOffset = FindScriptFieldOffset(GetEngineClass(kEngineCoroutineHandleClass), kCoroutineRecordField);
  layout.waitSecondsOffset = FindScriptFieldOffset(GetEngineClass(kEngineWaitSecondsClass), kWaitSecondsField);
  layout.nativeRecordSlotOffset = FindScriptFieldOffset(GetEngineClass(kEngineNativeRecordClass), kNativeRecordSlotField);
  layout.operationOffset = FindScriptFieldOffset(GetEngineClass(kEngineAsyncOperationClass), kNativeOperationField);
  layout.downloadOperationOffset = FindScriptFieldOffset(GetEngineClass(kEngineDownloadClass), kNativeOperationField);

  ScriptMethod* start = FindEngineScriptMethod(kEngineCallsClassName, kEngineStartMethodName);
  // FindEngineScriptMethod has already reported the missing method.
  if (start == nullptr) return;
  // The data folder as scripts see it, with the separator of this system.
  LabeledString folder = ScriptDataFolder();
  // A folder /data/game becomes /data/game/. An empty folder stays empty, since a lone separator
  // would name the root of the file system.
  if (!folder.Empty() && folder.Back() != '/') folder += '/';
  void* arguments[1] = {NewScriptStringFromLabeledString(folder)};
  ScriptObject* exception = nullptr;
  const ScriptCallOutOfAllocationScope scriptCode;
  GetScriptRuntimeApi().ScriptApiInvokeMethod(start, nullptr, arguments, &exception);
  // An exception from the start method is logged, and the reload goes on.
  if (exception != nullptr) LogScriptException(exception, 0, LabeledString());
}

ScriptClass* ScriptManager::GetScriptClassForClassId(int32_t classId) const {
  if (classId < 0 || static_cast<size_t>(classId) >= classForClassId_.size()) return nullptr;
  return classForClassId_[static_cast<size_t>(classId)];
}

// Finds exact entries only and does not climb to parent classes: a content class that derives from
// an engine class gives -1 unless it has an entry itself.
int32_t ScriptManager::FindNativeClassIdForScriptClass(ScriptClass* scriptClass) const {
  auto position = std::lower_bound(classIdForClass_.begin(), classIdForClass_.end(), scriptClass,
                                   [](const std::pair<ScriptClass*, int32_t>& pair, ScriptClass* key) {
                                     return reinterpret_cast<uintptr_t>(pair.first) < reinterpret_cast<uintptr_t>(key);
                                   });
  return position != classIdForClass_.end() && position->first == scriptClass ? position->second : -1;
}

ScriptClass* ScriptManager::FindEngineScriptClass(const char* className, bool quiet) const {
  ScriptImage* image = GetEngineImage();
  ScriptClass* found =
      image != nullptr && className != nullptr
          ? GetScriptRuntimeApi().ScriptApiClassFromName(image, kEngineNamespace, className)
          : nullptr;
  if (found == nullptr && !quiet) {
    ReportErrorString(FormatString(kMissingScriptClassFormat, className != nullptr ? className : ""), 0, __FILE__,
                      __LINE__, kReportError);
  }
  return found;
}

ScriptClass* ScriptManager::FindScriptClassInAssembly(const char* className, const char* namespaceName,
                                                      const char* assemblyName) const {
  if (className == nullptr || namespaceName == nullptr || assemblyName == nullptr) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptImage* image = nullptr;
  const std::string_view wanted(assemblyName);
  auto listed = std::find_if(assemblyNames_.begin(), assemblyNames_.end(),
                             [&](const LabeledString& name) { return name.View() == wanted; });
  // A listed name is answered from its own slot alone; if that image is null the result is null,
  // without asking the runtime. Only a name that is not in the list is parsed and searched among
  // the assemblies the runtime has loaded.
  if (listed != assemblyNames_.end()) {
    const size_t index = static_cast<size_t>(listed - assemblyNames_.begin());
    image = index < assemblyImages_.size() ? assemblyImages_[index] : nullptr;
  } else if (ScriptAssemblyName* parsed = api.ScriptApiParseAssemblyName(assemblyName)) {
    if (ScriptAssembly* loaded = api.ScriptApiFindLoadedAssembly(parsed)) image = api.ScriptApiAssemblyGetImage(loaded);
    // Freed whether or not an assembly was found, since the parsed name belongs to this function.
    api.ScriptApiAssemblyNameFree(parsed);
  }
  return image != nullptr ? api.ScriptApiClassFromName(image, namespaceName, className) : nullptr;
}

ScriptClass* ScriptManager::GetEngineClass(int32_t index) const {
  // The entry's kind is not checked here, so `index` must be that of a class or an array class.
  return static_cast<ScriptClass*>(GetEngineEntry(index));
}

const ScriptMethodRecord* ScriptManager::GetEngineMethod(int32_t index) const {
  // The range is tested before the index reaches the static table, and the kind test keeps a class
  // pointer from being returned as a method record.
  if (index < 0 || index >= kEngineScriptEntryCount || kEngineScriptEntries[index].kind != EngineEntryKind::kMethod)
    return nullptr;
  return static_cast<const ScriptMethodRecord*>(GetEngineEntry(index));
}

void* ScriptManager::GetEngineEntry(int32_t index) const {
  if (index < 0 || index >= kEngineScriptEntryCount) return nullptr;
  // The pointer is loaded once and may be null before the first load or during a reload, so
  // callers must expect null even for a valid index.
  const EngineEntryTable* table = engineEntries_.load(std::memory_order_acquire);
  return table != nullptr ? table->entries[index] : nullptr;
}

ScriptClass* ScriptManager::FindClass(const char* namespaceName, const char* className) {
  return FindScriptClassInImages(namespaceName, className);
}

// --- Free functions ---

ScriptObject* NewScriptObjectForClassId(int32_t classId) {
  // Loaded once, so the size check and the entry come from the same table even if a reload
  // publishes another in between.
  const AllocationTable* table = gAllocationTable.load(std::memory_order_acquire);
  if (table == nullptr || classId < 0 || static_cast<size_t>(classId) >= table->size()) return nullptr;
  ScriptClassAllocRecord* record = (*table)[static_cast<size_t>(classId)];
  if (record == nullptr) return nullptr;
  // The runtime does not wrap this call (ScriptThreads.h).
  ScriptUnsafeRegion unsafe;
  return GetScriptRuntimeApi().ScriptApiNewObjectFromRecord(record);
}

ScriptClass* FindScriptClassInImages(const char* namespaceName, const char* className) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (namespaceName == nullptr || className == nullptr || api.ScriptApiGetCoreImage == nullptr) return nullptr;
  // The runtime's core image is asked first, then the loaded assemblies in slot order. The first
  // hit wins, so a core class hides one of the same name and namespace in a content assembly.
  if (ScriptClass* found = api.ScriptApiClassFromName(api.ScriptApiGetCoreImage(), namespaceName, className))
    return found;
  ScriptManager* manager = GetScriptManager();
  if (manager == nullptr) return nullptr;
  for (ScriptImage* image : manager->GetAssemblyImages()) {
    if (image == nullptr) continue;
    if (ScriptClass* found = api.ScriptApiClassFromName(image, namespaceName, className)) return found;
  }
  return nullptr;
}

ScriptMethod* FindScriptMethodByClassName(const char* className, const char* methodName) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // The first namespace that has the class decides. If the method is missing there, the result is
  // null and the second namespace is not tried.
  for (const char* namespaceName : {kEngineNamespace, kSecondScriptNamespace}) {
    if (ScriptClass* found = FindScriptClassInImages(namespaceName, className))
      return api.ScriptApiClassGetMethod(found, methodName, -1);
  }
  return nullptr;
}

ScriptMethod* FindEngineScriptMethod(const char* className, const char* methodName) {
  ScriptClass* found = FindScriptClassInImages(kEngineNamespace, className);
  ScriptMethod* method = found != nullptr ? GetScriptRuntimeApi().ScriptApiClassGetMethod(found, methodName, -1) : nullptr;
  // A missing class and a missing method end in the same report, because `method` is null in both
  // cases.
  if (method == nullptr)
    ReportErrorString(FormatString(kMissingEngineMethodFormat, className, methodName), 0, __FILE__, __LINE__,
                      kReportError);
  return method;
}

bool IsScriptSubclassOf(ScriptClass* scriptClass, ScriptClass* parent) {
  // Null on either side gives false, so an unresolved class can be passed in without a test by the
  // caller.
  if (scriptClass == nullptr || parent == nullptr) return false;
  return GetScriptRuntimeApi().ScriptApiClassIsSubclassOf(scriptClass, parent, 1) != 0;
}

}  // namespace orrery
