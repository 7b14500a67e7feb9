// Message ids, per-class message handlers and the dispatch table.
//
// Start-up: AssignMessageIds numbers the listed messages by name; the
// classes' init hooks register their handlers (RegisterMessageHandler, or a
// default handler with an acceptance callback for classes that answer any
// message); BuildMessageDispatchTable lets classes inherit their ancestors'
// handlers and builds one bit per (class, message): sending a message then
// costs one bit test per component. Registration and building run on the
// main thread at start-up; dispatch reads the table without locks on the
// main thread.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "core/objects/DynamicBitset.h"
#include "core/objects/MessageIdentifier.h"

namespace orrery {

class ClassRegistry;
class ObjectBase;

using MessageHandler = int32_t (*)(ObjectBase* receiver, int32_t messageId, MessageArgument* argument);
using MessageAcceptanceCallback = bool (*)(ObjectBase* component, int32_t messageId);

// A copy of a message's fields, with the id equal to its position.
struct MessageDescriptor {
  const char* name = "";
  uint32_t auxiliaryWord = 0;
  int32_t id = -1;
  int32_t argumentKind = 0;
  uint32_t flags = 0;
};

struct MessageHandlerEntry {
  std::vector<MessageHandler> handlers;  // indexed by message id; null = none
  std::vector<int32_t> argumentKinds;    // the kind each handler expects; 0 = any
  MessageHandler defaultHandler = nullptr;
  MessageAcceptanceCallback accepts = nullptr;

  MessageHandler HandlerFor(int32_t messageId) const {
    return static_cast<size_t>(messageId) < handlers.size() ? handlers[messageId] : nullptr;
  }
  int32_t ArgumentKindFor(int32_t messageId) const {
    return static_cast<size_t>(messageId) < argumentKinds.size() ? argumentKinds[messageId] : 0;
  }
  // The handler for the id, else the default handler; 0 when neither exists.
  int32_t Invoke(ObjectBase* component, int32_t messageId, MessageArgument* argument) const;
  // A handler for the id; else the acceptance callback's answer when a
  // default handler exists and the message lets default handlers answer it.
  bool Handles(ObjectBase* component, const MessageDescriptor& message) const;
};

// The registrations collected before the dispatch table is built.
class MessageRegistrationTable {
 public:
  // Grows the table to `minimumEntries` and the class's vectors to the
  // message id + 1, then stores the handler and its argument kind.
  void RegisterHandler(int32_t classId, int32_t messageId, MessageHandler handler, int32_t argumentKind,
                       int32_t minimumEntries);
  void SetDefaultHandler(int32_t classId, MessageHandler handler, MessageAcceptanceCallback accepts);
  // Fills, for every registered class in ascending id and each of its
  // ancestors from the parent upwards (stopping before class 0), the message
  // slots the class lacks from the ancestor, and a missing default handler
  // with the ancestor's; the nearest ancestor wins.
  void InheritHandlers(const ClassRegistry& registry);

  std::vector<MessageHandlerEntry>& Entries() { return entries_; }
  void Clear() { entries_.clear(); }

 private:
  void Grow(size_t count) {
    if (entries_.size() < count) entries_.resize(count);
  }

  std::vector<MessageHandlerEntry> entries_;
};

class MessageHandlerTable {
 public:
  // Numbers the messages of category 0 of `messages` by name and writes the
  // ids into every listed record of those names.
  void AssignMessageIds(const std::vector<MessageIdentifier*>& messages);
  // Copies the entries and sets one bit per handled (class, message); a
  // handler declared for another argument kind than the message's is
  // reported and does not count.
  void Build(const std::vector<MessageHandlerEntry>& entries);
  void Release();

  // The dispatch bit: the class handles the message.
  bool ClassHandlesBit(int32_t classId, int32_t messageId) const {
    if (static_cast<uint32_t>(classId) >= classStride_ || static_cast<uint32_t>(messageId) >= messageCount_)
      return false;
    return supportBits_.Test(static_cast<uint32_t>(classId) + static_cast<uint32_t>(messageId) * classStride_);
  }
  // Turns the dispatch bit of (class, message) on or off for a while, as
  // physics does around its own transform writes; ids outside the table
  // change nothing.
  void SetClassHandlesBit(int32_t classId, int32_t messageId, bool handles) {
    if (static_cast<uint32_t>(classId) >= classStride_ || static_cast<uint32_t>(messageId) >= messageCount_) return;
    supportBits_.Assign(static_cast<uint32_t>(classId) + static_cast<uint32_t>(messageId) * classStride_, handles);
    ++generation_;
  }
  // Counts every change of who handles what (builds and bit changes), so
  // that a list of receivers found earlier can tell it still stands.
  uint32_t GetGeneration() const { return generation_; }
  // MessageHandlerEntry::Handles of the class's entry.
  bool ClassHandles(ObjectBase* component, int32_t classId, int32_t messageId) const;
  int32_t Invoke(ObjectBase* component, int32_t classId, int32_t messageId, MessageArgument* argument) const {
    return entries_[static_cast<size_t>(classId)].Invoke(component, messageId, argument);
  }
  // What Invoke calls for the class and message: its handler, else the
  // default handler; null when neither exists. Callers that send one
  // message to the same components over and over keep it while the
  // generation stays.
  MessageHandler HandlerToInvoke(int32_t classId, int32_t messageId) const {
    const MessageHandlerEntry& entry = entries_[static_cast<size_t>(classId)];
    if (MessageHandler handler = entry.HandlerFor(messageId)) return handler;
    return entry.defaultHandler;
  }

  const char* GetMessageName(int32_t messageId) const;
  int32_t GetMessageArgumentKind(int32_t messageId) const;
  const MessageDescriptor* GetMessageDescriptor(int32_t messageId) const;
  int32_t FindMessageId(std::string_view name) const;
  uint32_t GetMessageCount() const { return messageCount_; }
  uint32_t GetClassStride() const { return classStride_; }
  uint32_t GetDescriptorCount() const { return static_cast<uint32_t>(descriptors_.size()); }

 private:
  DynamicBitset supportBits_;
  std::vector<MessageHandlerEntry> entries_;
  uint32_t classStride_ = 0;
  uint32_t messageCount_ = 0;
  uint32_t generation_ = 1;
  std::vector<MessageDescriptor> descriptors_;
  std::map<std::string_view, int32_t> nameToId_;
};

// Keeps, in construction order, the records whose flag bit 1 equals the
// category, keyed by name. A second record of a known name is compared with
// the first: a different argument kind, auxiliary word or flags each give
// their own report; the first record stays.
void BuildMessageNameMap(const std::vector<MessageIdentifier*>& messages,
                         std::map<std::string_view, MessageIdentifier*>& nameMap, int32_t category);

// The process-wide table and the operations on it.
MessageHandlerTable& GetMessageHandlerTable();
void AssignMessageIds();
// Registers a handler for a message that has its id; called from the
// classes' init hooks. A message without id is reported and ignored.
void RegisterMessageHandler(int32_t classId, const MessageIdentifier& message, MessageHandler handler,
                            int32_t argumentKind);
void SetDefaultMessageHandler(int32_t classId, MessageHandler handler, MessageAcceptanceCallback accepts);
// Inherits the handlers, builds the dispatch table from the registrations and
// empties the registration table.
void BuildMessageDispatchTable();
void InheritMessageHandlers();

// Whether an argument suits a message: messages that carry something take
// only arguments of their declared kind. A mismatch is reported and the
// message is not delivered.
bool CheckMessageArgument(const MessageIdentifier& message, const MessageArgument* argument);

// One object: its class's bit, then the class's handler.
int32_t DispatchMessageToObject(ObjectBase* object, const MessageIdentifier& message, MessageArgument* argument);

}  // namespace orrery
