/*
 * Looks up script classes and methods through the runtime API once and answers repeat requests
 * from maps. A method lookup by names goes through the class cache to a class, then to that
 * class's lists of records, and on a miss to the resolver and up the parent chain. Records handed
 * out by runtime method live in a second map, filled only by GetRecord. The caches own no classes,
 * but the method cache owns its records and frees them through the resolver, so record pointers
 * given to callers end with Clear.
 */
#include "script/ScriptCaches.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "script/ScriptObjectLayout.h"

namespace orrery {

namespace {

// The address itself is the key, so an entry means something only while the runtime object stays
// at that address.
uintptr_t Key(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

// Makes a null name and an empty one share a single cache key.
const char* NonNull(const char* text) { return text != nullptr ? text : ""; }

// A method without a signature counts as having no parameters, so the parameter bit keeps it.
uint32_t ParameterCount(ScriptMethod* method) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptSignature* signature = api.ScriptApiMethodSignature(method);
  return signature != nullptr ? api.ScriptApiSignatureParamCount(signature) : 0;
}

bool FilterRejectsRecord(int32_t filter, const ScriptMethodRecord& record) {
  // With no bits set nothing can be rejected, and the signature is asked for below only when the
  // parameter bit needs it.
  if (filter == kMethodFilterNone) return false;
  return ScriptMethodFilterRejects(filter, record.isInstance != 0,
                                   (filter & kMethodFilterRejectParameters) != 0 ? ParameterCount(record.method) : 0);
}

}  // namespace

// The reject bits add up: filter 5 (1 + 4) keeps an instance method with 0 parameters but rejects
// one with 1 parameter and any static method. Bit 8 has no effect here; the lookups that walk
// parents read it.
bool ScriptMethodFilterRejects(int32_t filter, bool isInstance, uint32_t parameterCount) {
  if ((filter & kMethodFilterRejectInstance) != 0 && isInstance) return true;
  if ((filter & kMethodFilterRejectStatic) != 0 && !isInstance) return true;
  if ((filter & kMethodFilterRejectParameters) != 0 && parameterCount > 0) return true;
  return false;
}

// --- ScriptClassCache ---

ScriptClass* ScriptClassCache::Find(const char* namespaceName, const char* className) {
  std::pair<LabeledString, LabeledString> key(LabeledString(NonNull(namespaceName)), LabeledString(NonNull(className)));
  auto found = byName_.find(key);
  if (found != byName_.end()) return found->second;
  ScriptClass* runtimeClass = resolver_->FindClass(NonNull(namespaceName), NonNull(className));
  // The resolver's answer passes through AdoptClass even when it is null, and the adopted value is
  // what gets stored and returned.
  ScriptClass* value = resolver_->AdoptClass(runtimeClass);
  byName_.emplace(std::move(key), value);
  return value;
}

// Separate from the name map: a class reached both by name and by runtime class is adopted once
// for each map. Null is an ordinary key here.
ScriptClass* ScriptClassCache::FindByClass(ScriptClass* runtimeClass) {
  auto found = byClass_.find(Key(runtimeClass));
  if (found != byClass_.end()) return found->second;
  ScriptClass* value = resolver_->AdoptClass(runtimeClass);
  byClass_.emplace(Key(runtimeClass), value);
  return value;
}

ScriptClass* ScriptClassCache::FindByTypeObject(ScriptObject* typeObject) {
  if (typeObject == nullptr) return nullptr;
  ScriptType* type = ReadTypeObjectRuntimeType(typeObject);
  if (type == nullptr) return nullptr;
  return FindByClass(GetScriptRuntimeApi().ScriptApiClassFromType(type));
}

void ScriptClassCache::Clear() {
  byName_.clear();
  byClass_.clear();
}

// --- ScriptMethodResolver ---

ScriptMethodRecord* ScriptMethodResolver::CreateRecord(ScriptMethod* method) {
  auto* record = new ScriptMethodRecord();
  record->method = method;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  ScriptSignature* signature = method != nullptr ? api.ScriptApiMethodSignature(method) : nullptr;
  // A missing method or signature leaves the record marked as static.
  record->isInstance = signature != nullptr && api.ScriptApiSignatureIsInstance(signature) != 0 ? 1 : 0;
  if (method != nullptr) {
    ScriptClass* owner = api.ScriptApiMethodGetClass(method);
    const char* space = owner != nullptr ? api.ScriptApiClassGetNamespace(owner) : nullptr;
    const char* name = owner != nullptr ? api.ScriptApiClassGetName(owner) : nullptr;
    const char* methodName = api.ScriptApiMethodGetName(method);
    // Namespace "Game", class "Door" and method "Open" give "Game.Door.Open"; an empty namespace
    // gives "Door.Open", and a missing class "?.Open". Longer names are cut to the buffer, still
    // terminated.
    std::snprintf(record->displayName, sizeof(record->displayName), "%s%s%s.%s", space != nullptr ? space : "",
                  space != nullptr && space[0] != '\0' ? "." : "", name != nullptr ? name : "?",
                  methodName != nullptr ? methodName : "?");
  }
  return record;
}

ScriptMethodRecord* ScriptMethodResolver::FindMethod(ScriptClass* scriptClass, const char* name, int32_t filter) {
  if (scriptClass == nullptr || name == nullptr) return nullptr;
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  void* iterator = nullptr;
  // The iterator must start as null; the runtime keeps its position in it between calls.
  while (ScriptMethod* method = api.ScriptApiClassNextMethod(scriptClass, &iterator)) {
    const char* methodName = api.ScriptApiMethodGetName(method);
    if (methodName == nullptr || std::strcmp(methodName, name) != 0) continue;
    ScriptSignature* signature = api.ScriptApiMethodSignature(method);
    if (signature == nullptr) continue;
    const bool isInstance = api.ScriptApiSignatureIsInstance(signature) != 0;
    if (ScriptMethodFilterRejects(filter, isInstance, api.ScriptApiSignatureParamCount(signature))) continue;
    return CreateRecord(method);
  }
  return nullptr;
}

// Pairs with the new in CreateRecord, so a resolver that allocates records differently has to
// override both.
void ScriptMethodResolver::ReleaseRecord(ScriptMethodRecord* record) { delete record; }

// --- ScriptMethodCache ---

ScriptMethodCache::ScriptMethodCache(ScriptMethodResolver* resolver, ScriptClassCache* classCache)
    : resolver_(resolver), classCache_(classCache) {}

// Clear calls the resolver, which therefore has to outlive this cache.
ScriptMethodCache::~ScriptMethodCache() { Clear(); }

const ScriptMethodRecord* ScriptMethodCache::Find(const char* namespaceName, const char* className,
                                                  const char* methodName, int32_t filter) {
  ScriptClass* scriptClass = classCache_->Find(namespaceName, className);
  if (scriptClass == nullptr) return nullptr;
  return FindInClass(scriptClass, methodName, filter);
}

const ScriptMethodRecord* ScriptMethodCache::FindInClass(ScriptClass* scriptClass, const char* methodName,
                                                         int32_t filter) {
  if (scriptClass == nullptr || methodName == nullptr) return nullptr;
  auto classEntry = byClass_.find(Key(scriptClass));
  if (classEntry != byClass_.end()) {
    auto nameEntry = classEntry->second.find(LabeledString(methodName));
    if (nameEntry != classEntry->second.end()) {
      // One name can hold several records, added by lookups with different filters. If each is
      // rejected by the present filter, the search goes on to the resolver as if nothing were
      // cached.
      for (ScriptMethodRecord* record : nameEntry->second) {
        if (record == nullptr) return nullptr;  // an earlier lookup found nothing
        if (!FilterRejectsRecord(filter, *record)) return record;
      }
    }
  }
  ScriptMethodRecord* found = resolver_->FindMethod(scriptClass, methodName, filter);
  if (found == nullptr && (filter & kMethodFilterOwnClassOnly) == 0) {
    if (ScriptClass* parent = GetScriptRuntimeApi().ScriptApiClassGetParent(scriptClass)) {
      // The parent's answer is cached under the parent as well; Clear frees
      // a record that two lists share once.
      found = const_cast<ScriptMethodRecord*>(FindInClass(parent, methodName, filter));
    }
  }
  // Indexed afresh because classEntry may be the end iterator. A null result is stored too and
  // becomes the marker tested above.
  byClass_[Key(scriptClass)][LabeledString(methodName)].push_back(found);
  return found;
}

// These records are distinct from those in byClass_, so one runtime method can have two records;
// compare their method fields, not the record pointers.
const ScriptMethodRecord* ScriptMethodCache::GetRecord(ScriptMethod* method) {
  if (method == nullptr) return nullptr;
  auto found = byMethod_.find(Key(method));
  if (found != byMethod_.end()) return found->second;
  ScriptMethodRecord* record = resolver_->CreateRecord(method);
  byMethod_.emplace(Key(method), record);
  return record;
}

// Appends to out without clearing it. Overrides are not merged: a method that a class and its
// parent both declare yields two records, the derived one first.
void ScriptMethodCache::CollectMethods(ScriptClass* scriptClass, std::vector<const ScriptMethodRecord*>& out,
                                       int32_t filter) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  // The class chain is walked with a loop: its depth is the script's.
  for (ScriptClass* current = scriptClass; current != nullptr; current = api.ScriptApiClassGetParent(current)) {
    void* iterator = nullptr;
    while (ScriptMethod* method = api.ScriptApiClassNextMethod(current, &iterator)) {
      const ScriptMethodRecord* record = GetRecord(method);
      if (record != nullptr && !FilterRejectsRecord(filter, *record)) out.push_back(record);
    }
    if ((filter & kMethodFilterOwnClassOnly) != 0) break;
  }
}

const ScriptMethodRecord* ScriptMethodCache::ResolveVirtual(ScriptObject* object, ScriptMethod* method) {
  if (object == nullptr || method == nullptr) return nullptr;
  return GetRecord(GetScriptRuntimeApi().ScriptApiResolveVirtualMethod(object, method));
}

void ScriptMethodCache::Clear() {
  // A method found in a grandparent sits in three lists as the same pointer, so the set reduces
  // the lists to single pointers before anything is released.
  std::set<ScriptMethodRecord*> distinct;
  for (auto& [scriptClass, names] : byClass_)
    for (auto& [name, records] : names)
      for (ScriptMethodRecord* record : records)
        if (record != nullptr) distinct.insert(record);
  for (ScriptMethodRecord* record : distinct) resolver_->ReleaseRecord(record);
  byClass_.clear();
  for (auto& [method, record] : byMethod_) resolver_->ReleaseRecord(record);
  byMethod_.clear();
}

}  // namespace orrery
