// Runs the ordinary program that draws a device scene on the desktop OpenGL
// device (painter/DeviceScenePainter.cpp) into a picture file, for the
// Direct3D pixel tests to compare with. For the GoogleTest units of the
// Winelib test program, which know the painter's path.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <string>

#include "gfx/d3d/win32/D3D9LiveBed.h"

extern char** environ;

namespace orrery::test {

// How long the OpenGL program may take for one scene.
inline constexpr int32_t kPainterWaitLimitMilliseconds = 60000;

// Runs the OpenGL program for the scene at the bed's size; false when it
// did not end well in time (it is ended then).
inline bool PaintOnOpenGL(const std::string& scene, const std::string& path) {
  const std::string width = std::to_string(kBedWindowWidth), height = std::to_string(kBedWindowHeight);
  const char* painter = ORRERY_DEVICE_SCENE_PAINTER;
  char* arguments[] = {const_cast<char*>(painter), const_cast<char*>(scene.c_str()), const_cast<char*>(width.c_str()),
                       const_cast<char*>(height.c_str()), const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, painter, nullptr, nullptr, arguments, environ) != 0) return false;
  int status = 0;
  for (int32_t waited = 0; waited < kPainterWaitLimitMilliseconds; waited += 10) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (done < 0 && errno != EINTR) return false;
    usleep(10000);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return false;
}

}  // namespace orrery::test
