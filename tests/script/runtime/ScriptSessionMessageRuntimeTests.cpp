// Scripts hear the session's network messages by name, with their
// argument: a behaviour on an active entity records each one, one on an
// inactive entity none.
#include <gtest/gtest.h>

#include "network/diagnostics/NetDiagnostics.h"
#include "network/directory/NetworkServiceManager.h"
#include "network/peer/NetworkPeerManager.h"
#include "script/ScriptBehaviourComponent.h"
#include "script/runtime/ScriptTestWorld.h"

namespace orrery::script_session_message_runtime_tests {
namespace {

using test::ScriptTestWorld;

TEST(ScriptSessionMessages, ABehaviourOnAnActiveEntityHearsEachWithItsArgument) {
  ScriptTestWorld::Ensure();
  EntityObject* active = ScriptTestWorld::MakeEntity("Listening", true);
  EntityObject* inactive = ScriptTestWorld::MakeEntity("Asleep", false);
  // Both entities get the same listener. If the inactive one heard the messages too, each would
  // appear twice in the text.
  ScriptTestWorld::AddBehaviour(active, "SessionListener");
  ScriptTestWorld::AddBehaviour(inactive, "SessionListener");
  ScriptTestWorld::Take();
  // No frame runs between the posts and the Take below, so the messages must reach the scripts
  // while they are being posted, and in the same order.
  net::PostNetworkEvent(kNetMsgServerInitialized, -2);
  net::PostNetworkEvent(kNetMsgPlayerConnected, 3);
  // Posted without an argument, so the expected text has the bare method name with no number after
  // it.
  net::PostNetworkEventNoArgument(kNetMsgConnectedToServer);
  net::PostNetworkEvent(kNetMsgPlayerDisconnected, 3);
  net::PostNetworkEvent(kNetMsgDisconnectedFromServer, 20);
  net::PostNetworkEvent(kNetMsgFailedToConnect, -5);
  EXPECT_EQ(ScriptTestWorld::Take(),
            "SessionServerStarted -2|SessionPlayerJoined 3|SessionJoinedServer|SessionPlayerLeft 3|"
            "SessionLeftServer 20|SessionConnectFailed -5");
  ScriptTestWorld::Destroy(active);
  ScriptTestWorld::Destroy(inactive);
}

TEST(ScriptSessionMessages, ABehaviourHearsTheHostDirectorysMessagesWithTheirCodes) {
  ScriptTestWorld::Ensure();
  EntityObject* active = ScriptTestWorld::MakeEntity("Listening", true);
  ScriptTestWorld::AddBehaviour(active, "SessionListener");
  ScriptTestWorld::Take();
  // One negative and one positive code show that the sign reaches the script unchanged.
  net::PostNetworkEvent(kNetMsgDirectoryConnectFailed, -3);
  net::PostNetworkEvent(kNetMsgDirectoryDisconnected, 19);
  // One message carries all five codes. Starting at 0 shows that a zero is passed on as an
  // argument and not taken for a missing one.
  for (int32_t code = 0; code <= 4; ++code) net::PostNetworkEvent(kNetMsgDirectoryEvent, code);
  EXPECT_EQ(ScriptTestWorld::Take(),
            "DirectoryConnectFailed -3|DirectoryDisconnected 19|DirectoryEvent 0|DirectoryEvent 1|DirectoryEvent 2|"
            "DirectoryEvent 3|DirectoryEvent 4");
  ScriptTestWorld::Destroy(active);
}

}  // namespace
}  // namespace orrery::script_session_message_runtime_tests
