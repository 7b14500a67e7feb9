// A process-wide list of notes about objects, one per object id (components
// found without an owner entity get one). An entry is removed when its
// object is destroyed. Nothing in the player reads the notes; they are kept
// for diagnostics.
#pragma once

#include <cstddef>

#include "core/CoreTypes.h"
#include "core/text/LabeledString.h"

namespace orrery {

// Adds or replaces the note of the object.
void AddObjectNote(InstanceId id, const char* message);
void RemoveObjectNote(InstanceId id);
// The note, or null.
const LabeledString* FindObjectNote(InstanceId id);
size_t GetObjectNoteCount();

}  // namespace orrery
