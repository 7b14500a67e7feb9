/*
 * Defines the messages a source sends its users and the walk that delivers them. The walk keeps
 * its place with a temporary link inside the list itself, so receivers can unlink entries during
 * delivery.
 */
#include "animation/AnimationSourceBase.h"

#include "animation/AnimationNames.h"
#include "core/objects/ClassRegistration.h"
#include "core/objects/MessageHandlerTable.h"

namespace orrery {

MessageIdentifier kAnimationSourceChangedMessage(kSourceChangedMessageName, 0, kMessageArgumentNone);
MessageIdentifier kAnimationSourceDestroyedMessage(kSourceDestroyedMessageName, 0, kMessageArgumentNone);

AnimationSourceBase::~AnimationSourceBase() { users_.UnlinkAll(); }

void NotifyAssetUsers(IntrusiveList& users, const MessageIdentifier& message) {
  // The cursor link has no owner and receives nothing.
  AssetUserLink cursor;
  IntrusiveListNode* head = &users.Head();
  IntrusiveListNode* node = head->next;
  while (node != head && !users.Empty()) {
    IntrusiveList::InsertAfter(*node, cursor);
    MessageArgument argument;
    if (ObjectBase* owner = static_cast<AssetUserLink*>(node)->owner) DispatchMessageToObject(owner, message, &argument);
    // An unlinked cursor means the receiver cleared the whole list, as the source's destructor
    // does, so cursor.next no longer leads anywhere.
    if (!cursor.IsLinked()) break;
    node = cursor.next;
    cursor.Unlink();
  }
  cursor.Unlink();
}

void AnimationSourceBase::RegisterClass() { RegisterAbstractClass<AnimationSourceBase>(&RefuseAbstractInstance); }

}  // namespace orrery
