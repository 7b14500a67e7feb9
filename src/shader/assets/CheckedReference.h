// A stored reference used as a given class: an object of another class
// counts as missing. (ResolveAs does the cast; the class test in front of
// it keeps a wrong-class object out while ResolveAs itself does not test.)
#pragma once

#include "core/objects/ClassRegistry.h"
#include "core/objects/ObjectBase.h"
#include "core/objects/ObjectRef.h"

namespace orrery {

template <class T>
T* ResolveReferenceAs(ObjectRef& reference) {
  ObjectBase* object = reference.Resolve();
  if (object == nullptr || !IsClassDerivedFrom(object->GetClassId(), T::kClassId)) return nullptr;
  return reference.ResolveAs<T>();
}

}  // namespace orrery
