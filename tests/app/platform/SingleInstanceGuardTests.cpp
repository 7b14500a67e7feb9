/*
 * Checks that copies of one program on one display find each other and that a later copy can hand
 * text to the first. The first guard to acquire a name listens on a socket file in the run-time
 * folder. A later guard acquires, connects by finding the running instance, and forwards text,
 * which the first receives when it polls. Acquire answers true when another copy already holds the
 * name, so a first copy expects false. Copies are mostly played by several guards within one
 * process.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ScopedUserFolders.h"
#include "app/platform/SingleInstanceGuard.h"

namespace single_instance_guard_tests {

using namespace orrery;
using orrery::testing::ScopedEnvironmentVariable;
using orrery::testing::ScopedUserFolders;

namespace {

void Collect(const LabeledString& text, void* userData) {
  static_cast<std::vector<std::string>*>(userData)->emplace_back(text.View());
}

// A text is handed out once, so a second poll with nothing sent in between gives an empty list.
std::vector<std::string> Poll(SingleInstanceGuard& guard) {
  std::vector<std::string> texts;
  guard.PollForwardedTexts(&Collect, &texts);
  return texts;
}

// Follows the guard's name, and with it the display. It holds for the run-time folder of the
// scoped folders, not for one that a test sets itself.
std::string SocketPath(const ScopedUserFolders& folders, const SingleInstanceGuard& guard) {
  return folders.Path("run/") + kSingleInstanceFolderName + "/" + std::string(guard.GetMutexName().View()) +
         ".socket";
}

// The guard's name depends on the display, so the display variables are pinned rather than taken
// from the session that runs the tests.
class SingleInstanceGuardTest : public ::testing::Test {
 protected:
  ScopedUserFolders folders_;
  ScopedEnvironmentVariable wayland_{"WAYLAND_DISPLAY", nullptr};
  ScopedEnvironmentVariable display_{"DISPLAY", ":0"};
};

}  // namespace

TEST(SingleInstanceName, IsTheLastThirtyCharactersWithOnlyLettersAndDigits) {
  // The path has 36 characters, so the first six, "/opt/g", fall away. In the rest the slashes,
  // the space, the dot and the underscore become dashes.
  EXPECT_EQ(MakeSingleInstanceName("/opt/games/My Game/bin/player.x86_64"), "ames-My-Game-bin-player-x86-64");
  EXPECT_EQ(MakeSingleInstanceName("/home/someone/very/long/folder/names/here/player"),
            "-long-folder-names-here-player");
  EXPECT_EQ(MakeSingleInstanceName("/usr/bin/game"), "-usr-bin-game");
}

TEST_F(SingleInstanceGuardTest, ASecondCopyFindsTheFirstAndHandsOverItsText) {
  SingleInstanceGuard first("game");
  EXPECT_FALSE(first.Acquire());
  EXPECT_FALSE(first.IsOtherInstanceRunning());
  EXPECT_TRUE(first.IsListening());
  EXPECT_FALSE(first.FindRunningInstance());
  EXPECT_TRUE(Poll(first).empty());

  SingleInstanceGuard second("game");
  EXPECT_TRUE(second.Acquire());
  EXPECT_TRUE(second.IsOtherInstanceRunning());
  EXPECT_EQ(second.GetMutexName(), first.GetMutexName());
  ASSERT_TRUE(second.FindRunningInstance());
  EXPECT_TRUE(second.ForwardText(kSingleInstanceForwardText));
  EXPECT_EQ(Poll(first), std::vector<std::string>{"focus"});
  EXPECT_TRUE(Poll(first).empty());
  EXPECT_FALSE(second.ForwardText("again"));  // the connection is used up

  SingleInstanceGuard other("another-game");
  EXPECT_FALSE(other.Acquire());
}

TEST_F(SingleInstanceGuardTest, CopiesOnDifferentDisplaysDoNotSeeEachOther) {
  SingleInstanceGuard first("game");
  EXPECT_FALSE(first.Acquire());
  display_.Set(":1");
  SingleInstanceGuard second("game");
  EXPECT_FALSE(second.Acquire());
  EXPECT_NE(second.GetMutexName(), first.GetMutexName());
  // Back on the first copy's display, the third guard gets the first one's name and finds it
  // taken, although the second guard is still alive under :1.
  display_.Set(":0");
  SingleInstanceGuard third("game");
  EXPECT_TRUE(third.Acquire());
}

TEST_F(SingleInstanceGuardTest, ACrashedFirstCopyNeitherBlocksNorConfusesTheNextStart) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SingleInstanceGuard crashed("game");
    // The result travels in the exit code, since a failed expectation in the child would not reach
    // the parent's test run.
    bool other = crashed.Acquire();
    _exit(!other && crashed.IsListening() ? 0 : 1);  // no clean-up: the socket file stays
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  SingleInstanceGuard first("game");
  EXPECT_FALSE(first.Acquire());
  // A leftover file would meet this check too; the "hello" that arrives below shows that the new
  // first copy really listens.
  ASSERT_TRUE(std::filesystem::exists(SocketPath(folders_, first)));
  SingleInstanceGuard second("game");
  EXPECT_TRUE(second.Acquire());
  ASSERT_TRUE(second.FindRunningInstance());
  EXPECT_TRUE(second.ForwardText("hello"));
  EXPECT_EQ(Poll(first), std::vector<std::string>{"hello"});
}

// A run-time folder deeper than a socket address can name (107 bytes): the
// socket still lies in the private folder and copies still find each other.
TEST_F(SingleInstanceGuardTest, ARunTimeFolderTooDeepForASocketAddressStillHandsOver) {
  // The two long names and the slash between them take 121 bytes, more than sun_path holds,
  // wherever the base folder lies.
  const std::string deep = folders_.Path("run/" + std::string(60, 'a') + "/" + std::string(60, 'b'));
  std::filesystem::create_directories(deep);
  ScopedEnvironmentVariable runtime("XDG_RUNTIME_DIR", deep.c_str());
  SingleInstanceGuard first("game");
  EXPECT_FALSE(first.Acquire());
  EXPECT_TRUE(first.IsListening());
  const std::string socketPath =
      deep + "/" + kSingleInstanceFolderName + "/" + std::string(first.GetMutexName().View()) + ".socket";
  ASSERT_GT(socketPath.size(), sizeof(sockaddr_un::sun_path));
  EXPECT_TRUE(std::filesystem::is_socket(socketPath));

  SingleInstanceGuard second("game");
  EXPECT_TRUE(second.Acquire());
  ASSERT_TRUE(second.FindRunningInstance());
  EXPECT_TRUE(second.ForwardText(kSingleInstanceForwardText));
  EXPECT_EQ(Poll(first), std::vector<std::string>{"focus"});
}

TEST_F(SingleInstanceGuardTest, AFirstCopyThatDoesNotListenIsNotFound) {
  SingleInstanceGuard first("game");
  EXPECT_FALSE(first.Acquire());
  // The first copy still holds its name, so Acquire must report it even now. With nothing left to
  // connect to, finding it and forwarding to it both fail.
  std::filesystem::remove(SocketPath(folders_, first));
  SingleInstanceGuard second("game");
  EXPECT_TRUE(second.Acquire());
  EXPECT_FALSE(second.FindRunningInstance());
  EXPECT_FALSE(second.ForwardText("x"));
}

TEST_F(SingleInstanceGuardTest, OverlongTextsAreDroppedAndLaterTextsStillArrive) {
  SingleInstanceGuard first("game");
  ASSERT_FALSE(first.Acquire());
  SingleInstanceGuard second("game");
  ASSERT_TRUE(second.Acquire());
  ASSERT_TRUE(second.FindRunningInstance());
  EXPECT_FALSE(second.ForwardText(std::string(kMaxForwardedTextBytes + 1, 'x')));

  // A raw client that sends too much without a terminator.
  int raw = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(raw, 0);
  // Zeroed, so that the path copied in below without its terminator still ends in a zero byte.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = SocketPath(folders_, first);
  std::memcpy(address.sun_path, path.c_str(), path.size());
  ASSERT_EQ(connect(raw, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  // Past the limit and without an end of text, so the first copy has to drop it and must not
  // report a part of it.
  std::string flood(kMaxForwardedTextBytes + 100, 'y');
  ASSERT_EQ(send(raw, flood.data(), flood.size(), 0), static_cast<ssize_t>(flood.size()));
  EXPECT_TRUE(Poll(first).empty());
  close(raw);

  SingleInstanceGuard third("game");
  ASSERT_TRUE(third.Acquire());
  ASSERT_TRUE(third.FindRunningInstance());
  EXPECT_TRUE(third.ForwardText("focus"));
  EXPECT_EQ(Poll(first), std::vector<std::string>{"focus"});
}

TEST_F(SingleInstanceGuardTest, ForwardingFromTheStartUpPassReachesTheRunningCopy) {
  const char* executable = "/opt/game/player";
  // Named from the executable's path, as the start-up pass names its own guard; under a different
  // name the pass would not find this one.
  SingleInstanceGuard running(MakeSingleInstanceName(executable).View());
  ASSERT_FALSE(running.Acquire());
  EXPECT_TRUE(SingleInstanceForward(executable));
  ASSERT_NE(GetSingleInstanceGuard(), nullptr);
  EXPECT_TRUE(GetSingleInstanceGuard()->IsOtherInstanceRunning());
  EXPECT_EQ(Poll(running), std::vector<std::string>{kSingleInstanceForwardText});
  // With no running copy to hand over to, this process becomes the first one for that path, so its
  // guard ends up listening.
  EXPECT_FALSE(SingleInstanceForward("/opt/other-game/player"));  // nobody runs that one
  EXPECT_TRUE(GetSingleInstanceGuard()->IsListening());
}

}  // namespace single_instance_guard_tests
