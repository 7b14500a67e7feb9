// Archive walks over whole registered objects: the field layout of an
// object's class, a named read of an object (its root field is the class
// name), and the set of objects an object depends on.
#pragma once

#include <cstdint>
#include <set>

#include "core/CoreTypes.h"

namespace orrery {

class FieldLayoutNode;
class NamedFieldReader;
class ObjectBase;

// Resets root and builds the layout of the object's class: the root field
// (kRootFieldName, class name) and below it every field that the class's
// transfer walk hands over.
void BuildObjectFieldLayout(ObjectBase& object, FieldLayoutNode& root, uint32_t archiveFlags);

// Opens the root field under the object's class name, runs the object's
// named-read walk and closes the root. The reader must be initialised and
// opened; the caller Resets the object first.
void ReadObjectByName(ObjectBase& object, NamedFieldReader& reader);

// Fills `ids` with the object's own id and the ids of every object reachable
// from it through references marked as dependencies (meta flag 0x40),
// transitively; each object is visited once, so cycles end.
void CollectReferencedObjects(ObjectBase& object, std::set<InstanceId>& ids);

}  // namespace orrery
