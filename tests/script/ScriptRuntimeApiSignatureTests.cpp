// Every resolved slot of the script runtime table must have exactly the
// signature of the runtime function it is resolved to: the table's handle
// types are mapped onto the runtime's own types and compared with the
// declarations in the runtime's headers, at compile time.
#include <gtest/gtest.h>
#include <mono/jit/jit.h>
#include <mono/metadata/appdomain.h>
#include <mono/metadata/assembly.h>
#include <mono/metadata/class.h>
#include <mono/metadata/debug-helpers.h>
#include <mono/metadata/exception.h>
#include <mono/metadata/mono-config.h>
#include <mono/metadata/mono-debug.h>
#include <mono/metadata/mono-gc.h>
#include <mono/metadata/object.h>
#include <mono/metadata/reflection.h>
#include <mono/metadata/threads.h>
#include <mono/utils/mono-logger.h>

#include <set>
#include <string>
#include <type_traits>

#include "script/ScriptRuntimeApi.h"

// Exported by the runtime but declared in none of its public headers.
extern "C" char* mono_pmip(void* address);
extern "C" void* mono_threads_enter_gc_safe_region_unbalanced(void** stackdata);
extern "C" void mono_threads_exit_gc_safe_region_unbalanced(void* cookie, void** stackdata);
extern "C" void* mono_threads_enter_gc_unsafe_region_unbalanced(void** stackdata);
extern "C" void mono_threads_exit_gc_unsafe_region_unbalanced(void* cookie, void** stackdata);

namespace orrery::script_runtime_api_signature_tests {
namespace {

// Runtime type -> table type.
template <class T>
struct ToTable {
  using type = T;
};
template <class T>
struct ToTable<T*> {
  using type = typename ToTable<T>::type*;
};
template <class T>
struct ToTable<const T> {
  using type = const typename ToTable<T>::type;
};
template <class R, class... A>
struct ToTable<R(A...)> {
  using type = typename ToTable<R>::type(typename ToTable<A>::type...);
};
#define ORRERY_MAP_TYPE(runtime, table) \
  template <>                           \
  struct ToTable<runtime> {             \
    using type = table;                 \
  };
ORRERY_MAP_TYPE(MonoDomain, ScriptDomain)
ORRERY_MAP_TYPE(MonoAssembly, ScriptAssembly)
ORRERY_MAP_TYPE(MonoAssemblyName, ScriptAssemblyName)
ORRERY_MAP_TYPE(MonoImage, ScriptImage)
ORRERY_MAP_TYPE(MonoClass, ScriptClass)
ORRERY_MAP_TYPE(MonoVTable, ScriptClassAllocRecord)
ORRERY_MAP_TYPE(MonoMethod, ScriptMethod)
ORRERY_MAP_TYPE(MonoMethodDesc, ScriptMethodDesc)
ORRERY_MAP_TYPE(MonoClassField, ScriptField)
ORRERY_MAP_TYPE(MonoProperty, ScriptProperty)
ORRERY_MAP_TYPE(MonoType, ScriptType)
ORRERY_MAP_TYPE(MonoMethodSignature, ScriptSignature)
ORRERY_MAP_TYPE(MonoObject, ScriptObject)
ORRERY_MAP_TYPE(MonoString, ScriptString)
ORRERY_MAP_TYPE(MonoArray, ScriptArray)
ORRERY_MAP_TYPE(MonoException, ScriptException)
ORRERY_MAP_TYPE(MonoReflectionType, ScriptReflectionType)
ORRERY_MAP_TYPE(MonoThread, ScriptThread)
ORRERY_MAP_TYPE(MonoCustomAttrInfo, ScriptAttributeInfo)
ORRERY_MAP_TYPE(MonoImageOpenStatus, ScriptImageOpenStatus)
ORRERY_MAP_TYPE(MonoDebugFormat, int32_t)
ORRERY_MAP_TYPE(mono_unichar2, char16_t)
#undef ORRERY_MAP_TYPE

template <class Field>
struct FunctionOf;
template <class F>
struct FunctionOf<F*> {
  using type = F;
};

#define ORRERY_CHECK_SLOT(slot, field, result, parameters, exportName)                                     \
  static_assert(std::is_same_v<typename ToTable<std::remove_pointer_t<decltype(&::exportName)>>::type,    \
                               typename FunctionOf<decltype(ScriptRuntimeApi::field)>::type>,            \
                "slot " #slot " (" #field ") does not match " #exportName);
#define ORRERY_SKIP_SLOT(...)
ORRERY_SCRIPT_RUNTIME_ENTRIES(ORRERY_CHECK_SLOT, ORRERY_SKIP_SLOT)
#undef ORRERY_CHECK_SLOT
#undef ORRERY_SKIP_SLOT

TEST(ScriptRuntimeApiTable, NamesEachExportOnceAndLeavesOnlyRolelessSlotsEmpty) {
  const ScriptRuntimeSlotInfo* slots = GetScriptRuntimeSlots();
  std::set<std::string> exports;
  std::set<int32_t> empty;
  for (int32_t i = 0; i < kScriptRuntimeSlotCount; ++i) {
    if (slots[i].exportName == nullptr)
      empty.insert(slots[i].slot);
    else
      EXPECT_TRUE(exports.insert(slots[i].exportName).second) << slots[i].exportName;
  }
  // Roles the runtime has no function for, or none that may be called from
  // here (3: finalisers run only on the runtime's finalizer thread).
  EXPECT_EQ(empty, (std::set<int32_t>{1, 2, 3, 9, 10, 33, 85, 87, 88, 114, 160, 161}));
}

}  // namespace
}  // namespace orrery::script_runtime_api_signature_tests
