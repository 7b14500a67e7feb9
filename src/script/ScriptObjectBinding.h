// Native-to-script object binding. Every native object that scripts see is
// represented there by exactly one script object, its wrapper, made on first
// need and bound to the native object for as long as both live. A wrapper's
// two root fields (ScriptObjectLayout.h) hold the native object's instance id
// and address; the native object's script slot (ObjectBase::SetScriptObject)
// holds the wrapper and a pinned handle that keeps it alive. Binding and
// unbinding happen under the instance-id table lock; the slot is read
// without it. A wrapper whose native object is gone (address 0) answers as
// destroyed: it equals none.
//
// Also here: the thin entry points over the script runtime that the rest of
// the bridge and the binding layer use.
#pragma once

#include <cstdint>
#include <vector>

#include "core/CoreTypes.h"
#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

class ObjectBase;
class ScriptClassCache;
class ScriptMethodCache;
struct ScriptMethodRecord;

// --- Binding ---

// Binds the wrapper to the object unless the object is bound already; the
// wrapper bound afterwards (the given one, or the one that was there).
ScriptObject* BindScriptObject(ScriptObject* wrapper, ObjectBase* object);
// The object's wrapper, made and bound on first need. None for none, for a
// script behaviour (bound only through its script), for a class without a
// script class and while no assemblies are loaded. Never raises; takes the
// lock only for a first binding.
ScriptObject* GetOrCreateScriptObject(ObjectBase* object);
ScriptObject* GetOrCreateScriptObjectForId(InstanceId id);
// With anyThread, the object is looked for among loaded objects under the
// lock, else obtained from the object store; never loads under the lock.
ScriptObject* GetOrCreateScriptObjectForIdFromAnyThread(InstanceId id, bool anyThread);
ScriptObject* ResolveScriptReference(InstanceId id, bool anyThread);
// The wrapper of a plain native record whose handle slot is given.
ScriptObject* GetOrCreateScriptObjectInSlot(ScriptGcHandle* slot, ScriptClass* wrapperClass);
// The wrapper's instance id word (0 for none).
InstanceId GetScriptObjectInstanceId(ScriptObject* wrapper);
// The native object behind a wrapper: its address word, else its instance
// id resolved (an object unloaded since can come back); none for none.
ObjectBase* GetNativeObjectOfWrapper(ScriptObject* wrapper);
// The equality scripts see for engine objects: a dead wrapper equals none,
// two live ones are equal when their instance ids are.
bool ScriptObjectsEqual(ScriptObject* a, ScriptObject* b);
// A new script array of the objects' wrappers (none stays none).
ScriptArray* NewScriptObjectArray(const std::vector<ObjectBase*>& objects, ScriptClass* elementClass);

// The object model's garbage-collector handle hooks, served by the runtime.
void InstallScriptBindingHooks();
// The execution order the object model asks of script behaviours (null: 0).
void SetScriptExecutionOrderHook(int32_t (*hook)(ObjectBase* object));

// --- Runtime entry points ---

const char* GetScriptMethodName(const ScriptMethodRecord* record);
int32_t GetScriptMethodParamCount(const ScriptMethodRecord* record);
ScriptClass* GetScriptMethodReturnClass(const ScriptMethodRecord* record);
ScriptClass* GetScriptMethodFirstParamClass(const ScriptMethodRecord* record, ScriptClassCache& classCache);
bool HasMethodAttribute(const ScriptMethodRecord* record, ScriptClass* attributeClass);
ScriptClass* GetScriptClassParent(ScriptClass* scriptClass);
const char* GetScriptClassName(ScriptClass* scriptClass);
const char* GetScriptClassNamespace(ScriptClass* scriptClass);
bool IsScriptEnumClass(ScriptClass* scriptClass);
ScriptClass* GetScriptObjectClass(ScriptObject* object);
void RunScriptConstructor(ScriptObject* object, ScriptObject** exceptionSlot);
// A new object of the class; runs no constructor.
ScriptObject* NewScriptObject(ScriptClass* scriptClass);
ScriptGcHandle NewPinnedScriptGcHandle(ScriptObject* object);
void FreeScriptGcHandle(ScriptGcHandle handle);
ScriptObject* GetScriptGcHandleTarget(ScriptGcHandle handle);
ScriptClass* GetClassOfTypeObject(ScriptObject* typeObject, ScriptClassCache& classCache);
void CollectOwnMethodRecords(ScriptClass* scriptClass, ScriptMethodCache& methodCache,
                             std::vector<const ScriptMethodRecord*>& out);
ScriptClass* GetScriptClassForClassIdOfManager(int32_t classId);
// The property name id of a script string's text; -1 for none.
int32_t PropertyNameIdFromScriptString(ScriptString* text);
ScriptString* NewScriptStringFromUtf8(const char* text);
ScriptString* NewScriptStringFromLabeledStringText(const LabeledString& text);
ScriptString* NewScriptStringFromUtf16(const char16_t* text, int32_t length);
void ConvertScriptString(LabeledString& out, ScriptString* text);

}  // namespace orrery
