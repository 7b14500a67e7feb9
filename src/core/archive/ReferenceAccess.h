// How the archive kinds read and store the id of a CachedObjectRef (a
// pointer, or an instance id tagged with bit 0 that is resolved on first
// use). Defined next to the object model's reference types.
#pragma once

#include "core/CoreTypes.h"

namespace orrery {

class CachedObjectRef;

// The referenced id: a stored pointer's object id, or the tagged id without
// bit 0; 0 for a null reference.
InstanceId CachedObjectRefId(const CachedObjectRef& reference);
// Stores `id` tagged with bit 0, to be resolved on first use (0 stores null).
void StoreCachedObjectRefId(CachedObjectRef& reference, InstanceId id);

}  // namespace orrery
