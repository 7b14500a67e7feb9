/*
 * Opens bundles, finds assets in them by script type and unloads them on behalf of scripts. A load
 * from bytes gives back a loader-operation script object; once that operation is done, the bundle
 * is resolved from the id the request holds. Typed lookups first turn the script type into its
 * class, then pass the bundle a filter that decides which assets match.
 */
#include "bindings/BundlesHelpers.h"

#include "core/objects/ComponentBase.h"
#include "objectstore/content/BundleAsset.h"
#include "objectstore/content/BundleCreation.h"
#include "objectstore/content/BundleUnloading.h"
#include "script/ScriptExceptions.h"
#include "script/ScriptManager.h"
#include "script/ScriptObjectBinding.h"
#include "script/ScriptObjectQueries.h"
#include "bindings/ApplicationHelpers.h"

namespace orrery {

namespace {

// An asset matches when its script object's class is the type or derives
// from it; an entity offers its first component of the type.
class ScriptTypeAssetFilter final : public AssetTypeFilter {
 public:
  ScriptTypeAssetFilter(ScriptObject* typeObject, ScriptClass* scriptClass)
      : typeObject_(typeObject), scriptClass_(scriptClass) {}

  bool AssetMatches(ObjectBase* asset) override {
    // Matching goes by script class, so testing an asset may create its script object as a side
    // effect.
    ScriptObject* wrapper = GetOrCreateScriptObject(asset);
    return wrapper != nullptr && IsScriptSubclassOf(GetScriptObjectClass(wrapper), scriptClass_);
  }
  ObjectBase* FindEntityComponent(EntityObject* entity) override {
    return FindComponentOfScriptType(entity, typeObject_);
  }

 private:
  // Both pointers are borrowed; the filter lives on the stack for one lookup.
  ScriptObject* typeObject_;
  ScriptClass* scriptClass_;
};

// The type's class; a null or unknown type raises the argument exception.
ScriptClass* ClassOfTypeOrRaise(ScriptObject* typeObject) {
  ScriptManager* manager = GetScriptManager();
  ScriptClass* scriptClass =
      typeObject != nullptr && manager != nullptr ? manager->GetClassCache().FindByTypeObject(typeObject) : nullptr;
  if (scriptClass == nullptr) RaiseArgumentScriptException("%s", kBundleTypeMissingText);
  return scriptClass;
}

}  // namespace

BundleAsset* BundleOpenFile(const LabeledString& path) { return CreateBundleFromFile(path); }

ScriptObject* BundleLoadFromBytes(const ScriptArrayView<uint8_t>& bytes) {
  // The count must be positive before the cast below: -1 would become 4294967295 as a uint32_t.
  if (bytes.count <= 0 || bytes.data == nullptr) return nullptr;
  BundleFromMemoryRequest* request =
      BundleFromMemoryRequest::Create(bytes.data, static_cast<uint32_t>(bytes.count));
  // The script object takes the creator's reference.
  return NewLoaderOperationObject(request);
}

BundleAsset* BundleOfOperation(ScriptObject* operation) {
  // A null object or one without an operation raises in LoaderOperationOf; an operation of another
  // kind merely fails the cast and gives null.
  auto* request = dynamic_cast<BundleFromMemoryRequest*>(LoaderOperationOf(operation));
  if (request == nullptr || !request->IsDone()) return nullptr;
  return ResolveBundleAsset(request->GetBundleId());
}

ObjectBase* BundleLoadAssetOfType(BundleAsset* bundle, const LabeledString& name, ScriptObject* typeObject) {
  // The type is resolved before the bundle is checked, so a bad type raises even when the bundle
  // is null.
  ScriptClass* scriptClass = ClassOfTypeOrRaise(typeObject);
  if (bundle == nullptr || scriptClass == nullptr) return nullptr;
  ScriptTypeAssetFilter filter(typeObject, scriptClass);
  return bundle->LoadAsset(name.View(), filter);
}

std::vector<ObjectBase*> BundleLoadAllOfType(BundleAsset* bundle, ScriptObject* typeObject) {
  std::vector<ObjectBase*> found;
  ScriptClass* scriptClass = ClassOfTypeOrRaise(typeObject);
  // On a bad type the exception is already raised, and the caller gets an empty list.
  if (bundle == nullptr || scriptClass == nullptr) return found;
  ScriptTypeAssetFilter filter(typeObject, scriptClass);
  bundle->LoadAllAssets(filter, found);
  return found;
}

void BundleUnload(BundleAsset* bundle, bool unloadLoadedObjects) {
  if (bundle != nullptr) UnloadBundleFiles(bundle, unloadLoadedObjects);
}

}  // namespace orrery
