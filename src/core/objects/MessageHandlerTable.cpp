/*
 * Gathers each class's message handlers during start-up and turns them into a table that answers
 * with one bit test whether a class takes a message. The order of calls matters: ids come first,
 * because a handler is stored under its message's id, then handlers are registered, then the build
 * step inherits, copies and empties the registrations. Sending a message to an object afterwards
 * tests the bit, checks the argument's kind and only then calls the handler.
 */
#include "core/objects/MessageHandlerTable.h"

#include "core/log/Log.h"
#include "core/objects/ClassRegistry.h"
#include "core/objects/ObjectBase.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

MessageHandlerTable* gTable = nullptr;
MessageRegistrationTable* gRegistrations = nullptr;

MessageRegistrationTable& Registrations() {
  if (gRegistrations == nullptr) gRegistrations = new MessageRegistrationTable();
  return *gRegistrations;
}

void ReportText(const LabeledString& text) { ReportErrorString(text, 0, __FILE__, __LINE__, kReportError); }

}  // namespace

// The handler for the id goes before the default handler, which is called here without asking the
// acceptance callback.
int32_t MessageHandlerEntry::Invoke(ObjectBase* component, int32_t messageId, MessageArgument* argument) const {
  if (MessageHandler handler = HandlerFor(messageId)) return handler(component, messageId, argument);
  if (defaultHandler != nullptr) return defaultHandler(component, messageId, argument);
  return 0;
}

bool MessageHandlerEntry::Handles(ObjectBase* component, const MessageDescriptor& message) const {
  if (HandlerFor(message.id) != nullptr) return true;
  if (defaultHandler != nullptr && (message.flags & kMessageFlagDefaultHandler) != 0)
    return accepts != nullptr && accepts(component, message.id);
  return false;
}

void MessageRegistrationTable::RegisterHandler(int32_t classId, int32_t messageId, MessageHandler handler,
                                               int32_t argumentKind, int32_t minimumEntries) {
  if (classId < 0 || messageId < 0) return;
  // Grows before the reference below is taken, since a resize can move the entries. With class 7
  // and a minimum of 5 the table gets 8 entries.
  Grow(static_cast<size_t>(minimumEntries > classId ? minimumEntries : classId + 1));
  MessageHandlerEntry& entry = entries_[static_cast<size_t>(classId)];
  const size_t needed = static_cast<size_t>(messageId) + 1;
  // Both vectors are kept at the same length: message id 4 needs 5 slots, and the ids skipped over
  // get a null handler and kind 0.
  if (entry.handlers.size() < needed) entry.handlers.resize(needed, nullptr);
  if (entry.argumentKinds.size() < needed) entry.argumentKinds.resize(needed, 0);
  entry.handlers[static_cast<size_t>(messageId)] = handler;
  entry.argumentKinds[static_cast<size_t>(messageId)] = argumentKind;
}

void MessageRegistrationTable::SetDefaultHandler(int32_t classId, MessageHandler handler,
                                                 MessageAcceptanceCallback accepts) {
  if (classId < 0) return;
  Grow(static_cast<size_t>(classId) + 1);
  entries_[static_cast<size_t>(classId)].defaultHandler = handler;
  entries_[static_cast<size_t>(classId)].accepts = accepts;
}

void MessageRegistrationTable::InheritHandlers(const ClassRegistry& registry) {
  const int32_t highest = registry.GetHighestRegisteredClassId();
  // The growth happens up front, so the references to entries held in the loops below stay valid.
  if (highest >= 0) Grow(static_cast<size_t>(highest) + 1);
  for (const auto& [classId, info] : registry.Classes()) {
    if (classId < 0) continue;
    MessageHandlerEntry& entry = entries_[static_cast<size_t>(classId)];
    // It does not matter whether an ancestor was itself filled earlier: what it took came from
    // farther up the same chain, where this walk would find it next.
    for (const ClassInfo* ancestor = info.parent; ancestor != nullptr && ancestor->classId != kObjectBaseClassId;
         ancestor = ancestor->parent) {
      if (ancestor->classId < 0 || static_cast<size_t>(ancestor->classId) >= entries_.size()) continue;
      const MessageHandlerEntry& base = entries_[static_cast<size_t>(ancestor->classId)];
      if (entry.handlers.size() < base.handlers.size()) {
        entry.handlers.resize(base.handlers.size(), nullptr);
        entry.argumentKinds.resize(base.handlers.size(), 0);
      }
      for (size_t id = 0; id < base.handlers.size(); ++id) {
        // A slot filled from a nearer ancestor is no longer null, so a farther one cannot replace
        // it.
        if (entry.handlers[id] != nullptr || base.handlers[id] == nullptr) continue;
        entry.handlers[id] = base.handlers[id];
        entry.argumentKinds[id] = base.ArgumentKindFor(static_cast<int32_t>(id));
      }
      // The handler and its acceptance callback move as a pair. A class with its own default
      // handler still inherits handlers for single ids, and Invoke prefers those.
      if (entry.defaultHandler == nullptr && base.defaultHandler != nullptr) {
        entry.defaultHandler = base.defaultHandler;
        entry.accepts = base.accepts;
      }
    }
  }
}

void BuildMessageNameMap(const std::vector<MessageIdentifier*>& messages,
                         std::map<std::string_view, MessageIdentifier*>& nameMap, int32_t category) {
  for (MessageIdentifier* message : messages) {
    const int32_t messageCategory = (message->flags & kMessageFlagPendingCall) != 0 ? 1 : 0;
    if (messageCategory != category) continue;
    auto [it, inserted] = nameMap.emplace(std::string_view(message->name), message);
    if (inserted) continue;
    const MessageIdentifier& first = *it->second;
    if (first.argumentKind != message->argumentKind)
      ReportText(FormatString("The message \"%s\" is declared twice with different contents", message->name));
    if (first.auxiliaryWord != message->auxiliaryWord)
      ReportText(FormatString("The message \"%s\" is declared twice with different contents", message->name));
    if (first.flags != message->flags)
      ReportText(FormatString("The message \"%s\" is declared twice with different flags", message->name));
  }
}

void MessageHandlerTable::AssignMessageIds(const std::vector<MessageIdentifier*>& messages) {
  std::map<std::string_view, MessageIdentifier*> nameMap;
  BuildMessageNameMap(messages, nameMap, 0);
  descriptors_.clear();
  nameToId_.clear();
  descriptors_.resize(nameMap.size());
  int32_t next = 0;
  // std::string_view orders by unsigned bytes.
  for (const auto& [name, message] : nameMap) {
    // The map runs in name order, so ids are dense positions: Alpha, Beta and Gamma get 0, 1 and 2
    // however they were listed.
    descriptors_[static_cast<size_t>(next)] =
        MessageDescriptor{message->name, message->auxiliaryWord, next, message->argumentKind, message->flags};
    nameToId_[name] = next;
    ++next;
  }
  // Walks the full list, because the map holds just the first record of a name and later ones need
  // the same id. Pending-call records are passed over even when their name matches.
  for (MessageIdentifier* message : messages) {
    auto it = nameToId_.find(std::string_view(message->name));
    if (it != nameToId_.end() && (message->flags & kMessageFlagPendingCall) == 0) message->id = it->second;
  }
}

void MessageHandlerTable::Build(const std::vector<MessageHandlerEntry>& entries) {
  ++generation_;
  entries_ = entries;
  classStride_ = static_cast<uint32_t>(entries_.size());
  messageCount_ = static_cast<uint32_t>(descriptors_.size());
  // Each message has a run of classStride_ bits: with 10 classes, class 3 and message 2 meet at
  // bit 3 + 2 * 10 = 23.
  supportBits_.Resize(classStride_ * messageCount_);
  for (uint32_t classId = 0; classId < classStride_; ++classId) {
    const MessageHandlerEntry& entry = entries_[classId];
    for (uint32_t position = 0; position < messageCount_; ++position) {
      const MessageDescriptor& message = descriptors_[position];
      // There is no component to ask about here, so the acceptance callback is left out and a
      // default handler alone is enough to set the bit.
      bool handled = entry.HandlerFor(message.id) != nullptr ||
                     (entry.defaultHandler != nullptr && (message.flags & kMessageFlagDefaultHandler) != 0);
      const int32_t declaredKind = entry.ArgumentKindFor(message.id);
      if (handled && declaredKind != 0 && declaredKind != message.argumentKind) {
        ReportText(FormatString("The handler of class %u for the message \"%s\" expects argument kind %d, but the "
                                "message carries kind %d; the class will not receive it",
                                classId, message.name, declaredKind, message.argumentKind));
        // Only the bit goes off. The handler stays in the entry, so a caller must test the bit
        // before Invoke to respect the mismatch.
        handled = false;
      }
      supportBits_.Assign(classId + position * classStride_, handled);
    }
  }
}

// With stride and count at 0 the bounded lookups refuse every id, and the new generation tells
// holders of receiver lists that theirs is out of date.
void MessageHandlerTable::Release() {
  ++generation_;
  supportBits_.Resize(0);
  entries_.clear();
  classStride_ = 0;
  messageCount_ = 0;
  descriptors_.clear();
  nameToId_.clear();
}

bool MessageHandlerTable::ClassHandles(ObjectBase* component, int32_t classId, int32_t messageId) const {
  if (static_cast<uint32_t>(classId) >= classStride_ || static_cast<uint32_t>(messageId) >= messageCount_)
    return false;
  return entries_[static_cast<size_t>(classId)].Handles(component, descriptors_[static_cast<size_t>(messageId)]);
}

const char* MessageHandlerTable::GetMessageName(int32_t messageId) const {
  const MessageDescriptor* descriptor = GetMessageDescriptor(messageId);
  return descriptor != nullptr ? descriptor->name : "";
}

int32_t MessageHandlerTable::GetMessageArgumentKind(int32_t messageId) const {
  const MessageDescriptor* descriptor = GetMessageDescriptor(messageId);
  return descriptor != nullptr ? descriptor->argumentKind : 0;
}

// A negative id becomes a huge unsigned value and gives null. The pointer goes into the descriptor
// vector and is good until ids are assigned again or the table is released.
const MessageDescriptor* MessageHandlerTable::GetMessageDescriptor(int32_t messageId) const {
  return static_cast<size_t>(messageId) < descriptors_.size() ? &descriptors_[static_cast<size_t>(messageId)]
                                                               : nullptr;
}

int32_t MessageHandlerTable::FindMessageId(std::string_view name) const {
  auto it = nameToId_.find(name);
  return it != nameToId_.end() ? it->second : -1;
}

MessageHandlerTable& GetMessageHandlerTable() {
  if (gTable == nullptr) gTable = new MessageHandlerTable();
  return *gTable;
}

void AssignMessageIds() { GetMessageHandlerTable().AssignMessageIds(GetMessageIdentifierList()); }

void RegisterMessageHandler(int32_t classId, const MessageIdentifier& message, MessageHandler handler,
                            int32_t argumentKind) {
  // Without this test a negative id would be dropped in RegisterHandler without a report.
  if (message.id < 0) {
    ReportText(FormatString("A handler of class %d was registered for the message \"%s\" before it had an id",
                            classId, message.name));
    return;
  }
  Registrations().RegisterHandler(classId, message.id, handler, argumentKind, GetHighestComponentClassId() + 1);
}

void SetDefaultMessageHandler(int32_t classId, MessageHandler handler, MessageAcceptanceCallback accepts) {
  Registrations().SetDefaultHandler(classId, handler, accepts);
}

void InheritMessageHandlers() { Registrations().InheritHandlers(GetClassRegistry()); }

void BuildMessageDispatchTable() {
  // Build copies the entries, so inheritance has to be complete before it, and the registrations
  // can be emptied after it.
  InheritMessageHandlers();
  GetMessageHandlerTable().Build(Registrations().Entries());
  Registrations().Clear();
}

bool CheckMessageArgument(const MessageIdentifier& message, const MessageArgument* argument) {
  // A missing argument counts as kind 0, so null passes for a message that carries nothing and
  // fails for one that declares an int.
  const int32_t kind = argument != nullptr ? argument->kind : kMessageArgumentNone;
  if (message.argumentKind == kMessageArgumentNone || kind == message.argumentKind) return true;
  ReportText(FormatString("The message \"%s\" was sent with argument kind %d instead of %d; it is not delivered",
                          message.name, kind, message.argumentKind));
  return false;
}

int32_t DispatchMessageToObject(ObjectBase* object, const MessageIdentifier& message, MessageArgument* argument) {
  if (object == nullptr) return 0;
  const MessageHandlerTable& table = GetMessageHandlerTable();
  const int32_t classId = object->GetClassId();
  // The bit comes first: it rejects a message without an id, keeps Invoke's unchecked class index
  // in range, and avoids a mismatch report for a class that would not receive the message anyway.
  if (!table.ClassHandlesBit(classId, message.id)) return 0;
  if (!CheckMessageArgument(message, argument)) return 0;
  return table.Invoke(object, classId, message.id, argument);
}

}  // namespace orrery
