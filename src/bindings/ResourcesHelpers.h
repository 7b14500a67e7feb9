// What the resource binding module's rows call: the objects the content
// ships by path, looked up in the name table of the bundle manager (manager
// slot 14) in any letter case, checked against a script type.
#pragma once

#include <string_view>
#include <vector>

#include "core/text/LabeledString.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

class ObjectBase;

inline constexpr const char* kResourceTypeMissingText = "The type of resource to look for is null";

// Case-insensitive (ASCII) prefix match of a resource path against a
// folder, which must be followed by '/' unless the two are of one length or
// the folder is empty: "props" holds "props/lamp" but not "propshop".
bool PathHasFolderPrefix(std::string_view path, std::string_view folder);

// The first object of the path whose script class is the type or derives
// from it, or the first such component of an entity of the path; null when
// none. A null or unknown type raises the argument exception.
ObjectBase* ResourceLoad(const LabeledString& path, ScriptObject* typeObject);
// Every such object below the folder, in table order.
std::vector<ObjectBase*> ResourceLoadAll(const LabeledString& folder, ScriptObject* typeObject);

}  // namespace orrery
