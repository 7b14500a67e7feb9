/*
 * Keeps the list of message records: a listed record appends its own address while it is
 * constructed, and start-up code reads the list to number the messages.
 */
#include "core/objects/MessageIdentifier.h"

namespace orrery {

namespace {

std::vector<MessageIdentifier*>* gMessageList = nullptr;

// Created on demand, because static records in different source files are constructed in no fixed
// order and the first may come before other set-up.
std::vector<MessageIdentifier*>& MessageList() {
  if (gMessageList == nullptr) gMessageList = new std::vector<MessageIdentifier*>();
  return *gMessageList;
}

}  // namespace

MessageIdentifier::MessageIdentifier(const char* messageName, uint32_t messageFlags, int32_t kind, uint32_t auxiliary)
    : name(messageName != nullptr ? messageName : ""), auxiliaryWord(auxiliary), argumentKind(kind), flags(messageFlags) {
  MessageList().push_back(this);
}

MessageIdentifier::MessageIdentifier(Unlisted, const char* messageName, uint32_t messageFlags, int32_t kind,
                                     uint32_t auxiliary)
    : name(messageName != nullptr ? messageName : ""), auxiliaryWord(auxiliary), argumentKind(kind), flags(messageFlags) {}

const std::vector<MessageIdentifier*>& GetMessageIdentifierList() { return MessageList(); }

void FreeMessageIdentifierList() {
  delete gMessageList;
  gMessageList = nullptr;
}

}  // namespace orrery
