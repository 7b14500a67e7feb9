/*
 * Pairs each application message with its argument kind and sends it: a function wraps its value
 * in a MessageArgument and passes that with the matching identifier to
 * BroadcastMessageToActiveEntities.
 */
#include "app/ApplicationMessages.h"

#include "app/levels/BuildListManager.h"
#include "objectstore/SceneQueries.h"

namespace orrery {

// The kind named in each definition must agree with the argument that its Broadcast function
// builds.
MessageIdentifier kPauseChangedMessage("PauseChanged", 0, kMessageArgumentBool);
MessageIdentifier kFocusChangedMessage("FocusChanged", 0, kMessageArgumentBool);
MessageIdentifier kApplicationQuitMessage("ApplicationQuit", 0, kMessageArgumentNone);
MessageIdentifier kLevelLoadedMessage("LevelLoaded", 0, kMessageArgumentInt);

void BroadcastPauseChangedMessage(bool paused) {
  MessageArgument argument = MessageArgument::Bool(paused);
  BroadcastMessageToActiveEntities(kPauseChangedMessage, &argument);
}

void BroadcastFocusChangedMessage(bool hasFocus) {
  const BuildListManager* buildList = GetBuildListManager();
  // Without a build-list manager the content's version cannot be asked, so the message is dropped.
  if (buildList == nullptr || !buildList->IsNewerThanFocusMessageVersion()) return;
  MessageArgument argument = MessageArgument::Bool(hasFocus);
  BroadcastMessageToActiveEntities(kFocusChangedMessage, &argument);
}

void BroadcastApplicationQuitMessage() {
  MessageArgument argument;
  BroadcastMessageToActiveEntities(kApplicationQuitMessage, &argument);
}

void BroadcastLevelLoadedMessage(int32_t levelIndex) {
  MessageArgument argument = MessageArgument::Int(levelIndex);
  BroadcastMessageToActiveEntities(kLevelLoadedMessage, &argument);
}

}  // namespace orrery
