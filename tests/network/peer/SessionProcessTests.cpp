// Managers in other processes: the server here and a client in the helper
// program (one manager, no script runtime); and three helpers that load a
// level built by the content tool, one hosting and two joining, whose
// synchronised objects the host moves, pushes and animates on command.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

#if defined(ORRERY_CONTENT_TOOL_PROGRAM) && defined(ORRERY_SYNC_SESSION_LEVEL)

// A helper process whose standard input and output are pipes of the test.
class Helper {
 public:
  ~Helper() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
  }
  bool Start(const std::vector<std::string>& arguments) {
    int toChild[2], fromChild[2];
    if (pipe2(toChild, O_CLOEXEC) != 0) return false;
    if (pipe2(fromChild, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(ORRERY_NETWORK_SESSION_PROCESS));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, ORRERY_NETWORK_SESSION_PROCESS, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
    return spawned == 0;
  }
  bool Send(const std::string& line) {
    const std::string text = line + "\n";
    return write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  bool ReadLine(std::string& line, int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (true) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[1024];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      if (got <= 0) return false;
      buffer_.append(chunk, static_cast<size_t>(got));
    }
  }
  // The values and received state messages of one report.
  struct Report {
    std::map<std::string, std::vector<double>> values;
    std::map<uint32_t, std::vector<int>> seen;
  };
  bool TakeReport(Report& report) {
    if (!Send("report")) return false;
    std::string line;
    while (ReadLine(line, 5000)) {
      if (line == "end") return true;
      std::istringstream in(line);
      std::string name;
      in >> name;
      if (name == "seen") {
        uint32_t number = 0;
        in >> number;
        int id = 0;
        while (in >> id) report.seen[number].push_back(id);
      } else {
        double v = 0;
        while (in >> v) report.values[name].push_back(v);
      }
    }
    return false;
  }
  // The exit code, or -1 when it did not end within the bound.
  int Finish(int boundMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

bool Near(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size() || a.empty()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::fabs(a[i] - b[i]) > 1e-6) return false;
  return true;
}

class SyncSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // A helper that ends early must fail the test, not end the program.
    signal(SIGPIPE, SIG_IGN);
    folder_ = std::filesystem::temp_directory_path() / ("orrery-sync-session-" + std::to_string(getpid()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
    level_ = (folder_ / "level.assets").string();
    const std::string command = std::string("'") + ORRERY_CONTENT_TOOL_PROGRAM + "' build '" +
                                ORRERY_SYNC_SESSION_LEVEL + "' '" + level_ + "' > '" +
                                (folder_ / "tool.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // Reports of the client until pass(report) holds or the bound passes.
  static bool ReportUntil(Helper& client, const std::function<bool(const Helper::Report&)>& pass,
                          Helper::Report& last) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      last = Helper::Report{};
      if (!client.TakeReport(last)) return false;
      if (pass(last)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::filesystem::path folder_;
  std::string level_;
};

// The level's synchronised objects by view id: 1 Mover (delta mode,
// transform), 2 Pushed (whole-state mode, rigid body), 3 Animated (delta
// mode, clip player), 4 Still (delta mode, never changed), 5 Quiet (mode 0,
// calls only).
TEST_F(SyncSession, ThreeProcessesSeeTheHostsObjectsMovePushedAndAnimated) {
  Helper host, first, second;
  ASSERT_TRUE(host.Start({"level", level_, "host"}));
  std::string line;
  ASSERT_TRUE(host.ReadLine(line, 15000));
  ASSERT_EQ(line.rfind("port ", 0), 0u) << line;
  const std::string port = line.substr(5);
  ASSERT_TRUE(first.Start({"level", level_, "join", port}));
  ASSERT_TRUE(second.Start({"level", level_, "join", port}));
  std::vector<std::string> joined(2);
  ASSERT_TRUE(first.ReadLine(joined[0], 15000));
  ASSERT_TRUE(second.ReadLine(joined[1], 15000));
  std::sort(joined.begin(), joined.end());
  EXPECT_EQ(joined, (std::vector<std::string>{"joined 1", "joined 2"}));

  // Every object's whole state first, as the level holds it.
  Helper* clients[2] = {&first, &second};
  for (Helper* client : clients) {
    Helper::Report r;
    ASSERT_TRUE(ReportUntil(*client, [](const Helper::Report& x) {
      return x.seen.count(1) != 0 && x.seen.count(3) != 0 && x.seen.count(4) != 0;
    }, r));
    EXPECT_EQ(r.values["Mover"], (std::vector<double>{0, 0, 0, 0, 0, 0, 1, 1, 1, 1}));
  }

  ASSERT_TRUE(host.Send("move 1 2 3"));
  ASSERT_TRUE(host.Send("push 5 1 0 0.5 0 -0.25 0 0.75 0"));
  ASSERT_TRUE(host.Send("animate 0.5 0.625"));
  Helper::Report sent;
  ASSERT_TRUE(host.TakeReport(sent));
  ASSERT_EQ(sent.values["Mover"], (std::vector<double>{1, 2, 3, 0, 0, 0, 1, 1, 1, 1}));
  ASSERT_EQ(sent.values["Animated"], (std::vector<double>{1, 0.625, 0.5}));
  ASSERT_EQ(sent.values["Pushed"].size(), 13u);
  const auto arrived = [&](const Helper::Report& r) {
    for (const char* name : {"Mover", "Pushed", "Animated"})
      if (r.values.count(name) == 0 || !Near(r.values.at(name), sent.values[name])) return false;
    return true;
  };
  std::map<uint32_t, std::vector<int>> seenBefore[2];
  for (int c = 0; c < 2; ++c) {
    Helper::Report r;
    EXPECT_TRUE(ReportUntil(*clients[c], arrived, r)) << "client " << c;
    // The rigid body's position, rotation, velocity and angular velocity
    // are the host's.
    EXPECT_TRUE(Near(r.values["Pushed"], sent.values["Pushed"]));
    seenBefore[c] = r.seen;
  }

  // A move below the threshold costs one bit: nothing is sent for the
  // Mover (its state did not change), and the clients keep the older value,
  // while the whole-state object goes on being sent every time.
  ASSERT_TRUE(host.Send("move 1.0004 2 3"));
  for (int c = 0; c < 2; ++c) {
    Helper::Report r;
    const size_t pushedBefore = seenBefore[c][2].size();
    EXPECT_TRUE(ReportUntil(*clients[c], [&](const Helper::Report& x) {
      return x.seen.count(2) != 0 && x.seen.at(2).size() >= pushedBefore + 5;
    }, r)) << "client " << c;
    EXPECT_EQ(r.values["Mover"][0], 1.0) << "client " << c;
    EXPECT_EQ(r.seen[1], seenBefore[c][1]) << "client " << c;
    // The first message of each object is its whole state (128), the later
    // ones changes (127); the unchanged object got its whole state only;
    // the call-only object got nothing.
    for (uint32_t number : {1u, 2u, 3u}) {
      ASSERT_GE(r.seen[number].size(), 2u) << "object " << number;
      EXPECT_EQ(r.seen[number][0], 128) << "object " << number;
      for (size_t i = 1; i < r.seen[number].size(); ++i) EXPECT_EQ(r.seen[number][i], 127) << "object " << number;
    }
    EXPECT_EQ(r.seen[4], (std::vector<int>{128}));
    EXPECT_EQ(r.seen.count(5), 0u);
  }
  for (Helper* helper : {&first, &second, &host}) ASSERT_TRUE(helper->Send("quit"));
  EXPECT_EQ(first.Finish(10000), 0);
  EXPECT_EQ(second.Finish(10000), 0);
  EXPECT_EQ(host.Finish(10000), 0);
}

#endif

}  // namespace
}  // namespace orrery::session_process_tests
