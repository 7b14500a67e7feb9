/*
 * Does the work that the generated binding entries share: registering their tables, resolving
 * wrappers, building arrays and strings, and hashing names. Wrapper resolution arrives here when
 * the header's inline functions find no cached object of the right class, and then goes from
 * instance id to object to class check. The array builders settle the element class first, since
 * it decides which objects or values the array can hold. The name hashes all run the same CRC-32,
 * so ASCII text hashes alike from a C string and from UTF-16.
 */
#include "script/bindings/frame/BindingFrame.h"

#include <cstring>

#include "core/archive/Crc32.h"
#include "core/objects/InstanceIdTable.h"
#include "physics/FeatureModules.h"
#include "script/ScriptManager.h"
#include "script/ScriptRuntimeStartup.h"

namespace orrery {

// --- Registration ---

void RegisterBindingTable(const BindingRegistrationTable& table) {
  // Only the names carry a terminator, so the entries array must have at least one address for
  // each name, in the same order.
  for (size_t row = 0; table.names[row] != nullptr; ++row) RegisterScriptNativeFunction(table.names[row], table.entries[row]);
}

size_t CountBindingRows(const BindingRegistrationTable& table) {
  size_t rows = 0;
  while (table.names[rows] != nullptr) ++rows;
  return rows;
}

void RegisterAllBindingModules() {
  for (size_t index = 0; index < kCoreBindingModuleCount; ++index) kCoreBindingModules[index].Register();
  // The optional modules (navigation) register after every core module.
  RegisterFeatureModuleBindings();
}

// --- Resolution ---

ObjectBase* ResolveInstanceIdOfClass(InstanceId id, int32_t classId) {
  // An object of the wrong class gives the same null as an id that resolves to nothing, so callers
  // cannot tell the two apart.
  ObjectBase* object = ResolveHandle(id);
  if (object == nullptr || !IsClassDerivedFrom(object->GetClassId(), classId)) return nullptr;
  return object;
}

// A null wrapper, an id that does not resolve and an object of another class all end in null. The
// required flag decides only whether an exception is raised along with it.
ObjectBase* ResolveWrapperOfClass(ScriptObject* wrapper, int32_t classId, bool required) {
  ObjectBase* object = wrapper != nullptr ? ResolveInstanceIdOfClass(ReadWrapperInstanceId(wrapper), classId) : nullptr;
  if (object == nullptr && required) RaiseScriptException();
  return object;
}

void* NativeFromScriptHandle(ScriptObject* handle, const char* invalidMessage) {
  void* native = nullptr;
  if (handle != nullptr) native = ReadScriptField<void*>(handle, GetScriptObjectLayout().nativeRecordSlotOffset);
  // The message goes through "%s", so percent signs in it are not read as format codes.
  if (native == nullptr) RaiseScriptExceptionFormatted("%s", invalidMessage != nullptr ? invalidMessage : "");
  return native;
}

// --- Arguments and results ---

const void* ScriptArrayElements(ScriptArray* array, size_t elementSize) {
  if (array == nullptr) return nullptr;
  // The address of element 0, from which callers index natively; the given size must therefore
  // equal the script's element size.
  return GetScriptRuntimeApi().ScriptApiArrayElementAddress(array, static_cast<int>(elementSize), 0);
}

ScriptString* ScriptStringResult(std::string_view text) {
  LabeledString copy(text);
  return NewScriptStringFromLabeledString(copy);
}

namespace {

// The engine image is searched first, so its class wins over a core class with the same namespace
// and name. With no manager or no engine image, the core image alone is searched.
ScriptClass* FindResultClass(const char* namespaceName, const char* className) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (ScriptManager* manager = GetScriptManager()) {
    if (ScriptImage* engine = manager->GetEngineImage()) {
      if (ScriptClass* found = api.ScriptApiClassFromName(engine, namespaceName, className)) return found;
    }
  }
  return api.ScriptApiClassFromName(api.ScriptApiGetCoreImage(), namespaceName, className);
}

ScriptArray* NewEmptyOrSizedArray(ScriptClass* elementClass, size_t count) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  return api.ScriptApiArrayNew(api.ScriptApiDomainGet(), elementClass, count);
}

}  // namespace

ScriptArray* BuildScriptObjectArray(const std::vector<ObjectBase*>& objects, int32_t classId) {
  ScriptManager* manager = GetScriptManager();
  ScriptClass* elementClass = manager != nullptr ? manager->GetScriptClassForClassId(classId) : nullptr;
  // An id without a script class, or a missing manager, still gets an array, typed by the common
  // base class.
  if (elementClass == nullptr) elementClass = FindResultClass("Orrery", "ObjectBase");
  return NewScriptObjectArray(objects, elementClass);
}

ScriptArray* BuildScriptObjectArrayOfType(const std::vector<ObjectBase*>& objects, ScriptObject* typeObject,
                                          int32_t classId) {
  ScriptManager* manager = GetScriptManager();
  ScriptClass* declared = manager != nullptr ? manager->GetScriptClassForClassId(classId) : nullptr;
  // With no declared class there is nothing to compare the requested type with, so the type
  // argument is ignored and no object is filtered out here.
  if (declared == nullptr) return BuildScriptObjectArray(objects, classId);
  ScriptType* type = typeObject != nullptr ? ReadTypeObjectRuntimeType(typeObject) : nullptr;
  ScriptClass* requested = type != nullptr ? ScriptTypeClass(type) : nullptr;
  // If the entry declares Collider and the script asks for BoxCollider, the array is typed
  // BoxCollider. A null, unrelated or more general type falls back to Collider.
  ScriptClass* elementClass = requested != nullptr && IsScriptSubclassOf(requested, declared) ? requested : declared;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  std::vector<ObjectBase*> matching;
  matching.reserve(objects.size());
  for (ObjectBase* object : objects) {
    ScriptObject* wrapper = GetOrCreateScriptObject(object);
    // The wrapper's own script class is tested, not the native class id, because a type defined in
    // script can be narrower than the native class behind it.
    if (wrapper != nullptr && IsScriptSubclassOf(api.ScriptApiObjectGetClass(wrapper), elementClass)) {
      matching.push_back(object);
    }
  }
  return NewScriptObjectArray(matching, elementClass);
}

ScriptArray* NewScriptValueArray(const char* namespaceName, const char* className, const void* elements, size_t count,
                                 size_t elementSize) {
  ScriptClass* elementClass = FindResultClass(namespaceName, className);
  if (elementClass == nullptr) return nullptr;
  ScriptArray* array = NewEmptyOrSizedArray(elementClass, count);
  // An empty result returns before the copy, as the source pointer of an empty container may be
  // null.
  if (array == nullptr || count == 0) return array;
  void* destination = GetScriptRuntimeApi().ScriptApiArrayElementAddress(array, static_cast<int>(elementSize), 0);
  // A raw copy that bypasses the collector's barrier, so the elements must be plain values without
  // references. Three vectors of 12 bytes copy 36 bytes.
  std::memcpy(destination, elements, count * elementSize);
  return array;
}

// --- Name hash ---

uint32_t NameHashOfCString(const char* text) {
  if (text == nullptr) return 0;
  return Crc32Finish(Crc32Update(0xFFFFFFFFu, text, std::strlen(text)));
}

// Feeds the text to the checksum in blocks of up to 256 bytes and carries the running value across
// them, so no buffer of the full length is needed. For 300 units that means one update of 256
// bytes and one of 44, with the same result as a single pass.
uint32_t NameHashOfUtf16LowBytes(const char16_t* units, size_t count) {
  uint32_t value = 0xFFFFFFFFu;
  char chunk[256];
  size_t filled = 0;
  for (size_t index = 0; index < count; ++index) {
    // The high byte is dropped, so distinct non-ASCII units can collide: U+0141 is hashed as 0x41,
    // the letter A.
    chunk[filled++] = static_cast<char>(units[index] & 0xFF);
    if (filled == sizeof(chunk)) {
      value = Crc32Update(value, chunk, filled);
      filled = 0;
    }
  }
  return Crc32Finish(Crc32Update(value, chunk, filled));
}

uint32_t NameHashOfScriptString(ScriptString* text) {
  if (text == nullptr) return 0;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  const char16_t* units = api.ScriptApiStringChars(text);
  const int length = api.ScriptApiStringLength(text);
  if (length <= 0) return NameHashOfCString("");
  // For ASCII the low byte of each unit is its UTF-8 byte, so this branch needs no converted copy.
  // Other text has to be converted, since its low bytes alone would give a different hash.
  if (IsAsciiUtf16(units, static_cast<size_t>(length))) return NameHashOfUtf16LowBytes(units, static_cast<size_t>(length));
  return NameHashOfCString(ScriptStringToLabeledString(text).CStr());
}

}  // namespace orrery
