// Where a created sound's bytes come from: the creation record's own file
// callbacks (read and seek, or asynchronous read and cancel), the system's
// callback set when the record gives none, the disk otherwise; the system's
// notifications hear the file, and a stream's requests carry their priority.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../channel/PlaybackHarness.h"
#include "../codec/CodecHarness.h"

namespace orrery::sound_file_source_tests {
namespace {

using testing::PlaybackSystem;

// Files the callbacks serve from memory: one at a time, by name.
struct ServedFiles {
  std::string name;
  fixtures::Bytes bytes;
  // Every name asked for, including those that were refused.
  std::vector<std::string> opened;
  int closes = 0;
  int reads = 0;
  int asyncReads = 0;
  // In the order of the requests, which the loop test relies on when it looks at the first and the
  // last.
  std::vector<int32_t> priorities;
  // Used by the read and seek pair only; an asynchronous request brings its own position.
  uint32_t cursor = 0;
};
// The open callback gets no pointer from the test, so it finds the served file here. The other
// callbacks get it through the handle or the user data that open gives out.
ServedFiles* gServed = nullptr;

AudioResult ServedOpen(const char* name, int32_t, uint32_t* size, void** handle, void** userData) {
  // Noted before the name is compared, so a refused open counts as well. Tests use this to prove
  // that the callbacks were not asked at all.
  gServed->opened.push_back(name != nullptr ? name : "");
  if (name == nullptr || gServed->name != name) return kAudioFileNotFound;
  *size = static_cast<uint32_t>(gServed->bytes.size());
  *handle = gServed;
  *userData = gServed;
  // A file opened again is read from its start.
  gServed->cursor = 0;
  return kAudioOk;
}
AudioResult ServedClose(void* handle, void*) {
  static_cast<ServedFiles*>(handle)->closes++;
  return kAudioOk;
}
AudioResult ServedRead(void* handle, void* buffer, uint32_t bytes, uint32_t* bytesRead, void*) {
  ServedFiles* f = static_cast<ServedFiles*>(handle);
  f->reads++;
  const uint32_t size = static_cast<uint32_t>(f->bytes.size());
  // The inner minimum keeps the subtraction from wrapping if the cursor lies past the end; the
  // result is then 0.
  const uint32_t n = std::min(bytes, size - std::min(f->cursor, size));
  if (n != 0) std::memcpy(buffer, f->bytes.data() + f->cursor, n);
  f->cursor += n;
  *bytesRead = n;
  // Bytes that were read are still delivered along with the end of file.
  return n < bytes ? kAudioEndOfFile : kAudioOk;
}
AudioResult ServedSeek(void* handle, uint32_t position, void*) {
  ServedFiles* f = static_cast<ServedFiles*>(handle);
  // A seek past the end stops at the end, and the next read then returns no bytes and the end of
  // file.
  f->cursor = std::min<uint32_t>(position, static_cast<uint32_t>(f->bytes.size()));
  return kAudioOk;
}
// Completes every request before it returns.
AudioResult ServedAsyncRead(AudioFile*, AudioFileReadRequest* request, void* userData) {
  // The user data is the pointer that ServedOpen gave out.
  ServedFiles* f = static_cast<ServedFiles*>(userData);
  f->asyncReads++;
  f->priorities.push_back(request->priority);
  const uint32_t size = static_cast<uint32_t>(f->bytes.size());
  // For a file of 100 bytes, a request for 50 at position 80 gets 20 and completes with the end of
  // file.
  const uint32_t n = std::min(request->bytes, size - std::min(request->position, size));
  if (n != 0) std::memcpy(request->destination, f->bytes.data() + request->position, n);
  AudioFileCompleteRequest(request, n, n < request->bytes ? kAudioEndOfFile : kAudioOk);
  return kAudioOk;
}
// Has nothing to do, because ServedAsyncRead leaves no request pending when it returns.
AudioResult ServedAsyncCancel(AudioFile*, AudioFileReadRequest*, void*) { return kAudioOk; }

// Sets only the read and seek pair. The asynchronous pair stays as constructed, so a test can tell
// from the counters which kind was used.
AudioFileCallbacks ReadAndSeekSet() {
  AudioFileCallbacks set;
  set.open = &ServedOpen;
  set.close = &ServedClose;
  set.read = &ServedRead;
  set.seek = &ServedSeek;
  return set;
}
// The counterpart with read and seek left out. Both sets share the same open and close.
AudioFileCallbacks AsyncSet() {
  AudioFileCallbacks set;
  set.open = &ServedOpen;
  set.close = &ServedClose;
  set.asyncRead = &ServedAsyncRead;
  set.asyncCancel = &ServedAsyncCancel;
  return set;
}
// Copies all six callbacks, unset ones too, so that the record offers exactly what the set offers.
void GiveRecord(const AudioFileCallbacks& set, AudioExtendedInfo* info) {
  info->fileOpen = set.open;
  info->fileClose = set.close;
  info->fileRead = set.read;
  info->fileSeek = set.seek;
  info->fileAsyncRead = set.asyncRead;
  info->fileAsyncCancel = set.asyncCancel;
}

// Serves one file from memory and counts how it is reached. The counters start at zero in every
// test, as each test has its own fixture object.
class SoundFileSource : public ::testing::Test {
 protected:
  void SetUp() override {
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    gServed = &served_;
    system_.Init();
  }
  void TearDown() override {
    system_.Release();
    // Cleared only after the system is released, so that no open can find it null while the system
    // runs.
    gServed = nullptr;
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  // A stereo 16-bit file of frames frames; its samples are kept in samples_.
  void Serve(const char* name, uint32_t frames, uint16_t channels = 2) {
    fixtures::WaveRecipe r;
    r.channels = channels;
    r.rate = 32000;
    r.data = fixtures::PcmFrames(frames, channels, 16, false);
    // Kept apart from the file, since the sound holds only the samples and not the headers around
    // them.
    samples_ = r.data;
    served_.name = name;
    served_.bytes = fixtures::WriteWave(r);
  }
  void ExpectSamples(AudioSound* sound) {
    void* first = nullptr;
    uint32_t firstLength = 0;
    // Asks for more than the sound has, so the length returned is that of all its samples.
    ASSERT_EQ(AudioSoundLock(sound, 0, 0xFFFFFFFFu, &first, nullptr, &firstLength, nullptr), kAudioOk);
    ASSERT_EQ(firstLength, samples_.size());
    EXPECT_EQ(0, std::memcmp(first, samples_.data(), samples_.size()));
    EXPECT_EQ(AudioSoundUnlock(sound, first, nullptr, firstLength, 0), kAudioOk);
  }
  PlaybackSystem system_;
  ServedFiles served_;
  fixtures::Bytes samples_;
  uint64_t poolBefore_ = 0;
};

struct RecordSetCase {
  const char* name;
  AudioFileCallbacks (*set)();
  // Tells which of the two read counters must move and which must stay at zero.
  bool async;
};

class RecordCallbacks : public SoundFileSource, public ::testing::WithParamInterface<RecordSetCase> {};

// Runs once per complete set of callbacks, with the same file and the same expected samples.
TEST_P(RecordCallbacks, ASoundFromTheRecordsCallbacksReadsThroughThem) {
  Serve("packed/voices/hello.wav", 3000);
  AudioExtendedInfo info;
  GiveRecord(GetParam().set(), &info);
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), "packed/voices/hello.wav", 0, &info, &sound), kAudioOk);
  // One open, with the full name as the caller wrote it. No file of that name is on the disk, so
  // the data can only come from the callbacks.
  ASSERT_EQ(served_.opened.size(), 1u);
  EXPECT_EQ(served_.opened[0], "packed/voices/hello.wav");
  EXPECT_GT(GetParam().async ? served_.asyncReads : served_.reads, 0);
  // The kind of read that the record doesn't offer must never be used.
  EXPECT_EQ(GetParam().async ? served_.reads : served_.asyncReads, 0);
  EXPECT_EQ(served_.closes, 1);  // a sample is read whole and its file goes
  ExpectSamples(sound);
  char name[64] = {};
  ASSERT_EQ(sound->GetName(name, sizeof(name)), kAudioOk);
  EXPECT_STREQ(name, "hello.wav");
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(Sets, RecordCallbacks,
                         ::testing::Values(RecordSetCase{"ReadAndSeek", &ReadAndSeekSet, false},
                                           RecordSetCase{"AsyncReadAndCancel", &AsyncSet, true}),
                         [](const ::testing::TestParamInfo<RecordSetCase>& i) { return std::string(i.param.name); });

TEST_F(SoundFileSource, ARecordWithAnIncompleteSetFallsBackToTheSystemsSet) {
  Serve("packed/a.wav", 500);
  // Of the other kind than the record's read, so the counters show which of them was used. The
  // list of opened names couldn't show it, because both go through ServedOpen.
  const AudioFileCallbacks systemSet = AsyncSet();
  ASSERT_EQ(system_->SetFileCallbacks(&systemSet), kAudioOk);
  AudioExtendedInfo info;
  info.fileOpen = &ServedOpen;
  info.fileClose = &ServedClose;
  info.fileRead = &ServedRead;  // no seek: not a set
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), "packed/a.wav", 0, &info, &sound), kAudioOk);
  // No part of the incomplete set may be used, not even for a first attempt.
  EXPECT_EQ(served_.reads, 0);
  EXPECT_GT(served_.asyncReads, 0);
  ExpectSamples(sound);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

TEST_F(SoundFileSource, ASoundMadeWithoutCallbacksFromAUserFileNameUsesTheSystemsSet) {
  Serve("packed/music/theme.wav", 1200, 1);
  // The record of this creation is null, so the system's set is the only one there is.
  const AudioFileCallbacks systemSet = ReadAndSeekSet();
  ASSERT_EQ(system_->SetFileCallbacks(&systemSet), kAudioOk);
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), "packed/music/theme.wav", 0, nullptr, &sound), kAudioOk);
  ASSERT_EQ(served_.opened.size(), 1u);
  EXPECT_EQ(served_.opened[0], "packed/music/theme.wav");
  EXPECT_GT(served_.reads, 0);
  EXPECT_EQ(served_.closes, 1);
  ExpectSamples(sound);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);

  // A record that says to ignore the system's set goes to the disk, where
  // no such file is.
  AudioExtendedInfo info;
  // The system's set is still in place and would serve this name, so only this flag can lead to
  // the file not being found.
  info.ignoreSystemFileCallbacks = 1;
  EXPECT_EQ(AudioSystemCreateSound(system_.get(), "packed/music/theme.wav", 0, &info, &sound), kAudioFileNotFound);
  // The variable still held the pointer to the released sound, so null here shows that the failed
  // call cleared it.
  EXPECT_EQ(sound, nullptr);
  // Still the one open from above: the callbacks were not tried before the disk.
  EXPECT_EQ(served_.opened.size(), 1u);
}

// What the system's notifications heard.
struct Heard {
  std::vector<std::string> opened;
  std::vector<uint32_t> sizes;
  std::vector<std::string> closed;
  uint64_t readBytes = 0;
};

// Watches the same file first as a sample, then as a stream, because the two close it at different
// times.
TEST_F(SoundFileSource, TheSystemsNotificationsHearASoundsFile) {
  const std::filesystem::path folder = TestFolder("file-source");
  fixtures::WaveRecipe r;
  r.channels = 2;
  r.data = fixtures::PcmFrames(900, 2, 16, false);
  const fixtures::Bytes bytes = fixtures::WriteWave(r);
  WriteBytes(folder / "step.wav", bytes);
  const std::string path = (folder / "step.wav").string();

  Heard heard;
  AudioFileNotifications notices;
  // The lambdas capture nothing and reach the record of events through this pointer.
  notices.context = &heard;
  notices.opened = [](void* c, const char* name, uint32_t size) {
    static_cast<Heard*>(c)->opened.push_back(name);
    static_cast<Heard*>(c)->sizes.push_back(size);
  };
  notices.closed = [](void* c, const char* name) { static_cast<Heard*>(c)->closed.push_back(name); };
  notices.read = [](void* c, const char*, uint32_t n) { static_cast<Heard*>(c)->readBytes += n; };
  ASSERT_EQ(system_->SetFileNotifications(&notices), kAudioOk);

  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), path.c_str(), 0, nullptr, &sound), kAudioOk);
  ASSERT_EQ(heard.opened.size(), 1u);
  EXPECT_EQ(heard.opened[0], path);
  EXPECT_EQ(heard.sizes[0], bytes.size());
  // The samples are 900 frames of 4 bytes, 3600 bytes. The headers are read as well, so the total
  // may be larger but not smaller.
  EXPECT_GE(heard.readBytes, r.data.size());
  // A sample has all its data once it is created, so its file is closed before the creation
  // returns.
  ASSERT_EQ(heard.closed.size(), 1u);
  EXPECT_EQ(heard.closed[0], path);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);

  // A stream keeps its file open until the sound goes.
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), path.c_str(), kModeCreateStream, nullptr, &sound), kAudioOk);
  // Both counts carry on from the sample: a second open, but no second close yet.
  EXPECT_EQ(heard.opened.size(), 2u);
  EXPECT_EQ(heard.closed.size(), 1u);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
  EXPECT_EQ(heard.closed.size(), 2u);
  // The context points to a local variable, so the notifications must be taken off before the test
  // ends; the system itself lives until TearDown.
  ASSERT_EQ(system_->SetFileNotifications(nullptr), kAudioOk);
  std::filesystem::remove_all(folder);
}

TEST_F(SoundFileSource, AStreamsRequestsCarryTheRefillPriorityAndTheReadAfterALoopWrapMore) {
  // Longer than the file's read block and the stream's ring (two refills
  // of 2048 frames), so the wrap reads the start again from the file.
  Serve("packed/loop.wav", 20000, 2);
  AudioExtendedInfo info;
  // The asynchronous set is needed because only its requests carry a priority that the test can
  // record.
  GiveRecord(AsyncSet(), &info);
  info.decodeBufferSize = 2048;
  AudioSound* sound = nullptr;
  ASSERT_EQ(AudioSystemCreateSound(system_.get(), "packed/loop.wav", kModeCreateStream | kModeLoopNormal, &info,
                                   &sound),
            kAudioOk);
  AudioChannelHandle channel = 0;
  ASSERT_EQ(AudioSystemPlaySound(system_.get(), -1, sound, false, &channel), kAudioOk);
  // 20000 frames at 32 kHz play in 30,000 output frames: 40 blocks pass
  // the loop's end once.
  system_.MixBlocks(40);
  ASSERT_FALSE(served_.priorities.empty());
  // The opening of the stream and its first reads come before any wrap, so the first request must
  // be an ordinary refill.
  EXPECT_EQ(served_.priorities.front(), kAudioRequestPriorityRefill);
  const auto wraps = std::count(served_.priorities.begin(), served_.priorities.end(), kAudioRequestPriorityLoopWrap);
  const auto refills = std::count(served_.priorities.begin(), served_.priorities.end(), kAudioRequestPriorityRefill);
  // At least one and not an exact number, since reading the start again may take more than one
  // request.
  EXPECT_GE(wraps, 1);
  // The two counts together make up all the requests, so no third priority was used.
  EXPECT_EQ(static_cast<size_t>(wraps + refills), served_.priorities.size());
  // After the wrap, reads are ordinary refills again.
  EXPECT_EQ(served_.priorities.back(), kAudioRequestPriorityRefill);
  EXPECT_EQ(AudioSoundRelease(sound), kAudioOk);
}

}  // namespace
}  // namespace orrery::sound_file_source_tests
