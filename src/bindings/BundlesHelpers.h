// What the bundle binding table (Bundles.bindings) calls: opening bundles
// from files and bytes, the bundle of a finished load, typed asset lookups
// (a script type decides which assets and entity components match) and
// unloading. Misuse raises a script exception and returns a neutral value.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"
#include "bindings/frame/BindingFrame.h"

namespace orrery {

class BundleAsset;
class ObjectBase;

inline constexpr const char* kBundleTypeMissingText = "The type to look for is null";

BundleAsset* BundleOpenFile(const LabeledString& path);
// A loader-operation script object holding the request; null for no bytes.
ScriptObject* BundleLoadFromBytes(const ScriptArrayView<uint8_t>& bytes);
BundleAsset* BundleOfOperation(ScriptObject* operation);
ObjectBase* BundleLoadAssetOfType(BundleAsset* bundle, const LabeledString& name, ScriptObject* typeObject);
std::vector<ObjectBase*> BundleLoadAllOfType(BundleAsset* bundle, ScriptObject* typeObject);
void BundleUnload(BundleAsset* bundle, bool unloadLoadedObjects);

}  // namespace orrery
