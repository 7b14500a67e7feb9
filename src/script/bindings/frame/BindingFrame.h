// What every binding module shares: registration of the generated tables,
// resolution of script-side wrappers into native objects, the conversions of
// arguments and results that the generated entries use, and the name hash
// by which scripts address animation parameters, states and bones.
//
// Entries run on the calling script thread. Every check raises its script
// exception and returns a neutral value before any native state changes;
// the script throws as soon as the entry returns (ScriptExceptions.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/objects/ClassRegistry.h"
#include "core/objects/ObjectBase.h"
#include "core/text/LabeledString.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptRuntimeApi.h"
#include "script/ScriptStrings.h"

namespace orrery {

// A boolean result: 0 or 1 in one byte.
using ScriptBoolResult = uint8_t;

// --- Registration ---

// One generated module's script names (null-terminated) and the entry
// functions of the same index.
struct BindingRegistrationTable {
  const char* const* names;
  const void* const* entries;
};

struct BindingModule {
  const char* name;
  void (*Register)();
  const BindingRegistrationTable* table;
};

// The generated modules, in the build's fixed order.
extern const BindingModule kCoreBindingModules[];
extern const size_t kCoreBindingModuleCount;

// Registers each row of the table with the runtime, in row order.
void RegisterBindingTable(const BindingRegistrationTable& table);
// Every core module in table order, then the optional modules' bindings.
void RegisterAllBindingModules();
// The number of rows of a table (its names up to the terminator).
size_t CountBindingRows(const BindingRegistrationTable& table);

// --- Resolution of wrappers ---

// The object of that id when it is of that class or derives from it
// (objects not loaded yet may be loaded from their file); none otherwise.
ObjectBase* ResolveInstanceIdOfClass(InstanceId id, int32_t classId);

// The rare paths of the two resolutions below: the wrapper has no cached
// object, or the cached one is of another class.
ObjectBase* ResolveWrapperOfClass(ScriptObject* wrapper, int32_t classId, bool required);

// The native object behind a wrapper argument, of the class or derived.
// A null wrapper, a destroyed object or one of another class raises the
// null-reference exception and gives none. The cached address is checked
// against the class too: a wrapper cannot hand an entry an object of a
// class the entry does not serve.
inline ObjectBase* NativeFromScriptWrapperOfClass(ScriptObject* wrapper, int32_t classId) {
  if (wrapper != nullptr) {
    ObjectBase* cached = ReadWrapperNativeObject(wrapper);
    if (cached != nullptr && IsClassDerivedFrom(cached->GetClassId(), classId)) return cached;
  }
  return ResolveWrapperOfClass(wrapper, classId, true);
}

// The same for arguments that may be left out: none for a null wrapper or
// an object that cannot be resolved, without raising.
inline ObjectBase* OptionalNativeFromScriptWrapperOfClass(ScriptObject* wrapper, int32_t classId) {
  if (wrapper == nullptr) return nullptr;
  ObjectBase* cached = ReadWrapperNativeObject(wrapper);
  if (cached != nullptr && IsClassDerivedFrom(cached->GetClassId(), classId)) return cached;
  return ResolveWrapperOfClass(wrapper, classId, false);
}

template <class T>
T* NativeFromScriptWrapper(ScriptObject* wrapper) {
  return static_cast<T*>(NativeFromScriptWrapperOfClass(wrapper, T::kClassId));
}

template <class T>
T* OptionalNativeFromScriptWrapper(ScriptObject* wrapper) {
  return static_cast<T*>(OptionalNativeFromScriptWrapperOfClass(wrapper, T::kClassId));
}

// The pointer a script handle object keeps in its first field; none after
// raising the null-reference exception with the class's message when the
// object or its pointer is missing.
void* NativeFromScriptHandle(ScriptObject* handle, const char* invalidMessage);

// --- Arguments ---

// A boolean argument is true when the low 16 bits of its slot are not 0.
inline bool ScriptBoolArgument(int32_t slot) { return (static_cast<uint32_t>(slot) & 0xFFFFu) != 0; }

// The elements of an array argument, read in place; none for a null array.
template <class E>
struct ScriptArrayView {
  const E* data = nullptr;
  int32_t count = 0;
  const E* begin() const { return data; }
  const E* end() const { return data + count; }
  size_t size() const { return static_cast<size_t>(count); }
  const E& operator[](size_t index) const { return data[index]; }
};

const void* ScriptArrayElements(ScriptArray* array, size_t elementSize);

template <class E>
ScriptArrayView<E> ScriptArrayArgument(ScriptArray* array) {
  ScriptArrayView<E> view;
  view.count = GetScriptArrayLength(array);
  if (view.count > 0) view.data = static_cast<const E*>(ScriptArrayElements(array, sizeof(E)));
  if (view.data == nullptr) view.count = 0;
  return view;
}

// --- Results ---

// Strings are never null: the empty string stands in when the runtime
// cannot make one.
inline ScriptString* ScriptStringResult(const char* text) { return NewScriptStringOrEmpty(text != nullptr ? text : ""); }
inline ScriptString* ScriptStringResult(const LabeledString& text) { return NewScriptStringFromLabeledString(text); }
ScriptString* ScriptStringResult(std::string_view text);
inline ScriptString* ScriptStringResult(const std::string& text) { return ScriptStringResult(std::string_view(text)); }

inline ScriptObject* ScriptObjectResult(ObjectBase* object) { return GetOrCreateScriptObject(object); }

// An array of wrappers of the class's script class, one per object in
// order; never null (empty when there is nothing or no script class).
ScriptArray* BuildScriptObjectArray(const std::vector<ObjectBase*>& objects, int32_t classId);

// An array of wrappers typed by a script type argument: its element class
// is the type's class when that derives from the class the entry declares
// (so that scripts may cast the result to the type's array), else the
// declared class. Objects whose wrapper is not of the element class are
// left out rather than stored against the array's type.
ScriptArray* BuildScriptObjectArrayOfType(const std::vector<ObjectBase*>& objects, ScriptObject* typeObject,
                                          int32_t classId);

// A row whose expression builds the array itself passes it on.
inline ScriptArray* ScriptObjectArrayResult(ScriptArray* built, int32_t) { return built; }

template <class Container>
ScriptArray* ScriptObjectArrayResult(const Container& objects, int32_t classId) {
  std::vector<ObjectBase*> natives;
  natives.reserve(objects.size());
  for (auto* object : objects) natives.push_back(object);
  return BuildScriptObjectArray(natives, classId);
}

// A new array of the script class (namespace, name: looked for in the
// engine library, then the core library) holding a copy of the elements;
// never null once the class exists.
ScriptArray* NewScriptValueArray(const char* namespaceName, const char* className, const void* elements,
                                 size_t count, size_t elementSize);

template <class E, class Container>
ScriptArray* ScriptValueArrayResult(const Container& values, const char* namespaceName, const char* className) {
  static_assert(sizeof(*values.data()) == sizeof(E), "array elements must have their script size");
  return NewScriptValueArray(namespaceName, className, values.data(), values.size(), sizeof(E));
}

// --- Name hash ---

// The standard CRC-32 of the text's bytes.
uint32_t NameHashOfCString(const char* text);
// The same over the low byte of each UTF-16 unit.
uint32_t NameHashOfUtf16LowBytes(const char16_t* units, size_t count);
// 0 for none; otherwise the hash of its UTF-8 form (ASCII directly).
uint32_t NameHashOfScriptString(ScriptString* text);

}  // namespace orrery
