// AnimationSourceBase (class 207, abstract): the base of the assets that
// can be played as an animation source (the keyframe clip, class 74). Its
// one state of its own is the list of its users: other objects holding a
// reference to it (a state graph keeps one link per clip it references)
// that must hear when the source changes or goes away.
#pragma once

#include "core/objects/MessageIdentifier.h"
#include "core/objects/NamedAssetBase.h"
#include "core/objects/ObjectTransfer.h"
#include "objectstore/IntrusiveList.h"

namespace orrery {

// A user's link into a source's users list: owned by the user, never by
// the source; either side may unlink it. `owner` receives the messages.
struct AssetUserLink : IntrusiveListNode {
  ObjectBase* owner = nullptr;
};

// Delivers the message to the owner of every link of `users`, in list
// order. A cursor walks behind each delivery, so a receiver may unlink any
// link (its own or the next one); the walk stops once the list is empty.
void NotifyAssetUsers(IntrusiveList& users, const MessageIdentifier& message);

// Sent to every user after each change of a source's data, and when the
// source is being destroyed (no argument).
extern MessageIdentifier kAnimationSourceChangedMessage;
extern MessageIdentifier kAnimationSourceDestroyedMessage;

class AnimationSourceBase : public NamedAssetBase {
  ORRERY_DECLARE_OBJECT_CLASS(AnimationSourceBase, NamedAssetBase, 207)
 public:
  AnimationSourceBase(AllocationLabel label, ObjectCreationMode mode) : NamedAssetBase(label, mode) {}
  // Unlinks every user link: a user that outlives the source finds its
  // link unlinked.
  ~AnimationSourceBase() override;

  // Appends the link (unlinking it from any list first).
  void AddUser(AssetUserLink& link) { users_.PushBack(link); }
  bool HasUsers() const { return !users_.Empty(); }
  size_t UserCount() const { return users_.Count(); }
  // Delivers the message to the owner of every link, in list order. The
  // next link is taken before each delivery, so a receiver may unlink its
  // own link (or others); the walk stops once the list is empty.
  void NotifyUsers(const MessageIdentifier& message) { NotifyAssetUsers(users_, message); }

  template <class TransferFunction>
  void Transfer(TransferFunction& transfer) {
    Super::Transfer(transfer);
  }

 protected:
  IntrusiveList& Users() { return users_; }

 private:
  IntrusiveList users_;
};

}  // namespace orrery
