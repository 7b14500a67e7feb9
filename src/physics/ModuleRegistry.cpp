/*
 * Keeps a list of modules and runs their class and script callbacks in the order of registration;
 * only the class run fills an empty list from the default provider, so it must come before the
 * script run for that module to take part.
 */
#include "physics/ModuleRegistry.h"

#include <cstddef>
#include <vector>

#include "core/objects/ClassList.h"

namespace orrery {

namespace {

std::vector<ModuleRegistration>& Modules() {
  static auto* modules = new std::vector<ModuleRegistration>();
  return *modules;
}

DefaultModuleProvider gDefaultProvider = nullptr;

}  // namespace

void RegisterModule(const ModuleRegistration& module) { Modules().push_back(module); }

void RunModuleClassRegistrations() {
  if (Modules().empty()) RegisterDefaultModules();
  // Indexing with a fresh size each time lets a callback register further modules, which then run
  // too.
  for (std::size_t i = 0; i < Modules().size(); ++i)
    if (Modules()[i].registerClasses != nullptr) Modules()[i].registerClasses();
}

void RunModuleScriptRegistrations() {
  for (std::size_t i = 0; i < Modules().size(); ++i)
    if (Modules()[i].registerScriptBindings != nullptr) Modules()[i].registerScriptBindings();
}

void RegisterDefaultModules() {
  if (gDefaultProvider != nullptr) RegisterModule(gDefaultProvider());
}

void SetDefaultModuleProvider(DefaultModuleProvider provider) { gDefaultProvider = provider; }

void InstallModuleRegistry() { SetModuleClassRegistrationRunner(&RunModuleClassRegistrations); }

void ClearModuleList() { Modules().clear(); }

}  // namespace orrery
