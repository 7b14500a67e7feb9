/*
 * Registers a concrete class and implements its transfer; its behaviour comes from the base.
 */
#include "core/objects/DatalessCoreBehaviour.h"

#include "core/objects/ClassRegistration.h"

namespace orrery {

ORRERY_IMPLEMENT_TRANSFER(DatalessCoreBehaviour)

void DatalessCoreBehaviour::RegisterClass() { RegisterConcreteClass<DatalessCoreBehaviour>(); }

}  // namespace orrery
