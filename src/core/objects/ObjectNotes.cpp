/*
 * Keeps one text per object id in a single map that is created on first use.
 */
#include "core/objects/ObjectNotes.h"

#include <map>

namespace orrery {

namespace {

// Allocated once and not deleted, so notes can still be reached while static objects are being
// destroyed.
std::map<InstanceId, LabeledString>& Notes() {
  static auto* notes = new std::map<InstanceId, LabeledString>();
  return *notes;
}

}  // namespace

// A null message is stored as an empty note, which still counts.
void AddObjectNote(InstanceId id, const char* message) {
  Notes()[id] = LabeledString(std::string_view(message != nullptr ? message : ""), kLabelString);
}

void RemoveObjectNote(InstanceId id) {
  if (!Notes().empty()) Notes().erase(id);
}

const LabeledString* FindObjectNote(InstanceId id) {
  auto it = Notes().find(id);
  return it != Notes().end() ? &it->second : nullptr;
}

size_t GetObjectNoteCount() { return Notes().size(); }

}  // namespace orrery
