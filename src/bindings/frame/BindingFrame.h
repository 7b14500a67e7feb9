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
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <string_view>
#include <vector>

#include "core/memory/ScriptAllocationScope.h"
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

struct BindingValueLayout;

struct BindingModule {
  const char* name;
  void (*Register)();
  const BindingRegistrationTable* table;
  // The value types the module declares, checked before any registration.
  const BindingValueLayout* valueLayouts;
  size_t valueLayoutCount;
};

// The generated modules, in the build's fixed order.
extern const BindingModule kCoreBindingModules[];
extern const size_t kCoreBindingModuleCount;

// A feature module's tables (declared `feature <Name>`, kept out of the
// core list): their value layouts are checked, then, when all agree, each
// table is registered in order. False (nothing registered) on a mismatch.
bool RegisterBindingModuleGroup(const BindingModule* modules, size_t count);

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

// --- Forms of the grown tables (docs/binding-tables.md) ---

// The elements of an array argument that the native side fills in place;
// none for a null array. Writing stays inside the script's array.
template <class E>
struct ScriptArraySpan {
  E* data = nullptr;
  int32_t count = 0;
  E* begin() const { return data; }
  E* end() const { return data + count; }
  size_t size() const { return static_cast<size_t>(count); }
  E& operator[](size_t index) const { return data[index]; }
};

template <class E>
ScriptArraySpan<E> ScriptWritableArrayArgument(ScriptArray* array) {
  ScriptArraySpan<E> span;
  span.count = GetScriptArrayLength(array);
  if (span.count > 0) span.data = static_cast<E*>(const_cast<void*>(ScriptArrayElements(array, sizeof(E))));
  if (span.data == nullptr) span.count = 0;
  return span;
}

// A two-dimensional array argument, rows after rows. The script side hands
// over both lengths; they are believed only when their product is the
// array's element count (otherwise the view is empty).
template <class E>
struct ScriptGridView {
  const E* data = nullptr;
  int32_t rows = 0;
  int32_t columns = 0;
  const E& At(int32_t row, int32_t column) const {
    return data[static_cast<size_t>(row) * static_cast<size_t>(columns) + static_cast<size_t>(column)];
  }
  size_t size() const { return static_cast<size_t>(rows) * static_cast<size_t>(columns); }
};

template <class E>
ScriptGridView<E> ScriptGridArgument(ScriptArray* array, int32_t rows, int32_t columns) {
  ScriptGridView<E> view;
  const int64_t count = GetScriptArrayLength(array);
  if (rows <= 0 || columns <= 0 || static_cast<int64_t>(rows) * columns != count) return view;
  view.data = static_cast<const E*>(ScriptArrayElements(array, sizeof(E)));
  if (view.data == nullptr) return view;
  view.rows = rows;
  view.columns = columns;
  return view;
}

// A two-dimensional array argument that the native side fills in place,
// rows after rows; empty (0 x 0) for null or a shape that does not match
// the array. Writing stays inside the script's array.
template <class E>
struct ScriptGridSpan {
  E* data = nullptr;
  int32_t rows = 0;
  int32_t columns = 0;
  E& At(int32_t row, int32_t column) const {
    return data[static_cast<size_t>(row) * static_cast<size_t>(columns) + static_cast<size_t>(column)];
  }
  size_t size() const { return static_cast<size_t>(rows) * static_cast<size_t>(columns); }
};

template <class E>
ScriptGridSpan<E> ScriptWritableGridArgument(ScriptArray* array, int32_t rows, int32_t columns) {
  const ScriptGridView<E> view = ScriptGridArgument<E>(array, rows, columns);
  ScriptGridSpan<E> span;
  span.data = const_cast<E*>(view.data);
  span.rows = view.rows;
  span.columns = view.columns;
  return span;
}

// What a row gives for a two-dimensional array result.
template <class E>
struct ScriptGrid {
  int32_t rows = 0;
  int32_t columns = 0;
  std::vector<E> values;  // rows * columns, rows after rows
};

// A new rows x columns array of the element class holding a copy of the
// elements; never null once the class exists.
ScriptArray* NewScriptValueGrid(const char* namespaceName, const char* className, const void* elements,
                                int32_t rows, int32_t columns, size_t elementSize);

template <class E, class Grid>
ScriptArray* ScriptValueGridResult(const Grid& grid, const char* namespaceName, const char* className) {
  static_assert(sizeof(grid.values[0]) == sizeof(E), "grid elements must have their script size");
  const bool whole = grid.rows > 0 && grid.columns > 0 &&
                     grid.values.size() == static_cast<size_t>(grid.rows) * static_cast<size_t>(grid.columns);
  // A grid whose values do not fill it is given as an empty one rather
  // than read past its storage.
  return whole ? NewScriptValueGrid(namespaceName, className, grid.values.data(), grid.rows, grid.columns, sizeof(E))
               : NewScriptValueGrid(namespaceName, className, nullptr, 0, 0, sizeof(E));
}

// A three-dimensional array argument, planes after planes and rows after
// rows inside each. The script side hands over the three lengths; they are
// believed only when their product is the array's element count (otherwise
// the view is empty). The product is formed without overflow: a script's
// lengths may be anything.
template <class E>
struct ScriptGrid3View {
  const E* data = nullptr;
  int32_t planes = 0;
  int32_t rows = 0;
  int32_t columns = 0;
  const E& At(int32_t plane, int32_t row, int32_t column) const {
    return data[(static_cast<size_t>(plane) * static_cast<size_t>(rows) + static_cast<size_t>(row)) *
                    static_cast<size_t>(columns) +
                static_cast<size_t>(column)];
  }
  size_t size() const {
    return static_cast<size_t>(planes) * static_cast<size_t>(rows) * static_cast<size_t>(columns);
  }
};

// Whether planes x rows x columns is the element count of an array of
// `count` elements (every length above 0).
bool ScriptGrid3ShapeMatches(int64_t count, int32_t planes, int32_t rows, int32_t columns);

template <class E>
ScriptGrid3View<E> ScriptGrid3Argument(ScriptArray* array, int32_t planes, int32_t rows, int32_t columns) {
  ScriptGrid3View<E> view;
  if (!ScriptGrid3ShapeMatches(GetScriptArrayLength(array), planes, rows, columns)) return view;
  view.data = static_cast<const E*>(ScriptArrayElements(array, sizeof(E)));
  if (view.data == nullptr) return view;
  view.planes = planes;
  view.rows = rows;
  view.columns = columns;
  return view;
}

// What a row gives for a three-dimensional array result.
template <class E>
struct ScriptGrid3 {
  int32_t planes = 0;
  int32_t rows = 0;
  int32_t columns = 0;
  std::vector<E> values;  // planes * rows * columns, planes after planes
};

// A new planes x rows x columns array of the element class holding a copy
// of the elements; never null once the class exists.
ScriptArray* NewScriptValueGrid3(const char* namespaceName, const char* className, const void* elements,
                                 int32_t planes, int32_t rows, int32_t columns, size_t elementSize);

template <class E, class Grid>
ScriptArray* ScriptValueGrid3Result(const Grid& grid, const char* namespaceName, const char* className) {
  static_assert(sizeof(grid.values[0]) == sizeof(E), "grid elements must have their script size");
  const bool whole = grid.planes > 0 && grid.rows > 0 && grid.columns > 0 &&
                     grid.values.size() == static_cast<size_t>(grid.planes) * static_cast<size_t>(grid.rows) *
                                                static_cast<size_t>(grid.columns);
  // Values that do not fill the shape are given as an empty array rather
  // than read past their storage.
  return whole ? NewScriptValueGrid3(namespaceName, className, grid.values.data(), grid.planes, grid.rows,
                                     grid.columns, sizeof(E))
               : NewScriptValueGrid3(namespaceName, className, nullptr, 0, 0, 0, sizeof(E));
}

// A row whose expression made the array itself (filled in place) passes it
// on.
template <class E>
ScriptArray* ScriptValueGridResult(ScriptArray* built, const char*, const char*) {
  return built;
}

// An array of wrappers resolved element by element. A null, destroyed or
// foreign element raises the null-reference exception naming its index
// unless nulls are allowed (then it is none). False after raising.
bool ResolveScriptWrapperArray(ScriptArray* array, int32_t classId, bool nullsAllowed, std::vector<ObjectBase*>& out);

template <class T>
std::vector<T*> ScriptWrapperArrayArgument(ScriptArray* array, bool nullsAllowed, bool& resolved) {
  std::vector<ObjectBase*> objects;
  resolved = ResolveScriptWrapperArray(array, T::kClassId, nullsAllowed, objects);
  std::vector<T*> natives;
  natives.reserve(objects.size());
  for (ObjectBase* object : objects) natives.push_back(static_cast<T*>(object));
  return natives;
}

// A script string's UTF-16 units, read in place for the call (the calling
// script frame keeps the string alive and in place until the entry
// returns); none gives an empty view. Never kept beyond the call.
inline std::u16string_view ScriptStringUtf16Argument(ScriptString* text) {
  if (text == nullptr) return {};
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  return {api.ScriptApiStringChars(text), static_cast<size_t>(api.ScriptApiStringLength(text))};
}

// Strings that may be null: none for a null script string.
inline std::optional<LabeledString> ScriptNullableStringArgument(ScriptString* text) {
  if (text == nullptr) return std::nullopt;
  return ScriptStringToLabeledString(text);
}
inline ScriptString* ScriptNullableStringResult(const char* text) {
  return text != nullptr ? NewScriptStringOrEmpty(text) : nullptr;
}
template <class S>
ScriptString* ScriptNullableStringResult(const std::optional<S>& text) {
  return text.has_value() ? ScriptStringResult(*text) : nullptr;
}

// Out parameters of reference types: the script's variable may live in the
// managed heap, so the store goes through the collector's barrier.
void StoreScriptOutReference(void* slot, void* scriptObject);

// The native object a script class owns through its handle field; raises
// the null-reference exception when it was released (or never made).
void* NativeFromOwnedHandle(void* handle, const char* className);

// Declared row checks. A module whose misuse is reported (the graphics
// module) writes one error report and the entry returns its neutral
// result; others raise the script exception. Both before any native change.
void RefuseIndexOutOfRange(bool report, const char* member, const char* name, int64_t index, int64_t count);
void RefuseMisuse(bool report, const char* member, const char* message);
// A size, count or capacity above its limit: the argument exception in
// every module, naming the member, the parameter, the value and the limit.
void RefuseOverLimit(const char* member, const char* name, int64_t value, int64_t limit);
// A constructor refused in a module that reports misuse: the engine's
// exception (a failed creation's), never only a report, so that the script
// never keeps a wrapper that stands for nothing.
void RefuseConstruction(const char* member, const char* message);
// A call made off the main thread, in any module: one error report naming
// the member and the engine's exception, which the calling thread sees
// (going on with a neutral result would hide that nothing happened).
void RefuseOffMainThread(const char* member);
bool IsScriptMainThread();

// The exception barrier of every generated entry: called from its catch
// block, turns the native exception in flight into a script exception (an
// allocation failure into the out-of-memory exception) so that nothing
// unwinds through managed frames.
void RaiseScriptExceptionForNativeFailure(const char* member) noexcept;

// The size of each value type on both sides, compared at start-up.
struct BindingValueLayout {
  const char* namespaceName;
  const char* className;
  size_t nativeSize;
};
// Reports every value type whose script size differs from its native size
// and returns how many do; a type the script library lacks is not counted.
size_t CheckBindingValueLayouts(const BindingValueLayout* layouts, size_t count);

// --- Script delegates kept by native code ---

// A delegate held beyond the call that handed it over, through a strong
// runtime handle (released with the last copy). Calls run on the main
// thread: at once when made there, otherwise queued until the main thread
// runs RunQueuedScriptCallbacks (which a call made there does first, so
// that calls keep their order). A script exception thrown by the delegate is
// logged, never passed on.
class ScriptCallback {
 public:
  ScriptCallback() = default;
  explicit ScriptCallback(ScriptObject* delegate);

  bool IsSet() const { return handle_ != nullptr; }
  ScriptObject* Target() const;

  // Arguments are numbers, enums, value types (copied now) or
  // LabeledStrings (made into script strings when the call runs).
  template <class... Args>
  void Call(const Args&... args) const {
    if (!IsSet()) return;
    // On the main thread the call runs now, after the queued ones: its
    // arguments stay here, and nothing is packaged on the heap for later.
    if (PrepareCallOnThisThread()) {
      const std::shared_ptr<Handle> handle = handle_;  // the delegate may drop this callback
      std::tuple<Args...> values(args...);
      std::apply([&](auto&... stored) { InvokeWith(*handle, {ArgumentSlot(stored)...}); }, values);
      return;
    }
    auto values = std::make_shared<std::tuple<Args...>>(args...);
    Dispatch(handle_, [values](std::shared_ptr<Handle> handle) {
      std::apply([&](auto&... stored) { InvokeWith(*handle, {ArgumentSlot(stored)...}); }, *values);
    });
  }

  struct Handle;

 private:
  template <class T>
  static void* ArgumentSlot(T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "delegate arguments are numbers, enums, values or strings");
    return &value;
  }
  static void* ArgumentSlot(LabeledString& text) { return ScriptStringResult(text); }
  static void InvokeWith(const Handle& handle, std::initializer_list<void*> arguments);
  static void Dispatch(const std::shared_ptr<Handle>& handle, std::function<void(std::shared_ptr<Handle>)> call);
  // On the main thread: runs the queued calls and answers true (the call
  // runs now); elsewhere false (the call is queued).
  static bool PrepareCallOnThisThread();

  std::shared_ptr<Handle> handle_;
};

// Runs the delegate calls queued from other threads, in order. Main thread.
void RunQueuedScriptCallbacks();
// How many calls wait for the main thread.
size_t CountQueuedScriptCallbacks();

// --- Name hash ---

// The standard CRC-32 of the text's bytes.
uint32_t NameHashOfCString(const char* text);
// The same over the low byte of each UTF-16 unit.
uint32_t NameHashOfUtf16LowBytes(const char16_t* units, size_t count);
// 0 for none; otherwise the hash of its UTF-8 form (ASCII directly).
uint32_t NameHashOfScriptString(ScriptString* text);

}  // namespace orrery
