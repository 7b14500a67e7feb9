// ScriptManager (class 116, manager slot 5): loads the content's script
// assemblies into the running script runtime and keeps what the rest of the
// bridge reaches the runtime's classes through: the assembly list and the
// images loaded from it, the references of every script asset, the class
// and method caches, the engine class table (EngineScriptContract.h) and the
// tables that map native class ids to script classes and back.
//
// The assemblies are loaded by the manager's after-load call, when it is
// read from the global-managers file; entry 0 of the list is the engine's
// own script library, entry 1 is never loaded, entries from 2 on are the
// content's. Main thread only, apart from the engine class table and the
// wrapper allocation table, which any thread may read (an audio filter's
// call on the mixer's thread, a wrapper made on a loader thread): each is
// filled whole and then published, and a reload withdraws it and publishes
// a new one, never clearing or freeing one that a thread may still read.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/objects/ManagerBase.h"
#include "core/objects/ObjectRef.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"
#include "script/EngineScriptContract.h"
#include "script/ScriptCaches.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

struct ClassInitEntry;
class ScriptAsset;

// Results of ReloadAssemblies.
enum ScriptReloadResult : int32_t {
  kScriptReloadAllLoaded = 0,
  kScriptReloadSomeFailed = 1,    // the engine library loaded, another selected one did not
  kScriptReloadEngineMissing = 2,  // the engine library did not load: no script can run
};

class ScriptManager final : public GlobalManagerBase, public ScriptClassResolver {
  ORRERY_DECLARE_OBJECT_CLASS(ScriptManager, GlobalManagerBase, 116)
  ORRERY_DECLARE_TRANSFER(ScriptManager)
 public:
  static constexpr int32_t kStoredVersion = 2;
  // The older field that held a set of assembly names (stored version 1).
  static constexpr const char* kFormerAssemblyNameSetField = "assemblyNameSet";

  ScriptManager(AllocationLabel label, ObjectCreationMode mode);
  ~ScriptManager() override;

  // Selects the present assemblies and loads them.
  void AfterLoad(int32_t mode) override;

  // --- Assemblies ---
  // Bit i (word i / 32, bit i % 32) set for each assembly to load: always the
  // engine library, never entry 1, a content assembly when its file exists.
  std::vector<uint32_t> SelectPresentAssemblies() const;
  ScriptReloadResult ReloadAssemblies(std::vector<uint32_t> selection);
  const std::vector<LabeledString>& GetAssemblyNames() const { return assemblyNames_; }
  std::vector<LabeledString>& MutableAssemblyNames() { return assemblyNames_; }
  const std::vector<ScriptImage*>& GetAssemblyImages() const { return assemblyImages_; }
  ScriptImage* GetEngineImage() const { return assemblyImages_.empty() ? nullptr : assemblyImages_[0]; }
  // The index of the image in the list, or -1.
  int32_t FindImageIndex(ScriptImage* image) const;

  // --- Class tables ---
  ScriptClass* GetScriptClassForClassId(int32_t classId) const;
  // The native class id paired with exactly this class, or -1.
  int32_t FindNativeClassIdForScriptClass(ScriptClass* scriptClass) const;
  size_t GetClassTableSize() const { return classForClassId_.size(); }
  // A class of the engine namespace in the engine library's image; a missing
  // one is reported unless quiet.
  ScriptClass* FindEngineScriptClass(const char* className, bool quiet) const;
  // The class named by an assembly name as stored in content: a listed
  // assembly's own image, else the runtime's loaded assembly of that name.
  ScriptClass* FindScriptClassInAssembly(const char* className, const char* namespaceName,
                                         const char* assemblyName) const;

  // --- The engine class table (any thread; none while no table is
  // published) ---
  ScriptClass* GetEngineClass(int32_t index) const;
  const ScriptMethodRecord* GetEngineMethod(int32_t index) const;
  void* GetEngineEntry(int32_t index) const;

  // --- Script assets ---
  // The lookups walk the references in ascending instance id, load what is
  // not in memory and drop references that do not resolve to a script
  // asset; the first match wins.
  void AddScriptAsset(ObjectBase* scriptAsset);
  ScriptAsset* FindScriptClassRecord(ScriptClass* scriptClass);
  ScriptAsset* FindScriptAssetByClassName(std::string_view className);
  ScriptAsset* FindScriptAssetByFullName(std::string_view className, std::string_view namespaceName,
                                         std::string_view assemblyName);
  const std::vector<ObjectRef>& GetScriptAssetReferences() const { return scriptAssets_; }
  std::vector<ObjectRef>& MutableScriptAssetReferences() { return scriptAssets_; }

  // --- After a reload ---
  virtual void BuildScriptAllocationTable();
  virtual void InitializeEngineScripts();

  ScriptClassCache& GetClassCache() { return classCache_; }
  ScriptMethodCache& GetMethodCache() { return methodCache_; }

  // ScriptClassResolver.
  ScriptClass* FindClass(const char* namespaceName, const char* className) override;
  ScriptClass* AdoptClass(ScriptClass* runtimeClass) override { return runtimeClass; }

  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);

 private:
  void ClearClassTables();
  void BuildClassIdTables();
  ScriptClass* FindNearestScriptClassForClassId(int32_t classId, ScriptClass* root);
  void ResolveEngineScriptClasses();
  void LoadSelectedAssemblies(const std::vector<uint32_t>& selection);
  void UnbindAllScriptObjects();
  void ReadFormerAssemblyNames(NamedFieldReader& reader);
  void NormaliseScriptAssets();
  template <class Match>
  ScriptAsset* FindScriptAsset(Match match);

  struct EngineEntryTable;
  // Withdraws the published tables; the tables themselves stay.
  void WithdrawPublishedTables();

  // The set of script asset references, ascending by instance id.
  std::vector<ObjectRef> scriptAssets_;
  // The engine class table in effect (null while none is), and every table
  // published so far: a table is kept until the manager goes, since a thread
  // may still read an entry of one that a reload replaced.
  std::atomic<const EngineEntryTable*> engineEntries_{nullptr};
  std::vector<ScriptClass*> classForClassId_;
  // (class, native class id), sorted by the class's address.
  std::vector<std::pair<ScriptClass*, int32_t>> classIdForClass_;
  ScriptClassCache classCache_;
  ScriptMethodResolver methodResolver_;
  ScriptMethodCache methodCache_;
  std::vector<ScriptImage*> assemblyImages_;
  std::vector<LabeledString> assemblyNames_;
  std::vector<std::unique_ptr<EngineEntryTable>> engineEntryTables_;
  // Every wrapper allocation table published so far (kept as the engine
  // tables are); the one in effect is read without the manager.
  std::vector<std::unique_ptr<const std::vector<ScriptClassAllocRecord*>>> allocationTables_;
};

template <class TransferFunction>
void ScriptManager::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(scriptAssets_, "scriptAssets");
  transfer.Transfer(assemblyNames_, "assemblyNames");
  if constexpr (TransferFunction::kIsNamedReading) {
    if (transfer.StoredVersionAtMost(1)) ReadFormerAssemblyNames(transfer);
  }
  if constexpr (TransferFunction::kIsReading) NormaliseScriptAssets();
}

// Manager slot 5, or null.
ScriptManager* GetScriptManager();
// How many times the script assemblies were loaded or reloaded. What native
// code keeps of the scripts (delegates) belongs to the count it was made at:
// after a reload it names replaced code and is dropped.
uint32_t GetScriptReloadCount();

// A new, unbound script object of the class recorded for the native class
// id: its allocation only, no constructor. None without a record.
ScriptObject* NewScriptObjectForClassId(int32_t classId);

// The core library's image first, then each loaded assembly in list order.
ScriptClass* FindScriptClassInImages(const char* namespaceName, const char* className);
// A method (any parameter count) of the class of that name in the engine
// namespace, then the global namespace; none when missing.
ScriptMethod* FindScriptMethodByClassName(const char* className, const char* methodName);
// The same in the engine namespace only, with one report when missing.
ScriptMethod* FindEngineScriptMethod(const char* className, const char* methodName);

// Whether a class derives from another (or is it), interfaces counted.
bool IsScriptSubclassOf(ScriptClass* scriptClass, ScriptClass* parent);

}  // namespace orrery
