// ScriptAsset (class 115): names one script class by assembly, namespace and
// class name, as stored in content, and turns that name into what script
// behaviours need: the runtime class, a state code saying whether the class
// can be bound, and the class's method table (one entry per role and per
// script-receivable message) with a map of its instance methods by name.
// Every behaviour of the class shares the asset's table (held by reference,
// so that a behaviour keeps its table while the asset resolves again).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/TextDataAssetBase.h"
#include "core/objects/ObjectTransfer.h"
#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

struct ClassInitEntry;
struct ScriptMethodRecord;

// Binding state codes of a script asset (copied into its behaviours).
enum ScriptStateCode : int32_t {
  kScriptStateUnresolved = -1,  // no asset, or its class was never resolved
  kScriptStateBehaviour = 0,    // derives from the engine's behaviour base class
  kScriptStateStandalone = 1,   // derives from the engine's standalone script object class
  kScriptStateNeither = 2,
  kScriptStateClassMissing = 4,
  kScriptStateAbstract = 5,
};

// What a script class offers its behaviours, built once per resolution.
struct ScriptMethodTable {
  ScriptClass* scriptClass = nullptr;
  int32_t stateCode = kScriptStateUnresolved;
  int32_t executionOrder = 0;
  // kBehaviourRoleCount role entries, then one per message id; null where
  // the class has no acceptable method.
  std::vector<const ScriptMethodRecord*> methods;
  // Per entry: the runtime method of an accepted method, else 0.
  std::vector<uintptr_t> entryPoints;
  // The class's instance methods by name, the most derived definition of
  // each (parents included).
  std::map<std::string, const ScriptMethodRecord*, std::less<>> byName;
};

class ScriptAsset final : public TextDataAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(ScriptAsset, TextDataAssetBase, 115)
  ORRERY_DECLARE_TRANSFER(ScriptAsset)
 public:
  static constexpr int32_t kStoredVersion = 4;
  static constexpr uint32_t kStoredMetaFlags = 16;
  static constexpr uint32_t kFlagMetaFlags = 1;

  ScriptAsset(AllocationLabel label, ObjectCreationMode mode);
  // Cancels the schedules of the behaviours that use the asset and unbinds
  // them first: they hold its table.
  ~ScriptAsset() override;

  // The parent's step, then (unless flag 2) ResolveScriptClass.
  void AfterLoad(int32_t mode) override;
  // Resolves the class again.
  virtual void Refresh() { ResolveScriptClass(); }

  virtual const LabeledString& GetScriptClassName() const { return className_; }
  LabeledString GetNamespace() const { return namespaceName_; }
  const LabeledString& GetAssemblyName() const { return assemblyName_; }
  // "Namespace.Class", or the class name without a namespace.
  LabeledString GetFullClassName() const;
  void SetNames(std::string_view className, std::string_view namespaceName, std::string_view assemblyName);
  // The names of a runtime class (and its assembly's full name).
  void SetClassNames(ScriptClass* scriptClass);

  bool ResolveScriptClass();
  // True when the class can be bound (state codes 0 and 1).
  bool SetScriptClass(ScriptClass* scriptClass);

  ScriptClass* GetScriptClass() const { return table_->scriptClass; }
  int32_t GetStateCode() const { return table_->stateCode; }
  int32_t GetExecutionOrder() const { return executionOrder_; }
  void SetExecutionOrder(int32_t order) { executionOrder_ = order; }
  // The current table (shared with the behaviours bound to it).
  const std::shared_ptr<const ScriptMethodTable>& GetMethodTable() const { return tableShared_; }

  static bool GetClassEntry(int32_t classId, ClassInitEntry& entry);
  // The older field that held the assembly name (stored version 1 and
  // lower), and its conversions.
  static constexpr const char* kFormerAssemblyField = "assemblyIdentifier";

 private:
  void BuildMethodTable(ScriptMethodTable& table);
  bool CheckMethodParameters(const ScriptMethodRecord* record, const int32_t* expectedEntries, int32_t count);
  bool CheckMessageMethod(const ScriptMethodRecord* record, int32_t messageId);
  void ReportMethodProblem(const LabeledString& text);
  void ReadFormerAssemblyName(NamedFieldReader& reader);
  void NewTable();

  int32_t executionOrder_ = 0;
  int32_t secondValue_ = 0;
  LabeledString className_{kLabelString};
  LabeledString namespaceName_{kLabelString};
  LabeledString assemblyName_{kLabelString};
  uint8_t storedFlag_ = 0;
  // The table being built or current; behaviours keep their own reference.
  ScriptMethodTable* table_ = nullptr;
  std::shared_ptr<const ScriptMethodTable> tableShared_;
};

template <class TransferFunction>
void ScriptAsset::Transfer(TransferFunction& transfer) {
  Super::Transfer(transfer);
  transfer.SetVersion(kStoredVersion);
  transfer.Transfer(executionOrder_, "executionOrder", kStoredMetaFlags);
  transfer.Transfer(secondValue_, "secondValue", kStoredMetaFlags);
  transfer.Transfer(className_, "className", kStoredMetaFlags);
  transfer.Align();
  transfer.Transfer(namespaceName_, "namespaceName", kStoredMetaFlags);
  transfer.Align();
  transfer.Transfer(assemblyName_, "assemblyName", kStoredMetaFlags);
  transfer.Align();
  transfer.Transfer(storedFlag_, "storedFlag", kFlagMetaFlags);
  transfer.Align();
  if constexpr (TransferFunction::kIsNamedReading) {
    if (transfer.StoredVersionAtMost(1)) ReadFormerAssemblyName(transfer);
  }
}

// The script runtime's check of asset texts (the text asset's hook): a text
// the runtime cannot make a script string of is refused; while no runtime
// runs every text is accepted.
bool ScriptRuntimeAcceptsText(const LabeledString& text);

// A new script asset for a runtime class, made at run time: runtime
// instance id, reset, names of the class, listed by the script manager,
// resolved (AfterLoad 4).
ScriptAsset* CreateScriptAssetForClass(ScriptClass* scriptClass);

// The registered native class id of a script class: the first class of its
// ancestry (itself included) in the engine namespace whose name is a
// registered class name (the standalone script base counting as the
// behaviour base); -1 when none.
int32_t GetNativeClassIdForScriptClass(ScriptClass* scriptClass);

// The networking subsystem's hook for methods carrying the remote-call
// attribute, called when a script class resolves (none installed: nothing).
using RemoteCallRegistrationHook = void (*)(const char* methodName, ScriptMethod* method);
void SetRemoteCallRegistrationHook(RemoteCallRegistrationHook hook);

}  // namespace orrery
