// Plays a copy of the player until its capture file appears, then stops it:
// what the scene tests that look at one captured frame share.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>

#include "CapturedPicture.h"
#include "PlayerProcess.h"
#include "app/ApplicationMain.h"

namespace orrery::test {

// Captures frame 4 into `shot`; the player's log goes to `log`. The player
// ends by itself once the picture is written. Returns its exit status.
inline int PlayUntilCaptured(const PlayerCopy& copy, const std::string& shot, std::string& log) {
  const std::string logPath = copy.Root() + "/player.log";
  // A copy played before leaves its log and maybe this picture behind: the
  // waits below would then be met at once by the last run's lines and the
  // new player signalled before its close handlers were in place.
  std::filesystem::remove(logPath);
  std::filesystem::remove(shot);
  RunningPlayer player({copy.Program(), "-log-file", logPath, "-capture-file", shot, "-capture-frame", "4"},
                       PlayerEnvironment(copy.Root(), true), copy.Root());
  EXPECT_TRUE(player.Started());
  EXPECT_TRUE(player.WaitForText(logPath, kPlayerRunningLine)) << ReadWholeFile(logPath);
  player.WaitForFile(shot);
  EXPECT_TRUE(player.WaitForText(logPath, "OpenGL frames are presented")) << ReadWholeFile(logPath);
  const int code = player.WaitForExit();
  log = ReadWholeFile(logPath);
  return code;
}

// A test scene and the sample's script runtime in the copy's data folder.
inline void PlaceSceneWithRuntime(const PlayerCopy& copy, const std::string& scene) {
  const std::string data = copy.DataFolder();
  PlaceScene(scene, data);
  PlayerCopy::AddSampleRuntime(data);
}

// Plays until frame 4 is captured into `<root>/<name>.png`, expecting a clean
// exit, and reads the picture. Returns whether the picture was read.
inline bool CaptureScene(const PlayerCopy& copy, const std::string& name, Picture& picture, std::string& log) {
  const std::string shot = copy.Root() + "/" + name + ".png";
  EXPECT_EQ(PlayUntilCaptured(copy, shot, log), 0) << log;
  return ReadPicture(shot, picture);
}

}  // namespace orrery::test
