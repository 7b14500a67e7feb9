// The class and method caches of the script manager: classes by namespace
// and name and by runtime class, methods by class and name (with a filter)
// and the records that wrap runtime methods. Both forget everything when the
// script assemblies are reloaded; a failed lookup is remembered until then.
//
// Main thread only; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "core/text/LabeledString.h"
#include "script/ScriptMethodCall.h"

namespace orrery {

// Method filter bits of lookups and method collection.
enum ScriptMethodFilter : int32_t {
  kMethodFilterNone = 0,
  kMethodFilterRejectStatic = 1,
  kMethodFilterRejectInstance = 2,
  kMethodFilterRejectParameters = 4,
  kMethodFilterOwnClassOnly = 8,
};

// True when the filter rejects a method with these properties.
bool ScriptMethodFilterRejects(int32_t filter, bool isInstance, uint32_t parameterCount);

// Finds classes for the class cache (implemented by the script manager).
class ScriptClassResolver {
 public:
  virtual ~ScriptClassResolver() = default;
  virtual ScriptClass* FindClass(const char* namespaceName, const char* className) = 0;
  // The value the cache stores and hands out for a runtime class.
  virtual ScriptClass* AdoptClass(ScriptClass* runtimeClass) = 0;
};

class ScriptClassCache {
 public:
  explicit ScriptClassCache(ScriptClassResolver* resolver) : resolver_(resolver) {}
  ScriptClassCache(const ScriptClassCache&) = delete;
  ScriptClassCache& operator=(const ScriptClassCache&) = delete;

  // None is cached too: a missing class is asked for once per reload.
  ScriptClass* Find(const char* namespaceName, const char* className);
  ScriptClass* FindByClass(ScriptClass* runtimeClass);
  // The class of a script type object (System.Type); none for none.
  ScriptClass* FindByTypeObject(ScriptObject* typeObject);
  void Clear();

  size_t CachedNameCount() const { return byName_.size(); }

 private:
  ScriptClassResolver* resolver_;
  std::map<std::pair<LabeledString, LabeledString>, ScriptClass*> byName_;
  std::map<uintptr_t, ScriptClass*> byClass_;
};

// Makes, finds and frees method records for the method cache.
class ScriptMethodResolver {
 public:
  virtual ~ScriptMethodResolver() = default;
  virtual ScriptMethodRecord* CreateRecord(ScriptMethod* method);
  // A new record for the first own method of the class with that exact name
  // that the filter keeps; none otherwise.
  virtual ScriptMethodRecord* FindMethod(ScriptClass* scriptClass, const char* name, int32_t filter);
  virtual void ReleaseRecord(ScriptMethodRecord* record);
};

class ScriptMethodCache {
 public:
  ScriptMethodCache(ScriptMethodResolver* resolver, ScriptClassCache* classCache);
  ~ScriptMethodCache();
  ScriptMethodCache(const ScriptMethodCache&) = delete;
  ScriptMethodCache& operator=(const ScriptMethodCache&) = delete;

  const ScriptMethodRecord* Find(const char* namespaceName, const char* className, const char* methodName,
                                 int32_t filter);
  // Cached lookup; a miss asks the resolver, then the parent class (unless
  // the filter keeps the search in the class), and remembers the answer.
  const ScriptMethodRecord* FindInClass(ScriptClass* scriptClass, const char* methodName, int32_t filter);
  // The record of a runtime method, made on first use.
  const ScriptMethodRecord* GetRecord(ScriptMethod* method);
  // Records of the class's own methods that the filter keeps, in runtime
  // order, then those of each parent (unless filter bit 8).
  void CollectMethods(ScriptClass* scriptClass, std::vector<const ScriptMethodRecord*>& out, int32_t filter);
  // The record of the method that the object's class runs for `method`.
  const ScriptMethodRecord* ResolveVirtual(ScriptObject* object, ScriptMethod* method);
  // Frees every record once and empties both maps.
  void Clear();

  ScriptMethodResolver* GetResolver() const { return resolver_; }

 private:
  ScriptMethodResolver* resolver_;
  ScriptClassCache* classCache_;
  // Class -> method name -> records in insertion order; a null entry marks a
  // lookup that found nothing.
  std::map<uintptr_t, std::map<LabeledString, std::vector<ScriptMethodRecord*>>> byClass_;
  std::map<uintptr_t, ScriptMethodRecord*> byMethod_;
};

}  // namespace orrery
