// The fields of a script class that a message object (a contact record, a
// mover touch) is filled through, looked up by name once instead of for
// every message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "script/ScriptManager.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

// Kept while the class and the loaded assemblies stay the same: a reload
// gives new classes, and one may then stand at a freed class's address.
// Messages are delivered on the main thread, the only one that uses it.
template <size_t N>
class MessageObjectFields {
 public:
  explicit MessageObjectFields(const std::array<const char*, N>& names) : names_(names) {}

  // True when `scriptClass` has every named field.
  bool Resolve(ScriptClass* scriptClass) {
    const uint32_t reloadCount = GetScriptReloadCount();
    if (scriptClass != class_ || reloadCount != reloadCount_) {
      const ScriptRuntimeApi& api = GetScriptRuntimeApi();
      class_ = scriptClass;
      reloadCount_ = reloadCount;
      complete_ = true;
      for (size_t i = 0; i < N; ++i) {
        fields_[i] = api.ScriptApiClassGetFieldByName(scriptClass, names_[i]);
        complete_ = complete_ && fields_[i] != nullptr;
      }
    }
    return complete_;
  }

  // The field named i-th; valid after Resolve answered true.
  ScriptField* operator[](size_t i) const { return fields_[i]; }

 private:
  std::array<const char*, N> names_;
  std::array<ScriptField*, N> fields_{};
  ScriptClass* class_ = nullptr;
  uint32_t reloadCount_ = 0;
  bool complete_ = false;
};

}  // namespace orrery
