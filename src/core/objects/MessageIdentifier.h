// Component messages: each message is one static MessageIdentifier record,
// defined by the code that sends or handles it. All records are constructed
// during static initialisation and listed; at start-up every message gets a
// numeric id, in ascending byte order of the names (MessageHandlerTable.h).
#pragma once

#include <cstdint>
#include <vector>

namespace orrery {

class ObjectBase;

// Message flags.
inline constexpr uint32_t kMessageFlagDefaultHandler = 0x1;  // a class's default handler may answer it
inline constexpr uint32_t kMessageFlagPendingCall = 0x2;     // numbered by the pending-call manager
inline constexpr uint32_t kMessageFlagSkipDisabled = 0x4;    // script behaviours skip disabled ones

// Argument kinds: 0 nothing, a class id for an object of that class, 100000
// and up for plain values.
inline constexpr int32_t kMessageArgumentNone = 0;
inline constexpr int32_t kMessageArgumentInt = 100000;
inline constexpr int32_t kMessageArgumentBool = 100001;

// The argument handed with every message. The value word is pointer-sized
// so that it can carry an object.
struct MessageArgument {
  int32_t kind = kMessageArgumentNone;
  uintptr_t value = 0;
  int32_t reserved = 0;

  static MessageArgument None() { return MessageArgument{}; }
  static MessageArgument Object(int32_t classId, ObjectBase* object) {
    return MessageArgument{classId, reinterpret_cast<uintptr_t>(object), 0};
  }
  static MessageArgument Int(int32_t number) {
    return MessageArgument{kMessageArgumentInt, static_cast<uintptr_t>(static_cast<uint32_t>(number)), 0};
  }
  static MessageArgument Bool(bool flag) { return MessageArgument{kMessageArgumentBool, flag ? 1u : 0u, 0}; }

  ObjectBase* GetObject() const { return reinterpret_cast<ObjectBase*>(value); }
  int32_t GetInt() const { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
  bool GetBool() const { return value != 0; }
};

class MessageIdentifier {
 public:
  // Sets the fields (id -1) and appends the record to the process-wide list.
  MessageIdentifier(const char* name, uint32_t flags, int32_t argumentKind, uint32_t auxiliaryWord = 0);
  // A record that is not listed (for code that keeps lists of its own).
  struct Unlisted {};
  MessageIdentifier(Unlisted, const char* name, uint32_t flags, int32_t argumentKind, uint32_t auxiliaryWord = 0);

  MessageIdentifier(const MessageIdentifier&) = delete;
  MessageIdentifier& operator=(const MessageIdentifier&) = delete;

  const char* name;
  uint32_t auxiliaryWord;
  int32_t id = -1;
  int32_t argumentKind;
  uint32_t flags;
};

// The process-wide list in construction order (created on first use).
const std::vector<MessageIdentifier*>& GetMessageIdentifierList();
// Frees the list at shutdown; the records themselves are static.
void FreeMessageIdentifierList();

}  // namespace orrery
