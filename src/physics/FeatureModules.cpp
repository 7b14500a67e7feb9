/*
 * Keeps a fixed array of callback pairs and walks it once for classes and once for bindings.
 * Either pass first calls the default registrar if the table is empty, so a registrar that adds a
 * module in the first pass is not called again in the second.
 */
#include "physics/FeatureModules.h"

#include "core/log/Log.h"
#include "core/objects/ClassInitTable.h"
#include "core/objects/ClassList.h"

namespace orrery {

namespace {

struct FeatureModule {
  FeatureModuleClassCallback classCallback = nullptr;
  FeatureModuleBindingCallback bindingCallback = nullptr;
};

FeatureModule gModules[kFeatureModuleCapacity];
int32_t gModuleCount = 0;
DefaultFeatureModuleRegistrar gDefaultRegistrar = nullptr;

void RegisterDefaultWhenEmpty() {
  if (gModuleCount == 0 && gDefaultRegistrar != nullptr) gDefaultRegistrar();
}

// The runner takes no arguments, so this supplies the process's table.
void RunClassCallbacksOnProcessTable() { RegisterFeatureModuleClasses(GetClassInitTable()); }

}  // namespace

int32_t RegisterFeatureModule(FeatureModuleClassCallback classCallback, FeatureModuleBindingCallback bindingCallback) {
  if (gModuleCount >= kFeatureModuleCapacity) {
    ReportError("The feature-module table is full: a module was not registered", 0, __FILE__, __LINE__, kReportError);
    return gModuleCount;
  }
  gModules[gModuleCount] = FeatureModule{classCallback, bindingCallback};
  return ++gModuleCount;
}

int32_t GetFeatureModuleCount() { return gModuleCount; }

void RegisterFeatureModuleClasses(ClassInitTable& context) {
  RegisterDefaultWhenEmpty();
  // The count is read again on each turn, so a module registered by a callback is still reached in
  // this pass.
  for (int32_t i = 0; i < gModuleCount; ++i)
    if (gModules[i].classCallback != nullptr) gModules[i].classCallback(context);
}

void RegisterFeatureModuleBindings() {
  RegisterDefaultWhenEmpty();
  for (int32_t i = 0; i < gModuleCount; ++i)
    if (gModules[i].bindingCallback != nullptr) gModules[i].bindingCallback();
}

void SetDefaultFeatureModuleRegistrar(DefaultFeatureModuleRegistrar registrar) { gDefaultRegistrar = registrar; }

void InstallFeatureModuleRunner() { SetModuleClassRegistrationRunner(&RunClassCallbacksOnProcessTable); }

// The default registrar stays set, so the next pass calls it again.
void ClearFeatureModules() {
  for (FeatureModule& module : gModules) module = FeatureModule{};
  gModuleCount = 0;
}

}  // namespace orrery
