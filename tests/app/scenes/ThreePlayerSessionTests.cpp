// Three real players on loopback over a level built by the content tool
// whose peer manager's asset map names a prefab of the shared assets and
// whose behaviours (tests/app/data/scripts/SessionProbe.cs) host or join:
// one hosts, two join. Each instantiates its own object through the network and
// moves it to a resting point; every player ends with every other player's
// object at its owner's resting point; remote calls of every argument kind
// arrive in each mode (the server only, the others, everyone and buffered,
// one player); a client that joins late receives the buffered calls and the
// clones before the host announces it (the host's welcome, sent when its
// script hears of the new player, arrives after them); while the objects
// stand still no state is sent (the layer's byte counters, logged at the
// detail level, stay flat), while plain state keeps them growing; a client
// that leaves is announced, its object goes on the other peers; a client
// killed outright is seen as lost by the host after the layer's silence
// time-out, and a client that joined meanwhile sees its object go. Each
// player's log, in the test's folder, is what it saw.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "BuiltContentFile.h"
#include "PlayerProcess.h"
#include "SessionTestSupport.h"

namespace orrery::three_player_session_tests {
namespace {

using ::orrery::ContentJson;
using test::PlayerCopy;
namespace fs = std::filesystem;

const std::string kSessionScene = ORRERY_TEST_SESSION_SCENE;
const std::string kSessionSources = ORRERY_TEST_SESSION_SCENE_SOURCES;
// The view of the probe prefab in session-scene.json.
constexpr int32_t kProbePrefabView = 303;
constexpr auto kSeeTimeout = std::chrono::seconds(60);

// The view-id number of the object the player owns, from its own log's
// resting line; -1 when it has not rested yet.
int OwnObject(const std::string& log, int player) {
  const std::string tail = " of player " + std::to_string(player) + " rests";
  const size_t at = log.find(tail);
  if (at == std::string::npos) return -1;
  const size_t start = log.rfind("Probe: object ", at);
  if (start == std::string::npos) return -1;
  return std::atoi(log.c_str() + start + std::string("Probe: object ").size());
}

// Whether the log's last position of the object is its owner's resting
// point (2 * owner, 1, 0).
bool AtRest(const std::string& log, int object, int owner) {
  if (object < 0) return false;
  const std::string key = "Probe: object " + std::to_string(object) + " at ";
  const size_t at = log.rfind(key);
  double x = 0, y = 0, z = 0;
  if (at == std::string::npos || std::sscanf(log.c_str() + at + key.size(), "%lf %lf %lf", &x, &y, &z) != 3)
    return false;
  return std::fabs(x - 2.0 * owner) < 1e-3 && std::fabs(y - 1.0) < 1e-3 && std::fabs(z) < 1e-3;
}

// The byte counters of a log's detail lines (sent, received), in order.
std::vector<std::pair<unsigned long long, unsigned long long>> ByteCounts(const std::string& log) {
  std::vector<std::pair<unsigned long long, unsigned long long>> counts;
  const std::string key = "Network: the session has sent ";
  for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    unsigned long long sent = 0, received = 0;
    if (std::sscanf(log.c_str() + at + key.size(), "%llu and received %llu bytes", &sent, &received) == 2)
      counts.emplace_back(sent, received);
  }
  return counts;
}

// Whether the log's last n counter lines are all equal.
bool FlatCounts(const std::string& log, size_t n) {
  const auto counts = ByteCounts(log);
  if (counts.size() < n) return false;
  for (size_t i = counts.size() - n; i + 1 < counts.size(); ++i)
    if (counts[i] != counts.back()) return false;
  return true;
}

// Where a text first stands in a log (npos when it does not).
size_t At(const std::string& log, const std::string& text) { return log.find(text); }

// Polls the logs until done(logs) holds or the bound passes.
bool WaitForLogs(const std::vector<std::string>& paths,
                 const std::function<bool(const std::vector<std::string>&)>& done) {
  const auto deadline = test::Clock::now() + kSeeTimeout;
  std::vector<std::string> logs(paths.size());
  while (test::Clock::now() < deadline) {
    for (size_t i = 0; i < paths.size(); ++i) logs[i] = test::ReadWholeFile(paths[i]);
    if (done(logs)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST(ThreePlayerSession, EveryPlayerSeesTheOthersObjectsCallsAndLeaving) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  test::PlaceScene(kSessionScene, data);
  PlayerCopy::AddSampleRuntime(data);
  PlayerCopy::AddCaptureScripts(data);
  const int port = test::FreeUdpPort();
  ASSERT_GT(port, 0);
  const std::string root = copy.Root();
  // The fourth joins after the first has left, to watch the late one go.
  const std::vector<std::string> logs = {root + "/host.log", root + "/first.log", root + "/late.log",
                                         root + "/fourth.log"};
  for (const char* folder : {"/host", "/first", "/late", "/fourth"}) fs::create_directories(root + folder);
  const auto start = [&](size_t index, std::vector<std::string> session, const char* folder) {
    std::vector<std::string> arguments = {copy.Program(), "-no-window", "-log-file", logs[index], "-detailed-log"};
    arguments.insert(arguments.end(), session.begin(), session.end());
    return std::make_unique<test::RunningPlayer>(arguments, test::PlayerEnvironment(root, true), root + folder);
  };
  auto host = start(0, {"-host-session", std::to_string(port)}, "/host");
  ASSERT_TRUE(host->WaitForText(logs[0], "Probe: instantiated True")) << test::ReadWholeFile(logs[0]);
  auto first = start(1, {"-join-session", "127.0.0.1", std::to_string(port)}, "/first");
  ASSERT_TRUE(first->WaitForText(logs[1], "Probe: instantiated True")) << test::ReadWholeFile(logs[1]);
  auto late = start(2, {"-join-session", "127.0.0.1", std::to_string(port)}, "/late");
  ASSERT_TRUE(late->WaitForText(logs[2], "Probe: joined as player 2")) << test::ReadWholeFile(logs[2]);
  // Every player ends with every other player's object at its owner's
  // resting point, and has heard every call.
  const auto seenAll = [](const std::vector<std::string>& l) {
    for (int owner = 0; owner < 3; ++owner) {
      const int object = OwnObject(l[owner], owner);
      for (int viewer = 0; viewer < 3; ++viewer)
        if (viewer != owner && !AtRest(l[viewer], object, owner)) return false;
    }
    for (int player = 0; player < 3; ++player)
      if (test::CountOccurrences(l[player], "Probe: Kinds from ") < 3) return false;
    return test::CountOccurrences(l[0], "Probe: ToPlayer from ") == 2 &&
           test::CountOccurrences(l[0], "Probe: ToServer from ") == 2 &&
           test::CountOccurrences(l[0] + l[1] + l[2], "Probe: ToOthers from ") == 6;
  };
  ASSERT_TRUE(WaitForLogs(logs, seenAll)) << test::ReadWholeFile(logs[0]) << test::ReadWholeFile(logs[1])
                                          << test::ReadWholeFile(logs[2]);

  // Standing still, nothing is sent: every player's byte counters stay
  // flat over three detail lines in a row (about two seconds).
  EXPECT_TRUE(WaitForLogs(logs, [](const std::vector<std::string>& l) {
    return FlatCounts(l[0], 3) && FlatCounts(l[1], 3) && FlatCounts(l[2], 3);
  })) << test::ReadWholeFile(logs[0]) << test::ReadWholeFile(logs[1]) << test::ReadWholeFile(logs[2]);

  const std::string hosted = test::ReadWholeFile(logs[0]);
  const std::string joined = test::ReadWholeFile(logs[1]);
  const std::string came = test::ReadWholeFile(logs[2]);
  // A joining client receives, after its acceptance, the clones and the
  // buffered calls made before it came, and only then the host's welcome,
  // which the host's script sends when the session announces the player.
  const int hostObject = OwnObject(hosted, 0);
  const int firstObject = OwnObject(joined, 1);
  const struct {
    const std::string* log;
    int player;
    std::vector<int> earlier;  // the objects (and their owners' buffered calls) made before it came
  } joiners[] = {{&joined, 1, {0}}, {&came, 2, {0, 1}}};
  for (const auto& joiner : joiners) {
    const std::string& log = *joiner.log;
    const size_t accepted = At(log, "Probe: joined as player " + std::to_string(joiner.player));
    const size_t welcomed = At(log, "Probe: welcomed by 0");
    ASSERT_NE(accepted, std::string::npos) << log;
    ASSERT_NE(welcomed, std::string::npos) << log;
    EXPECT_EQ(test::CountOccurrences(log, "Probe: welcomed by 0"), 1u) << log;
    for (int owner : joiner.earlier) {
      const int object = owner == 0 ? hostObject : firstObject;
      const size_t appeared = At(log, "Probe: object " + std::to_string(object) + " appeared\n");
      const size_t called = At(log, "Probe: Kinds from " + std::to_string(owner) + " ");
      EXPECT_LT(accepted, appeared) << owner << "\n" << log;
      EXPECT_LT(appeared, called) << owner << "\n" << log;
      EXPECT_LT(called, welcomed) << owner << "\n" << log;
    }
  }
  // Every argument kind, to everyone (and buffered): each player hears
  // every player's call once (its own at once). The sender is the caller
  // where the caller is a known player: on the host and at the caller; a
  // client knows only its server, which relays the other client's call.
  const std::string* logsOf[] = {&hosted, &joined, &came};
  for (int viewer = 0; viewer < 3; ++viewer) {
    for (int from = 0; from < 3; ++from) {
      const int sender = viewer == 0 || viewer == from ? from : 0;
      const std::string kinds = "Probe: Kinds from " + std::to_string(from) + " True 1.5 from " +
                                std::to_string(from) + " " + std::to_string(from) + " 1/" +
                                std::to_string(10 + from) + "/1 1,2,3 0.6,0.8 3:" + std::to_string(from) +
                                " sender " + std::to_string(sender);
      EXPECT_EQ(test::CountOccurrences(*logsOf[viewer], kinds), 1u) << kinds << "\n" << *logsOf[viewer];
    }
  }
  // The server only: the clients' calls reach the host alone.
  EXPECT_EQ(test::CountOccurrences(hosted, "Probe: ToServer from 1"), 1u) << hosted;
  EXPECT_EQ(test::CountOccurrences(hosted, "Probe: ToServer from 2"), 1u) << hosted;
  EXPECT_EQ(test::CountOccurrences(joined + came, "Probe: ToServer"), 0u);
  // The others: each of the two other players hears it once, the caller
  // not at all.
  for (int from = 0; from < 3; ++from) {
    const std::string call = "Probe: ToOthers from " + std::to_string(from);
    for (int viewer = 0; viewer < 3; ++viewer)
      EXPECT_EQ(test::CountOccurrences(*logsOf[viewer], call), viewer == from ? 0u : 1u) << call << " at " << viewer;
  }
  // One player: the clients' calls to the host, and no one else.
  EXPECT_EQ(test::CountOccurrences(hosted, "Probe: ToPlayer from 1"), 1u) << hosted;
  EXPECT_EQ(test::CountOccurrences(hosted, "Probe: ToPlayer from 2"), 1u) << hosted;
  EXPECT_EQ(test::CountOccurrences(joined + came, "Probe: ToPlayer"), 0u);

  // The first client leaves: the host hears it, its object goes on the
  // host and on the late player, the host's stays.
  first->Signal(SIGTERM);
  EXPECT_EQ(first->WaitForExit(), 0);
  const std::string gone = "Probe: object " + std::to_string(firstObject) + " gone";
  EXPECT_TRUE(WaitForLogs(logs, [&](const std::vector<std::string>& l) {
    return l[0].find("Probe: player 1 left") != std::string::npos && l[0].find(gone) != std::string::npos &&
           l[2].find(gone) != std::string::npos;
  })) << test::ReadWholeFile(logs[0]) << test::ReadWholeFile(logs[2]);
  EXPECT_EQ(test::ReadWholeFile(logs[2]).find("Probe: object " + std::to_string(hostObject) + " gone"),
            std::string::npos);

  // A fourth client joins and sees the late client's object. Then the late
  // client is killed outright: it says nothing, and the host sees it lost
  // once the layer's silence time-out has passed (bounded by the wait), its
  // script destroys the lost player's object, and the other client sees
  // that object go.
  const int lateObject = OwnObject(came, 2);
  const std::string lateGone = "Probe: object " + std::to_string(lateObject) + " gone";
  auto fourth = start(3, {"-join-session", "127.0.0.1", std::to_string(port)}, "/fourth");
  ASSERT_TRUE(fourth->WaitForText(logs[3], "Probe: object " + std::to_string(lateObject) + " appeared\n"))
      << test::ReadWholeFile(logs[3]);
  late->Signal(SIGKILL);
  EXPECT_EQ(late->WaitForExit(), -(128 + SIGKILL));
  EXPECT_TRUE(host->WaitForText(logs[0], "Probe: player 2 left")) << test::ReadWholeFile(logs[0]);
  EXPECT_TRUE(host->WaitForText(logs[0], lateGone)) << test::ReadWholeFile(logs[0]);
  EXPECT_TRUE(fourth->WaitForText(logs[3], lateGone)) << test::ReadWholeFile(logs[3]);
  fourth->Signal(SIGTERM);
  EXPECT_EQ(fourth->WaitForExit(), 0);
  host->Signal(SIGTERM);
  EXPECT_EQ(host->WaitForExit(), 0);
}

// The counterpart of the flat counters above: objects whose views send
// plain state (the probe prefab edited so) go on sending it while they stand
// still, so the counters keep growing. Two players are enough.
TEST(SessionByteCounters, PlainStateKeepsThemGrowingWhileTheObjectsStandStill) {
  PlayerCopy copy;
  const std::string data = copy.DataFolder();
  test::PlaceScene(kSessionScene, data);
  // The probe prefab's view sends plain state.
  ContentJson managers = test::ReadContentDescription(kSessionSources + "/session-scene.json");
  bool edited = false;
  for (ContentJson& object : managers["objects"]) {
    if (object["localId"] == kProbePrefabView) {
      object["fields"]["syncMode"] = 2;
      edited = true;
    }
  }
  ASSERT_TRUE(edited);
  ASSERT_TRUE(test::WriteBuiltFile(managers, data + "/" + kGlobalManagersFileName));
  PlayerCopy::AddSampleRuntime(data);
  PlayerCopy::AddCaptureScripts(data);
  const int port = test::FreeUdpPort();
  ASSERT_GT(port, 0);
  const std::string root = copy.Root();
  const std::vector<std::string> logs = {root + "/host.log", root + "/first.log"};
  for (const char* folder : {"/host", "/first"}) fs::create_directories(root + folder);
  const auto start = [&](size_t index, std::vector<std::string> session, const char* folder) {
    std::vector<std::string> arguments = {copy.Program(), "-no-window", "-log-file", logs[index], "-detailed-log"};
    arguments.insert(arguments.end(), session.begin(), session.end());
    return std::make_unique<test::RunningPlayer>(arguments, test::PlayerEnvironment(root, true), root + folder);
  };
  auto host = start(0, {"-host-session", std::to_string(port)}, "/host");
  ASSERT_TRUE(host->WaitForText(logs[0], "Probe: instantiated True")) << test::ReadWholeFile(logs[0]);
  auto first = start(1, {"-join-session", "127.0.0.1", std::to_string(port)}, "/first");
  ASSERT_TRUE(first->WaitForText(logs[1], "Probe: instantiated True")) << test::ReadWholeFile(logs[1]);
  // Both objects rest where their owners left them, as each other player
  // sees it.
  ASSERT_TRUE(WaitForLogs(logs, [](const std::vector<std::string>& l) {
    return AtRest(l[1], OwnObject(l[0], 0), 0) && AtRest(l[0], OwnObject(l[1], 1), 1);
  })) << test::ReadWholeFile(logs[0]) << test::ReadWholeFile(logs[1]);
  // From here on, each next counter line of each player has sent and
  // received more than the one before it, and each player keeps receiving
  // the other's object's state (the detail line names the clone's id).
  const std::vector<std::string> otherState = {
      "Network: the state of allocated id " + std::to_string(OwnObject(test::ReadWholeFile(logs[1]), 1)) + " was",
      "Network: the state of allocated id " + std::to_string(OwnObject(test::ReadWholeFile(logs[0]), 0)) + " was"};
  std::vector<size_t> from(logs.size());
  std::vector<size_t> statesBefore(logs.size());
  for (size_t i = 0; i < logs.size(); ++i) {
    const std::string log = test::ReadWholeFile(logs[i]);
    from[i] = ByteCounts(log).size();
    statesBefore[i] = test::CountOccurrences(log, otherState[i]);
  }
  ASSERT_TRUE(WaitForLogs(logs, [&](const std::vector<std::string>& l) {
    for (size_t i = 0; i < l.size(); ++i)
      if (ByteCounts(l[i]).size() < from[i] + 3) return false;
    return true;
  }));
  for (size_t i = 0; i < logs.size(); ++i) {
    const std::string log = test::ReadWholeFile(logs[i]);
    EXPECT_GT(test::CountOccurrences(log, otherState[i]), statesBefore[i] + 10) << otherState[i] << "\n" << log;
    const auto counts = ByteCounts(log);
    for (size_t line = from[i] + 1; line < from[i] + 3; ++line) {
      EXPECT_GT(counts[line].first, counts[line - 1].first) << logs[i] << " line " << line;
      EXPECT_GT(counts[line].second, counts[line - 1].second) << logs[i] << " line " << line;
    }
  }
  first->Signal(SIGTERM);
  EXPECT_EQ(first->WaitForExit(), 0);
  host->Signal(SIGTERM);
  EXPECT_EQ(host->WaitForExit(), 0);
}

}  // namespace
}  // namespace orrery::three_player_session_tests
