// The whole sample, started by the player's own start-up (its content and
// built-in resources, its scripts on the script runtime, shadows, skinning,
// particles, physics, audio and the movie), takes nothing from the heap in
// its steady frames: over ticks 150-250 every whole frame tick (time, input,
// fixed steps, behaviours, animation, particles, audio, pre-render passes,
// rendering and present) runs on lists, palettes and stacks that earlier
// frames grew. The ticks advance the sample's clock by a fixed 1/60 s, so
// the counted ones are 2.5 to 4.2 s into the sample whatever the machine's
// load: balls dropping and bouncing, none destroyed yet (at 12 s the
// dropper destroys its first ball, whose renderer owned the balls' shared
// paint, and a fallback material is first drawn then). The player is the
// counting copy (FrameHeapCountingPlayer.cc),
// windowless on the null device and windowed on desktop OpenGL (Mesa, SDL's
// offscreen driver).
//
// The count is of the blocks the main thread takes through the core memory
// layer's labelled allocation functions and global operator new. Left out,
// each counted and logged by the counting player:
// - blocks binding entries take for the scripts that call them (inside a
//   ScriptAllocationScope): what the sample's behaviours ask for (new balls,
//   their components, GUI texts);
// - blocks the physics engine's own code takes: its arrays and trees grow
//   while the ball dropper adds bodies (it reaches its 12 balls after these
//   frames);
// - the C runtime's malloc: on the main thread it holds the script
//   runtime's own requests (its JIT compiles lazily, as timing decides) and
//   the OpenGL driver's;
// - other threads (the audio mixer, the job workers, the driver's), whose
//   share of the work depends on timing.
// The sample's log lines take their text from the frame stack.
//
// Lists that grow with the world's population (the physics contact queues
// and the renderer scene's bounds queue) grow when bodies and renderers are
// added, inside the scripts' requests, not in the frames that first reach a
// new count; a material's pass cache is made with the material; every job
// group has its storage, whichever one a frame gets; the queued device's
// kept recordings have the room of the largest one and come with spares;
// a camera's entry lists have the room of the scene's entries, which grows
// when a renderer asks to join the scene, so a frame in which more of them
// come into view takes nothing.
// The sample's generated panel plays with its time input on: the frame
// clock feeds it on the main thread every frame, and its job records and
// their changes are recycled, never taken anew in steady frames.
// A failing run logs every block of the frames that took any, with its
// size, label and call site (the callers of operator new as module offsets
// for addr2line).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <vector>
#include <string>

#include "PlayerProcess.h"
#include "app/ApplicationMain.h"
#include "core/memory/MemoryManager.h"
#include "objectstore/ObjectWorldNames.h"

namespace orrery::whole_sample_frame_allocation_tests {
namespace {

namespace fs = std::filesystem;
using test::Environment;
using test::ReadWholeFile;

struct DeviceCase {
  const char* name;
  bool windowless;
  const char* presentLine;  // a log line that shows the device drew
};

class WholeSampleFrames : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(WholeSampleFrames, TakeNothingFromTheHeap) {
  // There every frame-stack block comes from the C runtime and is counted.
  if (kSystemMallocBuild) GTEST_SKIP() << "labelled allocations go to the C runtime in this build";
  const DeviceCase& device = GetParam();
  test::ScopedTemporaryFolder temporary;
  const std::string bin = temporary.Path() + "/bin";
  const std::string program = bin + "/orrery";
  fs::create_directories(bin);
  fs::copy_file(ORRERY_TEST_FRAME_HEAP_PLAYER, program);
  fs::copy_file(test::kBuiltinResources, bin + "/" + kBuiltinResourcesFileName);
  const std::string data = program + kDataFolderSuffix;
  test::PlayerCopy::AddContent(data);
  test::PlayerCopy::AddSampleRuntime(data);
  for (const char* name : {"OrreryEngine.dll", "SampleScripts.dll"})
    fs::copy_file(test::kSampleData + "/" + kScriptAssemblyFolderName + "/" + name,
                  data + "/" + kScriptAssemblyFolderName + "/" + name);

  const std::string logPath = temporary.Path() + "/player.log";
  std::vector<std::string> arguments = {program, "-log-file", logPath};
  if (device.windowless) arguments.push_back("-no-window");
  const Environment environment = test::PlayerEnvironment(temporary.Path(), true);
  const test::HelperProcessResult run = test::RunHelperProcess(arguments, environment);
  const std::string log = ReadWholeFile(logPath);
  ASSERT_TRUE(run.started);
  ASSERT_FALSE(run.timedOut) << log;
  EXPECT_EQ(run.exitCode, 0) << log << run.errors;
  // The whole sample ran: its scripts and, on OpenGL, presented frames.
  EXPECT_TRUE(test::Contains(log, "The first content is loaded")) << log;
  EXPECT_FALSE(test::Contains(log, "Exception")) << log;
  if (device.presentLine != nullptr) {
    EXPECT_TRUE(test::Contains(log, device.presentLine)) << log;
  }

  const std::regex total("counted frames 150-250: ([0-9]+) labelled heap blocks");
  std::smatch match;
  ASSERT_TRUE(std::regex_search(log, match, total)) << log;
  const unsigned long long blocks = std::strtoull(match[1].str().c_str(), nullptr, 10);
  std::fprintf(stderr, "%s: %llu heap blocks in frames 150-250\n", device.name, blocks);
  EXPECT_EQ(blocks, 0u) << log;
}

INSTANTIATE_TEST_SUITE_P(Devices, WholeSampleFrames,
                         ::testing::Values(DeviceCase{"Null", true, nullptr},
                                           DeviceCase{"DesktopOpenGL", false, "OpenGL frames are presented"}),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::whole_sample_frame_allocation_tests
