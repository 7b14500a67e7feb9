/*
 * Pairs native objects with their script wrappers and passes smaller requests on to the script
 * runtime through its function table. A request for a wrapper first reads the object's script slot
 * without a lock, then makes a wrapper for the object's class id, and finally binds it under the
 * instance-id table lock, where an earlier binding wins. The way back from a wrapper reads its
 * address word first and falls back to its instance id. Plain native records use a weak handle in
 * a slot of their own instead of that table. The remaining functions mostly guard against null
 * arguments before calling the runtime.
 */
#include "script/ScriptObjectBinding.h"

#include <cstring>

#include "core/objects/InstanceIdTable.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ScriptBindingHooks.h"
#include "script/ScriptCaches.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectLayout.h"
#include "script/ScriptStrings.h"
#include "shader/properties/PropertyNameId.h"

namespace orrery {

namespace {

constexpr int32_t kScriptBehaviourClassId = 114;
// Property names shorter than this that are plain ASCII skip the runtime's
// conversion.
constexpr int32_t kDirectPropertyNameLimit = 256;

// --- The object model's handle hooks ---

ScriptHandle NewStrongHandle(void* scriptObject, bool pinned) {
  return GetScriptRuntimeApi().ScriptApiGcHandleNew(static_cast<ScriptObject*>(scriptObject), pinned ? 1 : 0);
}
ScriptHandle NewWeakHandle(void* scriptObject, bool trackResurrection) {
  return GetScriptRuntimeApi().ScriptApiGcHandleNewWeak(static_cast<ScriptObject*>(scriptObject),
                                                        trackResurrection ? 1 : 0);
}
void FreeHandle(ScriptHandle handle) {
  // Handle 0 stands for no handle throughout these functions, so it never reaches the runtime.
  if (handle != 0) GetScriptRuntimeApi().ScriptApiGcHandleFree(handle);
}
void* HandleTarget(ScriptHandle handle) {
  return handle != 0 ? GetScriptRuntimeApi().ScriptApiGcHandleGetTarget(handle) : nullptr;
}
void ClearNativePointer(void* scriptObject) { ClearWrapperNativeObject(static_cast<ScriptObject*>(scriptObject)); }
int32_t NoExecutionOrder(ObjectBase*) { return 0; }

// One table with static lifetime, since its address is what gets installed.
// SetScriptExecutionOrderHook later changes a field of it in place; until then every object gets
// execution order 0.
ScriptBindingHooks gHooks = [] {
  ScriptBindingHooks hooks;
  hooks.newStrongHandle = &NewStrongHandle;
  hooks.newWeakHandle = &NewWeakHandle;
  hooks.freeHandle = &FreeHandle;
  hooks.getHandleTarget = &HandleTarget;
  hooks.clearNativePointer = &ClearNativePointer;
  hooks.getScriptExecutionOrder = &NoExecutionOrder;
  return hooks;
}();

// A wrapper's object, whether it is still there (its address) or can be
// found again by id.
bool IsWrapperAlive(ScriptObject* wrapper) {
  if (wrapper == nullptr) return false;
  // A non-null address word settles the question without a lookup. Only a wrapper with address 0
  // and a non-zero id goes through ResolveHandle, so a mere comparison can bring an unloaded
  // object back.
  if (ReadWrapperNativeObject(wrapper) != nullptr) return true;
  const InstanceId id = ReadWrapperInstanceId(wrapper);
  return id != 0 && ResolveHandle(id) != nullptr;
}

}  // namespace

void InstallScriptBindingHooks() { SetScriptBindingHooks(&gHooks); }

void SetScriptExecutionOrderHook(int32_t (*hook)(ObjectBase*)) {
  // Null puts the default back instead of being stored, so the field always holds a callable
  // function.
  gHooks.getScriptExecutionOrder = hook != nullptr ? hook : &NoExecutionOrder;
}

// --- Binding ---

ScriptObject* BindScriptObject(ScriptObject* wrapper, ObjectBase* object) {
  if (wrapper == nullptr || object == nullptr) return nullptr;
  InstanceIdTableLock lock;
  // The slot is checked again because GetOrCreateScriptObject looked at it before the lock was
  // taken. If two threads each make a wrapper for one object, the first to get here binds its own;
  // the second receives that same wrapper, and the one it made stays unbound.
  if (auto* bound = static_cast<ScriptObject*>(object->GetScriptObject())) return bound;
  // The id and address go into the wrapper before the object's slot names it. Readers take the
  // slot without the lock, so the reverse order could show them a wrapper that is still empty.
  WriteWrapperBinding(wrapper, object->GetInstanceId(), object);
  object->SetScriptObject(wrapper);
  return static_cast<ScriptObject*>(object->GetScriptObject());
}

ScriptObject* GetOrCreateScriptObject(ObjectBase* object) {
  if (object == nullptr) return nullptr;
  // The common case: an object that is already bound costs one slot read, with no lock and no
  // allocation.
  if (auto* bound = static_cast<ScriptObject*>(object->GetScriptObject())) return bound;
  const int32_t classId = object->GetClassId();
  if (classId == kScriptBehaviourClassId) return nullptr;
  // The wrapper is made before the lock is taken, and BindScriptObject decides whether it is used.
  // The caller must therefore go on with the returned wrapper, not with this one.
  ScriptObject* wrapper = NewScriptObjectForClassId(classId);
  if (wrapper == nullptr) return nullptr;
  return BindScriptObject(wrapper, object);
}

ScriptObject* GetOrCreateScriptObjectForId(InstanceId id) {
  if (id == 0) return nullptr;
  return GetOrCreateScriptObject(ResolveHandle(id));
}

ScriptObject* GetOrCreateScriptObjectForIdFromAnyThread(InstanceId id, bool anyThread) {
  if (!anyThread) return GetOrCreateScriptObjectForId(id);
  if (id == 0) return nullptr;
  // The loaded object under the lock; otherwise the object store, which
  // loads without holding the lock.
  ObjectBase* object = FindObjectByIdLocked(id);
  if (object == nullptr) object = ResolveHandleAnyThread(id);
  return GetOrCreateScriptObject(object);
}

ScriptObject* ResolveScriptReference(InstanceId id, bool anyThread) {
  return GetOrCreateScriptObjectForIdFromAnyThread(id, anyThread);
}

ScriptObject* GetOrCreateScriptObjectInSlot(ScriptGcHandle* slot, ScriptClass* wrapperClass) {
  if (slot == nullptr) return nullptr;
  // The slot has three states: 0 (no wrapper yet), a handle with a living target, which is
  // returned as it is, and a handle whose target was collected. The last must be freed before a
  // new one is stored, or the old handle would leak. Zeroing the slot at once also keeps a freed
  // handle out of it when making the new wrapper fails below.
  if (*slot != 0) {
    if (ScriptObject* target = GetScriptGcHandleTarget(*slot)) return target;
    FreeScriptGcHandle(*slot);
    *slot = 0;
  }
  ScriptObject* wrapper = NewScriptObject(wrapperClass);
  if (wrapper == nullptr) return nullptr;
  // The slot keeps the wrapper only as long as scripts do: a collected
  // wrapper is replaced on the next request.
  *slot = GetScriptRuntimeApi().ScriptApiGcHandleNewWeak(wrapper, 0);
  // The wrapper remembers the address of the slot, not its content, so the record holding the slot
  // must not move while the wrapper is in use.
  WriteScriptField<ScriptGcHandle*>(wrapper, GetScriptObjectLayout().nativeRecordSlotOffset, slot);
  return wrapper;
}

InstanceId GetScriptObjectInstanceId(ScriptObject* wrapper) {
  return wrapper != nullptr ? ReadWrapperInstanceId(wrapper) : 0;
}

ObjectBase* GetNativeObjectOfWrapper(ScriptObject* wrapper) {
  if (wrapper == nullptr) return nullptr;
  // The result of the id lookup is not written back here, so a wrapper with address 0 repeats the
  // lookup on each call until something else binds it.
  if (ObjectBase* object = ReadWrapperNativeObject(wrapper)) return object;
  const InstanceId id = ReadWrapperInstanceId(wrapper);
  return id != 0 ? ResolveHandle(id) : nullptr;
}

bool ScriptObjectsEqual(ScriptObject* a, ScriptObject* b) {
  const bool aliveA = IsWrapperAlive(a);
  const bool aliveB = IsWrapperAlive(b);
  // With at least one side dead, the two are equal only if both are: a destroyed wrapper against
  // null gives true, a destroyed one against a live one gives false, and two destroyed wrappers
  // with different ids give true.
  if (!aliveA || !aliveB) return aliveA == aliveB;
  // Ids are compared rather than address words, because a live wrapper may have address 0 and be
  // found only by its id.
  return ReadWrapperInstanceId(a) == ReadWrapperInstanceId(b);
}

ScriptArray* NewScriptObjectArray(const std::vector<ObjectBase*>& objects, ScriptClass* elementClass) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (elementClass == nullptr) return nullptr;
  ScriptArray* array = api.ScriptApiArrayNew(api.ScriptApiDomainGet(), elementClass, objects.size());
  if (array == nullptr) return nullptr;
  for (size_t i = 0; i < objects.size(); ++i) {
    ScriptObject* wrapper = GetOrCreateScriptObject(objects[i]);
    // Element i always belongs to objects[i]. An object without a wrapper leaves its element null,
    // as the new array had it, and the later ones do not move up: three objects with the second
    // unwrapped give wrapper, null, wrapper.
    if (wrapper == nullptr) continue;
    void* address = api.ScriptApiArrayElementAddress(array, static_cast<int>(sizeof(void*)), i);
    // The reference is stored through the runtime so that its collector learns of it; a plain
    // write to the address would bypass that bookkeeping.
    api.ScriptApiGcStoreArrayElement(array, address, wrapper);
  }
  return array;
}

// --- Runtime entry points ---

const char* GetScriptMethodName(const ScriptMethodRecord* record) {
  return record != nullptr ? GetScriptRuntimeApi().ScriptApiMethodGetName(record->method) : nullptr;
}

int32_t GetScriptMethodParamCount(const ScriptMethodRecord* record) {
  if (record == nullptr) return 0;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptSignature* signature = api.ScriptApiMethodSignature(record->method);
  // A result of 0 can mean a null record or a missing signature as well as a method without
  // parameters.
  return signature != nullptr ? static_cast<int32_t>(api.ScriptApiSignatureParamCount(signature)) : 0;
}

ScriptClass* GetScriptMethodReturnClass(const ScriptMethodRecord* record) {
  if (record == nullptr) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptSignature* signature = api.ScriptApiMethodSignature(record->method);
  ScriptType* result = signature != nullptr ? api.ScriptApiSignatureReturnType(signature) : nullptr;
  return result != nullptr ? api.ScriptApiClassFromType(result) : nullptr;
}

ScriptClass* GetScriptMethodFirstParamClass(const ScriptMethodRecord* record, ScriptClassCache& classCache) {
  if (record == nullptr) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptSignature* signature = api.ScriptApiMethodSignature(record->method);
  if (signature == nullptr || api.ScriptApiSignatureParamCount(signature) == 0) return nullptr;
  // The runtime keeps its place in this iterator, which must start as null; one step yields the
  // first parameter.
  void* iterator = nullptr;
  ScriptType* first = api.ScriptApiSignatureNextParam(signature, &iterator);
  // The class is looked up in the class cache, whereas GetScriptMethodReturnClass hands out the
  // runtime's class directly.
  return first != nullptr ? classCache.FindByClass(api.ScriptApiClassFromType(first)) : nullptr;
}

bool HasMethodAttribute(const ScriptMethodRecord* record, ScriptClass* attributeClass) {
  if (record == nullptr || attributeClass == nullptr) return false;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptAttributeInfo* attributes = api.ScriptApiAttributesOfMethod(record->method);
  if (attributes == nullptr) return false;
  const bool has = api.ScriptApiAttributesHas(attributes, attributeClass) != 0;
  // The attribute info belongs to this function once obtained, so the answer is saved first and
  // the info freed before returning.
  api.ScriptApiAttributesFree(attributes);
  return has;
}

ScriptClass* GetScriptClassParent(ScriptClass* scriptClass) {
  return scriptClass != nullptr ? GetScriptRuntimeApi().ScriptApiClassGetParent(scriptClass) : nullptr;
}
const char* GetScriptClassName(ScriptClass* scriptClass) {
  return scriptClass != nullptr ? GetScriptRuntimeApi().ScriptApiClassGetName(scriptClass) : "";
}
const char* GetScriptClassNamespace(ScriptClass* scriptClass) {
  return scriptClass != nullptr ? GetScriptRuntimeApi().ScriptApiClassGetNamespace(scriptClass) : "";
}
bool IsScriptEnumClass(ScriptClass* scriptClass) {
  return scriptClass != nullptr && GetScriptRuntimeApi().ScriptApiClassIsEnum(scriptClass) != 0;
}
ScriptClass* GetScriptObjectClass(ScriptObject* object) {
  return object != nullptr ? GetScriptRuntimeApi().ScriptApiObjectGetClass(object) : nullptr;
}
void RunScriptConstructor(ScriptObject* object, ScriptObject** exceptionSlot) {
  RunParameterlessConstructor(object, exceptionSlot);
}
ScriptObject* NewScriptObject(ScriptClass* scriptClass) {
  if (scriptClass == nullptr) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // The object is made in the domain current on the calling thread. Its fields are still zero;
  // RunScriptConstructor is the separate step that initialises it.
  return api.ScriptApiObjectNew(api.ScriptApiDomainGet(), scriptClass);
}
// The object neither moves nor gets collected while this handle exists, so each one needs a
// matching FreeScriptGcHandle.
ScriptGcHandle NewPinnedScriptGcHandle(ScriptObject* object) { return GetScriptRuntimeApi().ScriptApiGcHandleNew(object, 1); }
void FreeScriptGcHandle(ScriptGcHandle handle) {
  if (handle != 0) GetScriptRuntimeApi().ScriptApiGcHandleFree(handle);
}
ScriptObject* GetScriptGcHandleTarget(ScriptGcHandle handle) {
  return handle != 0 ? GetScriptRuntimeApi().ScriptApiGcHandleGetTarget(handle) : nullptr;
}
ScriptClass* GetClassOfTypeObject(ScriptObject* typeObject, ScriptClassCache& classCache) {
  return classCache.FindByTypeObject(typeObject);
}
// Appends to out without clearing it, so the records of several classes can be gathered by
// repeated calls. Inherited methods are not included; a caller that wants them walks up with
// GetScriptClassParent.
void CollectOwnMethodRecords(ScriptClass* scriptClass, ScriptMethodCache& methodCache,
                             std::vector<const ScriptMethodRecord*>& out) {
  if (scriptClass == nullptr) return;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  void* iterator = nullptr;
  while (ScriptMethod* method = api.ScriptApiClassNextMethod(scriptClass, &iterator))
    out.push_back(methodCache.GetRecord(method));
}
ScriptClass* GetScriptClassForClassIdOfManager(int32_t classId) {
  ScriptManager* manager = GetScriptManager();
  return manager != nullptr ? manager->GetScriptClassForClassId(classId) : nullptr;
}

int32_t PropertyNameIdFromScriptString(ScriptString* text) {
  if (text == nullptr) return -1;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  const int length = api.ScriptApiStringLength(text);
  // The strict comparison leaves room for the terminator: 255 characters fill buffer[0] to
  // buffer[254] and the zero goes to buffer[255], while 256 characters take the converting path.
  if (length < kDirectPropertyNameLimit) {
    char buffer[kDirectPropertyNameLimit];
    // A failed copy is no error: the partly filled buffer is dropped and the full conversion below
    // handles the text.
    if (CopyAsciiUtf16(buffer, api.ScriptApiStringChars(text), static_cast<size_t>(length))) {
      buffer[length] = '\0';
      return MakePropertyNameId(buffer);
    }
  }
  // The converted string is a temporary that lives until this call returns, so its text must not
  // be kept by pointer beyond it.
  return MakePropertyNameId(ScriptStringToLabeledString(text).CStr());
}

ScriptString* NewScriptStringFromUtf8(const char* text) { return NewScriptStringOrEmpty(text); }
ScriptString* NewScriptStringFromLabeledStringText(const LabeledString& text) {
  return NewScriptStringFromUtf8(text.CStr());
}
ScriptString* NewScriptStringFromUtf16(const char16_t* text, int32_t length) {
  return NewScriptStringUtf16NOrEmpty(text, length);
}
void ConvertScriptString(LabeledString& out, ScriptString* text) { out = ScriptStringToLabeledString(text); }

}  // namespace orrery
