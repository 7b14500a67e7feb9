/*
 * Checks the layer between the audio engine and the system: device-count changes, timers, thread
 * priorities, locks, semaphores and file access. Several of these take a replaceable function or
 * table, and the tests install their own to get fixed answers. Such replacements and the
 * remembered device count are global state, so they are put back after use, by TearDown or by the
 * test itself, or the next test would inherit them.
 */
#include "audio/engine/io/AudioPlatform.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "audio/engine/io/AudioFileAccess.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/memory/AudioPool.h"
#include "core/threads/PlatformThread.h"

namespace orrery::audio_platform_tests {
namespace {

// Globals because the probe is a plain function pointer and cannot carry state. The tests change
// them between checks to act out devices coming and going.
int32_t gOutputs = 0;
int32_t gInputs = 0;
int32_t TestDeviceCount(bool capture) { return capture ? gInputs : gOutputs; }

class DeviceCountProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    // The remembered sum outlives a test, so without this the first check would compare with an
    // old one instead of only recording.
    ResetDeviceCountMemory();
    gOutputs = 2;
    gInputs = 1;
    SetAudioDeviceCountProbe(&TestDeviceCount);
  }
  void TearDown() override {
    SetAudioDeviceCountProbe(nullptr);
    ResetDeviceCountMemory();
  }
};

// The remembered sums run 2 + 1 = 3, then 2 + 2 = 4, then 3 + 1 = 4. Only the step from 3 to 4
// shows as a change, and only once, because each check stores the new sum.
TEST_F(DeviceCountProbe, FirstCheckOnlyRecordsThenChangesOfTheSumShow) {
  // Starts as true so that the expected false must have been written by the call.
  bool changed = true;
  ASSERT_EQ(DeviceCountChanged(&changed), kAudioOk);
  EXPECT_FALSE(changed);
  ASSERT_EQ(DeviceCountChanged(&changed), kAudioOk);
  EXPECT_FALSE(changed);
  gInputs = 2;  // a microphone plugged in
  ASSERT_EQ(DeviceCountChanged(&changed), kAudioOk);
  EXPECT_TRUE(changed);
  ASSERT_EQ(DeviceCountChanged(&changed), kAudioOk);
  EXPECT_FALSE(changed);
  gOutputs = 3;  // one in, one out: the sum is what counts
  gInputs = 1;
  ASSERT_EQ(DeviceCountChanged(&changed), kAudioOk);
  EXPECT_FALSE(changed);
  EXPECT_EQ(DeviceCountChanged(nullptr), kAudioInvalidArgument);
}

TEST_F(DeviceCountProbe, WithoutAProbeThereAreNoDevices) {
  bool changed = true;
  ASSERT_EQ(DeviceCountChanged(&changed), kAudioOk);  // records 3
  SetAudioDeviceCountProbe(nullptr);
  ASSERT_EQ(DeviceCountChanged(&changed), kAudioOk);
  // Without a probe the sum is 0, which differs from the recorded 3. The 0 is then remembered, so
  // the next check is quiet.
  EXPECT_TRUE(changed);
  ASSERT_EQ(DeviceCountChanged(&changed), kAudioOk);
  EXPECT_FALSE(changed);
}

// The test clock of the engine's timers.
uint64_t gMicroseconds = 0;
uint64_t TestClock() { return gMicroseconds; }

TEST(AudioClock, MillisecondsAndMicrosecondsComeFromOneSourceAndWrap) {
  SetAudioMicrosecondSource(&TestClock);
  // Three full 32-bit wraps plus 1234567, so the microsecond value keeps just 1234567.
  // Milliseconds are divided from the full 64-bit count, giving 12886136 and not the 1234 that the
  // wrapped value would give.
  gMicroseconds = 0x100000000ull * 3 + 1234567;
  uint32_t micro = 0;
  uint32_t milli = 0;
  EXPECT_EQ(MicrosecondTimer(&micro), kAudioOk);
  EXPECT_EQ(MillisecondTimer(&milli), kAudioOk);
  EXPECT_EQ(micro, 1234567u);
  EXPECT_EQ(milli, static_cast<uint32_t>(gMicroseconds / 1000));
  // Removes the test clock before anything else can read the time from it.
  SetAudioMicrosecondSource(nullptr);
  EXPECT_EQ(MicrosecondTimer(nullptr), kAudioInvalidArgument);
  uint32_t id = 0;
  EXPECT_EQ(CurrentThreadId(&id), kAudioOk);
  EXPECT_EQ(id, GetCurrentThreadId());
}

struct PriorityCase {
  int32_t level;
  bool accepted;
  int osPriority;  // what the core hands the system for the level
};

TEST(AudioThreadPriority, LevelsMapOntoTheCoreScale) {
  // The table is not monotonic: level 1 gives 3 but level 2 gives 2. For rejected levels the last
  // number is a filler and is not compared.
  const PriorityCase cases[] = {{-2, true, -2}, {-1, true, -1}, {0, true, 0},  {1, true, 3},
                                {2, true, 2},   {3, true, 15},  {5, false, 0}, {-3, false, 0}};
  for (const PriorityCase& c : cases) {
    EXPECT_EQ(IsAudioThreadPriority(c.level), c.accepted) << c.level;
    // The mapping is asked only for accepted levels; for the others there is no result to expect.
    if (c.accepted) {
      EXPECT_EQ(PlatformThread::OsPriorityForKind(CoreKindForAudioPriority(c.level)), c.osPriority) << c.level;
    }
  }
}

TEST(AudioLockAndSemaphore, NullArgumentsAndRecursiveEntry) {
  EXPECT_EQ(LockCreate(nullptr, false), kAudioInvalidArgument);
  EXPECT_EQ(LockDelete(nullptr, false), kAudioInvalidArgument);
  EXPECT_EQ(LockEnter(nullptr), kAudioInvalidArgument);
  EXPECT_EQ(LockLeave(nullptr), kAudioInvalidArgument);
  // Locks and semaphores take their memory from the engine pool, so returning to this byte count
  // shows that deleting them gave all of it back.
  const uint64_t before = GetEnginePool().GetCurrentBytes();
  AudioLock* lock = nullptr;
  ASSERT_EQ(LockCreate(&lock, false), kAudioOk);
  EXPECT_GT(GetEnginePool().GetCurrentBytes(), before);
  EXPECT_EQ(LockEnter(lock), kAudioOk);
  // A lock that was not recursive would block here for good. Each entry needs its own leave before
  // the delete.
  EXPECT_EQ(LockEnter(lock), kAudioOk);  // the owner enters again
  EXPECT_EQ(LockLeave(lock), kAudioOk);
  EXPECT_EQ(LockLeave(lock), kAudioOk);
  EXPECT_EQ(LockDelete(lock, false), kAudioOk);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);

  EXPECT_EQ(SemaphoreCreate(nullptr), kAudioInvalidArgument);
  EXPECT_EQ(SemaphoreSignal(nullptr), kAudioInvalidArgument);
  EXPECT_EQ(SemaphoreWait(nullptr), kAudioInvalidArgument);
  EXPECT_EQ(SemaphoreClose(nullptr), kAudioInvalidArgument);
  AudioSemaphore* semaphore = nullptr;
  ASSERT_EQ(SemaphoreCreate(&semaphore), kAudioOk);
  EXPECT_EQ(SemaphoreSignal(semaphore), kAudioOk);
  // Both signals come before any wait, since a single thread cannot wait and signal at once. If
  // the semaphore kept only one of them, the second wait would never return.
  EXPECT_EQ(SemaphoreSignal(semaphore), kAudioOk);
  EXPECT_EQ(SemaphoreWait(semaphore), kAudioOk);  // counts were released: no waiting
  EXPECT_EQ(SemaphoreWait(semaphore), kAudioOk);
  EXPECT_EQ(SemaphoreClose(semaphore), kAudioOk);
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), before);
}

class AudioFileAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Unique per run: other processes may run the same test at once.
    std::random_device random;
    folder_ = std::filesystem::path(::testing::TempDir()) /
              (std::string("audio-files-") + info->name() + "-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    // Drops a table that a test installed, so that the next test opens real files again.
    SetAudioFileFunctions(nullptr);
    std::filesystem::remove_all(folder_);
  }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = folder_ / name;
    // The temporary stream is closed at the end of the statement, so the bytes are in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  std::filesystem::path folder_;
};

TEST_F(AudioFileAccessTest, ReadsSeeksAndReportsShortReads) {
  const std::string path = Write("tone.raw", "0123456789");
  AudioFileHandle file = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(OsFileOpen(path.c_str(), "rb", false, &size, &file), kAudioOk);
  EXPECT_EQ(size, 10u);
  char buffer[16] = {};
  uint32_t read = 0;
  EXPECT_EQ(OsFileRead(file, buffer, 4, &read), kAudioOk);
  EXPECT_EQ(read, 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_EQ(OsFileSeek(file, 7), kAudioOk);
  // From position 7 of 10 only 3 bytes are left. They are delivered along with the end-of-file
  // result, so the count matters here too.
  EXPECT_EQ(OsFileRead(file, buffer, 8, &read), kAudioEndOfFile);
  EXPECT_EQ(read, 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_EQ(OsFileClose(file), kAudioOk);
  EXPECT_EQ(OsFileClose(nullptr), kAudioFileFailed);
  EXPECT_EQ(OsFileRead(nullptr, buffer, 1, &read), kAudioFileFailed);
  EXPECT_EQ(OsFileSeek(nullptr, 0), kAudioFileFailed);
}

TEST_F(AudioFileAccessTest, MissingFilesAndOtherFailuresHaveTheirOwnCodes) {
  // Starts as a non-null value so that the check below shows a failed open clearing the handle.
  AudioFileHandle file = reinterpret_cast<AudioFileHandle>(1);
  uint32_t size = 0;
  const std::string missing = (folder_ / "missing.wav").string();
  EXPECT_EQ(OsFileOpen(missing.c_str(), "rb", false, &size, &file), kAudioFileNotFound);
  EXPECT_EQ(file, nullptr);
  const std::string noFolder = (folder_ / "no-such-folder" / "a.wav").string();
  EXPECT_EQ(OsFileOpen(noFolder.c_str(), "rb", false, &size, &file), kAudioFileNotFound);
  // Uses a plain file as if it were a folder. That counts as not found, like a missing folder or
  // the overlong name below.
  const std::string notAFolder = Write("plain", "x") + "/a.wav";
  EXPECT_EQ(OsFileOpen(notAFolder.c_str(), "rb", false, &size, &file), kAudioFileNotFound);
  const std::string longName(kAudioMaxPathBytes + 10, 'a');
  EXPECT_EQ(OsFileOpen(longName.c_str(), "rb", false, &size, &file), kAudioFileNotFound);
  // A folder exists but is not a file.
  EXPECT_EQ(OsFileOpen(folder_.string().c_str(), "rb", false, &size, &file), kAudioFileFailed);
  EXPECT_EQ(file, nullptr);
}

TEST_F(AudioFileAccessTest, WideNamesOpenTheirUtf8Files) {
  const std::string path = Write("m\xC3\xBCsik-\xE2\x99\xAA.raw", "abc");
  const std::u16string wide = std::filesystem::path(path).u16string();
  AudioFileHandle file = nullptr;
  uint32_t size = 0;
  ASSERT_EQ(OsFileOpen(wide.c_str(), nullptr, true, &size, &file), kAudioOk);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(OsFileClose(file), kAudioOk);
  // The same name narrowed by dropping high bytes names no file.
  std::string dropped;
  // For example, the note sign U+266A shrinks to 0x6A, the letter j, so the name no longer matches
  // the file on disk.
  for (char16_t unit : wide) dropped.push_back(static_cast<char>(unit & 0xFF));
  EXPECT_EQ(OsFileOpen(dropped.c_str(), nullptr, false, &size, &file), kAudioFileNotFound);
}

// A file table of the test's own: every open goes through it.
int gOpens = 0;
// Knows one name, "present". The handle is just a non-null address that the other fake functions
// never look at.
AudioFileHandle FakeOpen(const char* path, AudioFileFailure* failure) {
  ++gOpens;
  *failure = std::string(path) == "present" ? kAudioFileFailureNone : kAudioFileFailureNotFound;
  return *failure == kAudioFileFailureNone ? reinterpret_cast<AudioFileHandle>(&gOpens) : nullptr;
}
bool FakeSize(AudioFileHandle, uint64_t* bytes) {
  *bytes = 5000000000ull;  // too large to size in 32 bits
  return true;
}
int64_t FakeRead(AudioFileHandle, void*, uint32_t) { return -1; }
bool FakeSeek(AudioFileHandle, uint32_t) { return false; }
bool FakeClose(AudioFileHandle) { return true; }

TEST_F(AudioFileAccessTest, InstalledFunctionsServeEveryOpen) {
  // Static because the table has to stay valid until TearDown uninstalls it, after the test body
  // has ended.
  static const AudioFileFunctions fake{&FakeOpen, &FakeSize, &FakeRead, &FakeSeek, &FakeClose};
  SetAudioFileFunctions(&fake);
  gOpens = 0;
  AudioFileHandle file = nullptr;
  uint32_t size = 0;
  EXPECT_EQ(OsFileOpen("absent", "rb", false, &size, &file), kAudioFileNotFound);
  // The fake open succeeds, but the size of 5000000000 does not fit in 32 bits, so the result is a
  // failure and not a missing file.
  EXPECT_EQ(OsFileOpen("present", "rb", false, &size, &file), kAudioFileFailed);  // 4 GB or more
  EXPECT_EQ(gOpens, 2);
  // An incomplete table is not taken.
  AudioFileFunctions partial = fake;
  partial.seek = nullptr;
  SetAudioFileFunctions(&partial);
  EXPECT_EQ(OsFileOpen("present", "rb", false, &size, &file), kAudioFileNotFound);
  // The count stays at 2, so the refused table also took the earlier one out of use: "present" was
  // looked up on the real file system and not found.
  EXPECT_EQ(gOpens, 2);
}

}  // namespace
}  // namespace orrery::audio_platform_tests
