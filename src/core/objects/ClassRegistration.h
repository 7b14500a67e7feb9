// Helpers for the per-class registration functions and factories.
//
// A class declares its identity with ORRERY_DECLARE_OBJECT_CLASS and
// defines `static void RegisterClass()` with one of the helpers below; the
// helper registers the parent class first when it is not registered yet, so
// the recursion reaches class 0.
#pragma once

#include <new>

#include "core/memory/MemoryManager.h"
#include "core/memory/ObjectBlockHeaps.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ObjectBase.h"

namespace orrery {

// Alignment of every registered object's block.
inline constexpr size_t kObjectAlignment = 16;

// The block of a new object: from the heap of its kind when the class (or
// a base) names one with `kObjectBlockHeap`, else from its label's heap.
template <class T>
void* AllocateInstanceBlock(AllocationLabel label) {
  if constexpr (requires { T::kObjectBlockHeap; }) {
    return AllocateObjectBlock(T::kObjectBlockHeap, sizeof(T), kObjectAlignment, label);
  } else {
    return LabeledAllocAligned(sizeof(T), kObjectAlignment, label, 0, __FILE__, __LINE__);
  }
}

// The factory of a concrete class: the block (reported by the memory
// manager when it cannot be had), then the constructor. The object keeps
// the given label whichever heap serves its block.
template <class T>
ObjectBase* ProduceInstance(AllocationLabel label, ObjectCreationMode mode) {
  static_assert(alignof(T) <= kObjectAlignment, "object blocks are 16-byte aligned");
  void* memory = AllocateInstanceBlock<T>(label);
  if (memory == nullptr) return nullptr;
  return new (memory) T(label, mode);
}

// The factory that abstract bases register where the class list expects
// one: it creates nothing and says so.
ObjectBase* RefuseAbstractInstance(AllocationLabel label, ObjectCreationMode mode);

template <class T>
void RegisterClassWithParent(bool isAbstract, ObjectFactory factory) {
  using Parent = typename T::Super;
  if (FindClassInfo(Parent::kClassId) == nullptr) Parent::RegisterClass();
  RegisterClassRecord(ClassRecord{T::kClassId, Parent::kClassId, T::GetClassNameStatic(),
                                  static_cast<int32_t>(sizeof(T)), factory, isAbstract});
}

template <class T>
void RegisterConcreteClass() {
  RegisterClassWithParent<T>(false, &ProduceInstance<T>);
}

template <class T>
void RegisterAbstractClass(ObjectFactory factory = nullptr) {
  RegisterClassWithParent<T>(true, factory);
}

}  // namespace orrery
