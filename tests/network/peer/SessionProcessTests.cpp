// Two managers in two processes: the server here, a client in the helper
// program (one manager, no script runtime).
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "network/peer/NetworkPeerManager.h"
#include "network/peer/SessionTestSupport.h"

extern char** environ;

namespace orrery::session_process_tests {
namespace {

TEST(SessionProcess, AClientInAnotherProcessJoinsAndLeaves) {
  StartNetworkObjectModel();
  PlacedRecorder listener = PlaceRecorder("listener", true);
  NetworkPeerManager* server = MakePeerManager();
  ASSERT_EQ(server->InitializeServer(4, 0, false), 0);
  const std::string port = std::to_string(server->OwnPort());
  char* arguments[] = {const_cast<char*>(ORRERY_NETWORK_SESSION_PROCESS), const_cast<char*>(port.c_str()), nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, ORRERY_NETWORK_SESSION_PROCESS, nullptr, nullptr, arguments, environ), 0);
  int code = -1;
  bool joined = false;
  const bool ended = PumpUntil({server}, [&] {
    joined |= server->PlayerCount() == 1;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    return false;
  }, 15000);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(ended);
  EXPECT_EQ(code, 11);  // player 1
  EXPECT_TRUE(joined);
  ASSERT_TRUE(PumpUntil({server}, [&] { return server->PlayerCount() == 0; }, 5000));
  const auto& seen = listener.recorder->seen;
  EXPECT_NE(std::find(seen.begin(), seen.end(), "SessionPlayerJoined:1"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "SessionPlayerLeft:1"), seen.end());
  DestroyPeerManager(server);
  listener.Destroy();
}

}  // namespace
}  // namespace orrery::session_process_tests
