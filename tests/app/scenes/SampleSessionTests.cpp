// The sample's two-player session through two real players on one data
// folder, on loopback: without a session option the player opens no
// socket; with -host-session one player hosts, with -join-session another
// joins; their logs show the join, each other's marker, the flash calls and
// the leave; and a picture of the joining player (SDL's offscreen driver
// through Mesa) shows the host's green marker where the camera's settings
// put the world position the joining player logged for that frame.
#include <dirent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/ApplicationMain.h"
#include "BuiltContentFile.h"
#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "SessionTestSupport.h"

namespace orrery::sample_session_tests {
namespace {

using test::Picture;
using test::PlayerCopy;
namespace fs = std::filesystem;

const std::string kSampleSources = ORRERY_TEST_SAMPLE_SOURCES;
// The sample's camera entity's transform and camera.
constexpr int32_t kCameraTransformId = 4001;
constexpr int32_t kCameraId = 4002;
// The frame the joining player's picture is taken of (its marker lines come
// every 30th frame).
constexpr int32_t kCapturedFrame = 240;

// The sockets the process holds.
int SocketCount(pid_t pid) {
  const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    std::error_code linkError;
    const fs::path target = fs::read_symlink(entry.path(), linkError);
    if (!linkError && target.string().rfind("socket:", 0) == 0) ++count;
  }
  return count;
}

void PlaceSample(const PlayerCopy& copy) {
  const std::string data = copy.DataFolder();
  PlayerCopy::AddContent(data);
  PlayerCopy::AddSampleRuntime(data);
  const std::string scripts = std::string("/") + kScriptAssemblyFolderName + "/";
  for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
    fs::copy_file(test::kSampleData + scripts + name, data + scripts + name);
}

// Where a world point lands in a picture (fractions from the top-left
// corner), from the level's own camera: its position, rotation and
// vertical field of view as the level file stores them.
struct ScreenPoint {
  double x = 0, y = 0;
};
ScreenPoint Project(const ContentJson& level, const Picture& picture, double wx, double wy, double wz) {
  ContentJson copy = level;
  const ContentJson* transform = test::FindDescribedObject(copy, kCameraTransformId);
  const ContentJson* camera = test::FindDescribedObject(copy, kCameraId);
  if (transform == nullptr || camera == nullptr) return {-1, -1};
  const auto& p = (*transform)["fields"]["position"];
  const auto& r = (*transform)["fields"]["rotation"];
  const double qx = r["x"], qy = r["y"], qz = r["z"], qw = r["w"];
  const double fov = (*camera)["fields"]["fieldOfView"];
  // The point relative to the camera, turned by the rotation's inverse
  // (v' = q* v q), so that the camera looks along +z with +y up.
  const double vx = wx - static_cast<double>(p["x"]), vy = wy - static_cast<double>(p["y"]),
               vz = wz - static_cast<double>(p["z"]);
  const double ix = -qx, iy = -qy, iz = -qz;
  // t = 2 * cross(i, v); v' = v + w * t + cross(i, t)
  const double tx = 2 * (iy * vz - iz * vy), ty = 2 * (iz * vx - ix * vz), tz = 2 * (ix * vy - iy * vx);
  const double cx = vx + qw * tx + (iy * tz - iz * ty);
  const double cy = vy + qw * ty + (iz * tx - ix * tz);
  const double cz = vz + qw * tz + (ix * ty - iy * tx);
  const double f = 1.0 / std::tan(fov * 0.5 * 3.14159265358979 / 180.0);
  const double aspect = static_cast<double>(picture.width) / picture.height;
  return {0.5 + 0.5 * (cx * f / aspect) / cz, 0.5 - 0.5 * (cy * f) / cz};
}

// The host's marker position the joining player logged for the frame.
bool LoggedHostMarker(const std::string& log, int32_t frame, double& x, double& y, double& z) {
  const std::string key = "Session: frame " + std::to_string(frame) + " shows the host's marker at ";
  const size_t at = log.find(key);
  if (at == std::string::npos) return false;
  return std::sscanf(log.c_str() + at + key.size(), "%lf %lf %lf", &x, &y, &z) == 3;
}

TEST(SampleSession, WithoutASessionOptionThePlayerOpensNoSocket) {
  PlayerCopy copy;
  PlaceSample(copy);
  const std::string logPath = copy.Root() + "/player.log";
  test::RunningPlayer player({copy.Program(), "-no-window", "-log-file", logPath},
                             test::PlayerEnvironment(copy.Root(), true), copy.Root());
  ASSERT_TRUE(player.Started());
  ASSERT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << test::ReadWholeFile(logPath);
  EXPECT_EQ(SocketCount(player.Pid()), 0);
  player.Signal(SIGTERM);
  EXPECT_EQ(player.WaitForExit(), 0);
  EXPECT_EQ(test::ReadWholeFile(logPath).find("Session:"), std::string::npos);
}

TEST(SampleSession, TwoPlayersSeeEachOthersMarkersFlashesAndLeave) {
  PlayerCopy copy;
  PlaceSample(copy);
  const int port = test::FreeUdpPort();
  ASSERT_GT(port, 0);
  const std::string hostLog = copy.Root() + "/host-session.log";
  const std::string joinLog = copy.Root() + "/join-session.log";
  const std::string shot = copy.Root() + "/joining.png";
  fs::create_directories(copy.Root() + "/host");
  fs::create_directories(copy.Root() + "/join");

  test::RunningPlayer host({copy.Program(), "-no-window", "-host-session", std::to_string(port), "-log-file", hostLog},
                           test::PlayerEnvironment(copy.Root(), true), copy.Root() + "/host");
  ASSERT_TRUE(host.Started());
  ASSERT_TRUE(host.WaitForText(hostLog, "Session: hosting on port " + std::to_string(port)))
      << test::ReadWholeFile(hostLog);
  EXPECT_GT(SocketCount(host.Pid()), 0);
  EXPECT_TRUE(host.WaitForText(hostLog, "Session: placed this player's marker (player 0)"));

  {
    test::RunningPlayer joining({copy.Program(), "-join-session", "127.0.0.1", std::to_string(port), "-width", "320",
                                 "-height", "240", "-capture-file", shot, "-capture-frame",
                                 std::to_string(kCapturedFrame), "-log-file", joinLog},
                                test::PlayerEnvironment(copy.Root(), true), copy.Root() + "/join");
    ASSERT_TRUE(joining.Started());
    EXPECT_TRUE(joining.WaitForFile(shot)) << test::ReadWholeFile(joinLog);
    // The player ends by itself once the picture is written, and leaves.
    EXPECT_EQ(joining.WaitForExit(), 0) << test::ReadWholeFile(joinLog);
  }
  const std::string joined = test::ReadWholeFile(joinLog);
  for (const char* line : {"Session: joining 127.0.0.1 on port ", "Session: joined the session as player 1",
                           "Session: placed this player's marker (player 1)", "Session: sees the marker of player 0",
                           "Session: flash of player 0's marker", "Session: flash of player 1's marker",
                           "Session: joined | players: 2 | ping of player 0: "}) {
    EXPECT_NE(joined.find(line), std::string::npos) << line << "\n" << joined;
  }

  // The host saw the other player come, its marker and its calls, and saw
  // it go with its marker.
  EXPECT_TRUE(host.WaitForText(hostLog, "Session: the marker of player 1 is gone")) << test::ReadWholeFile(hostLog);
  host.Signal(SIGTERM);
  EXPECT_EQ(host.WaitForExit(), 0);
  const std::string hosted = test::ReadWholeFile(hostLog);
  for (const char* line : {"Session: player 1 joined", "Session: sees the marker of player 1",
                           "Session: flash of player 1's marker", "Session: flash of player 0's marker",
                           "Session: host | players: 2 | ping of player 1: ", "Session: player 1 left"}) {
    EXPECT_NE(hosted.find(line), std::string::npos) << line << "\n" << hosted;
  }

  // The picture: the host's green marker where the camera shows the
  // position logged for the captured frame.
  Picture picture;
  ASSERT_TRUE(test::ReadPicture(shot, picture));
  double x = 0, y = 0, z = 0;
  ASSERT_TRUE(LoggedHostMarker(joined, kCapturedFrame, x, y, z)) << joined;
  EXPECT_NEAR(y, 1.2, 1e-4);
  EXPECT_NEAR(std::sqrt(x * x + z * z), 2.6, 1e-3);
  const ContentJson level = test::ReadContentDescription(kSampleSources + "/content0.json");
  const ScreenPoint at = Project(level, picture, x, y, z);
  ASSERT_TRUE(picture.Contains(static_cast<float>(at.x), static_cast<float>(at.y))) << at.x << " " << at.y;
  // The marker within a few pixels of the projection: the joining player
  // logs the marker's position in the frame it captures, but under load the
  // host's next state can land between the log line and the draw, and the
  // marker goes round the cube by up to a few pixels a frame at 320 x 240.
  // The marker's green is bright and pure (its tint is 0.1, 0.95, 0.2):
  // the terrain's grass behind it is green too, but darker and greyer (about
  // 47, 120, 45), and the other green figure walks on the ground far below.
  constexpr int kSearch = 8;
  bool green = false;
  int nearest = -1;
  for (int dy = -kSearch; dy <= kSearch && !green; ++dy) {
    for (int dx = -kSearch; dx <= kSearch && !green; ++dx) {
      // The picture is read at fractions of its size: the search's steps
      // are whole pixels.
      const float px = static_cast<float>(at.x + static_cast<double>(dx) / picture.width);
      const float py = static_cast<float>(at.y + static_cast<double>(dy) / picture.height);
      if (!picture.Contains(px, py)) continue;
      const uint8_t* rgb = picture.At(px, py);
      if (rgb[1] >= 160 && rgb[1] > 3 * rgb[0] && rgb[1] > 3 * rgb[2]) {
        green = true;
        nearest = std::max(std::abs(dx), std::abs(dy));
      }
    }
  }
  const uint8_t* centre = picture.At(static_cast<float>(at.x), static_cast<float>(at.y));
  EXPECT_TRUE(green) << "no green pixel within " << kSearch << " of (" << at.x << ", " << at.y << ") for the marker at ("
                     << x << ", " << y << ", " << z << "); the centre is " << int(centre[0]) << " " << int(centre[1])
                     << " " << int(centre[2]);
  if (green) std::printf("the host's marker is %d pixels from its projection\n", nearest);
}

}  // namespace
}  // namespace orrery::sample_session_tests
