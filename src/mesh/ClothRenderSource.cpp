/*
 * Keeps the installed lookup in one file-level pointer and forwards queries to it, answering null
 * while none is set.
 */
#include "mesh/ClothRenderSource.h"

namespace orrery {

namespace {
ClothRenderSourceLookup gLookup = nullptr;
}  // namespace

void SetClothRenderSourceLookup(ClothRenderSourceLookup lookup) { gLookup = lookup; }

ClothRenderSource* FindClothRenderSource(EntityObject& entity) { return gLookup != nullptr ? gLookup(entity) : nullptr; }

}  // namespace orrery
