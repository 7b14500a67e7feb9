/*
 * Checks the audio file classes through their public calls by comparing what they return with
 * generated bytes. Memory files cover the length window, block buffering, typed reads and
 * descrambling. User files run on callbacks over a UserSource, which can hold a read at a gate so
 * that a test can act while a stream thread is in the middle of a fill. The usual order is to
 * supply the source, then Init with the block size, Open, and optionally SetBufferSize, which
 * brings in the stream thread. SourceOpen finds its source through a global, so that must be set
 * before Open.
 */
#include "audio/engine/io/AudioFile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/io/FileStreamThread.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/plugin/PluginHelpers.h"

namespace orrery::audio_file_tests {
namespace {

// The i / 251 term keeps the pattern from repeating every 256 bytes: bytes 256 apart differ by 1
// or 2, and bytes one 2048 block apart by 8 or 9. Data taken from the wrong block therefore fails
// the comparison.
std::vector<uint8_t> Ramp(uint32_t size) {
  std::vector<uint8_t> data(size);
  for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return data;
}

// ---- the window: reads at and past the length limit ----
class LengthLimit : public ::testing::TestWithParam<uint32_t> {};

// The parameter is the block size, 0 meaning unbuffered, so the same results are required whether
// or not reads pass through a buffer.
TEST_P(LengthLimit, AReadPastTheLimitGivesWhatIsThereThenNothingThenFailureOnlyBeyond) {
  std::vector<uint8_t> data = Ramp(100);
  AudioFileKind1 file;
  file.SetMemory(data.data(), 100);
  file.Init(nullptr, 0, GetParam());
  // The limit of 60 narrows what can be read, but GetFileSize still reports the whole 100 bytes.
  ASSERT_EQ(file.Open(nullptr, 60, false, nullptr, 0), kAudioOk);
  EXPECT_EQ(file.GetFileSize(), 100u);
  uint8_t out[64] = {};
  int32_t got = -1;
  ASSERT_EQ(file.Read(out, 1, 50, &got), kAudioOk);
  EXPECT_EQ(got, 50);
  EXPECT_EQ(0, std::memcmp(out, data.data(), 50));
  // Only 60 - 50 = 10 bytes remain. They are delivered together with the end-of-file result, so a
  // caller has to use the count even when the result is not kAudioOk.
  EXPECT_EQ(file.Read(out, 1, 20, &got), kAudioEndOfFile);
  EXPECT_EQ(got, 10);
  EXPECT_EQ(0, std::memcmp(out, data.data() + 50, 10));
  EXPECT_EQ(file.Read(out, 1, 20, &got), kAudioEndOfFile);
  EXPECT_EQ(got, 0);
  // A window moved back leaves the position beyond its end.
  ASSERT_EQ(file.Close(), kAudioOk);
  ASSERT_EQ(file.Open(nullptr, 50, false, nullptr, 0), kAudioOk);
  // The window now covers file bytes 40 to 89. Seeking to its end gives file position 90, which
  // Tell reports relative to the window start: 90 - 40 = 50.
  ASSERT_EQ(file.SetStartOffset(40), kAudioOk);
  ASSERT_EQ(file.Seek(0, kAudioSeekFromEnd), kAudioOk);  // file position 90
  uint32_t told = 0;
  ASSERT_EQ(file.Tell(&told), kAudioOk);
  EXPECT_EQ(told, 50u);
  ASSERT_EQ(file.SetStartOffset(0), kAudioOk);
  // The window now ends at 50 while the position is still 90. Being beyond the end is a failure,
  // unlike standing exactly at it, which gives end of file with 0 bytes.
  EXPECT_EQ(file.Read(out, 1, 1, &got), kAudioFileFailed);
  EXPECT_EQ(got, 0);
  // The position is still out of range here, yet the bad arguments win: they are checked before
  // the position is.
  EXPECT_EQ(file.Read(nullptr, 1, 1, &got), kAudioInvalidArgument);
  EXPECT_EQ(file.Read(out, 1, -1, &got), kAudioInvalidArgument);
  EXPECT_EQ(file.Seek(0, 3), kAudioInvalidArgument);
  EXPECT_EQ(file.Tell(nullptr), kAudioInvalidArgument);
}

// Pieces of 333 bytes line up with neither block size, so reads keep straddling block borders.
// Fifteen pieces make 4995 bytes and the sixteenth brings the last 5.
TEST_P(LengthLimit, WholeFileReadsInOddPiecesMatchTheSourceAfterSeeks) {
  std::vector<uint8_t> data = Ramp(5000);
  AudioFileKind1 file;
  file.SetMemory(data.data(), 5000);
  file.Init(nullptr, 0, GetParam());
  ASSERT_EQ(file.Open(nullptr, 0, false, nullptr, 0), kAudioOk);
  std::vector<uint8_t> out;
  uint8_t piece[333];
  int32_t got = 0;
  AudioResult result = kAudioOk;
  while (result == kAudioOk) {
    result = file.Read(piece, 1, sizeof(piece), &got);
    // Appended before the loop looks at the result, because the last piece arrives with the
    // end-of-file result.
    out.insert(out.end(), piece, piece + got);
  }
  EXPECT_EQ(result, kAudioEndOfFile);
  EXPECT_EQ(out, data);
  // The order jumps back and forth between blocks. With 2048-byte blocks, 4000 lies in the second,
  // 17 in the first, 2048 is the first byte of the second and 4999 is the last byte of the file,
  // which still reads as kAudioOk.
  for (int32_t at : {4000, 17, 2048, 4999, 0}) {
    ASSERT_EQ(file.Seek(at, kAudioSeekFromStart), kAudioOk);
    uint8_t b = 0;
    ASSERT_EQ(file.ReadByte(&b), kAudioOk) << at;
    EXPECT_EQ(b, data[at]) << at;
  }
  ASSERT_EQ(file.Seek(-10, kAudioSeekFromEnd), kAudioOk);
  EXPECT_EQ(file.Read(piece, 1, 20, &got), kAudioEndOfFile);
  EXPECT_EQ(got, 10);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, LengthLimit, ::testing::Values(0u, 16u, 2048u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return info.param == 0 ? std::string("Unbuffered") : "Block" + std::to_string(info.param);
                         });

// ---- the direct path ----
std::vector<uint32_t>* gRawReads = nullptr;
// The notification is a plain function pointer, so the sizes go out through gRawReads, which must
// point to a live vector while a file with these notifications is reading.
void RecordRawRead(void*, const char*, uint32_t bytes) { gRawReads->push_back(bytes); }

TEST(AudioFileDirectReads, LargeRequestsAtAnyPositionAreOneRawReadStraightIntoTheCallersMemory) {
  std::vector<uint32_t> raw;
  gRawReads = &raw;
  AudioFileNotifications notices;
  notices.read = RecordRawRead;
  std::vector<uint8_t> data = Ramp(30000);
  AudioFileKind1 file;
  file.SetMemory(data.data(), 30000);
  file.Init(nullptr, 0, 1024);
  file.SetNotifications(&notices);
  ASSERT_EQ(file.Open(nullptr, 0, false, nullptr, 0), kAudioOk);
  // A header read fills the first block.
  uint8_t header[44];
  int32_t got = 0;
  ASSERT_EQ(file.Read(header, 1, 44, &got), kAudioOk);
  // Asking for 44 bytes costs one raw read of a whole 1024-byte block, which leaves bytes 44 to
  // 1023 buffered for the loop below.
  EXPECT_EQ(raw, (std::vector<uint32_t>{1024}));
  // Requests of whole blocks from an unaligned position, the first starting
  // inside the buffered block: one raw read each, nothing through the buffer.
  std::vector<uint8_t> out(4096);
  // Seven requests fit, at 44, 4140 and so on up to 24620. The first could take 980 bytes from the
  // buffer, but that would split it into a copy and a second read, so the single raw read of 4096
  // is expected there too.
  for (uint32_t at = 44; at + 4096 <= 30000; at += 4096) {
    raw.clear();
    ASSERT_EQ(file.Read(out.data(), 1, 4096, &got), kAudioOk);
    EXPECT_EQ(raw, (std::vector<uint32_t>{4096})) << at;
    EXPECT_EQ(0, std::memcmp(out.data(), data.data() + at, 4096)) << at;
  }
  // A request that lies wholly in buffered bytes is copied from them.
  ASSERT_EQ(file.Seek(100, kAudioSeekFromStart), kAudioOk);
  ASSERT_EQ(file.Read(out.data(), 1, 10, &got), kAudioOk);  // buffers the block at 0
  raw.clear();
  ASSERT_EQ(file.Seek(0, kAudioSeekFromStart), kAudioOk);
  ASSERT_EQ(file.Read(out.data(), 1, 1024, &got), kAudioOk);
  // The request is a whole block long, as the direct ones were, but its bytes are already
  // buffered. Size alone does not choose the direct path.
  EXPECT_TRUE(raw.empty());
  EXPECT_EQ(0, std::memcmp(out.data(), data.data(), 1024));
  gRawReads = nullptr;
}

// ---- typed reads ----
TEST(AudioFileTypedReads, BigEndianFilesSwapWordsAndLongsAndTheNarrowFormsExtend) {
  // Laid out in the order of the reads below: a word, a 32-bit value, two single bytes, two words
  // and two last bytes, 14 in all. A read that consumed the wrong width would shift everything
  // after it.
  const uint8_t data[] = {0x12, 0x34, 0x12, 0x34, 0x56, 0x78, 0xF0, 0xF0, 0xFF, 0x80, 0x01, 0x02, 0x03, 0x04};
  AudioFileKind1 file;
  file.SetMemory(data, sizeof(data));
  file.Init(nullptr, 0, 8);
  ASSERT_EQ(file.Open(nullptr, 0, false, nullptr, 0), kAudioOk);
  file.SetBigEndian(true);
  uint16_t w = 0;
  uint32_t u = 0;
  int32_t i = 0;
  ASSERT_EQ(file.ReadWord(&w), kAudioOk);
  EXPECT_EQ(w, 0x1234);
  ASSERT_EQ(file.ReadUint(&u), kAudioOk);
  EXPECT_EQ(u, 0x12345678u);
  ASSERT_EQ(file.ReadByteAsInt(&i), kAudioOk);
  // Sign extension: 0xF0 is 240, and 240 - 256 = -16. The unsigned form below keeps the same byte
  // value at 240.
  EXPECT_EQ(i, -16);
  ASSERT_EQ(file.ReadByteAsUint(&u), kAudioOk);
  EXPECT_EQ(u, 0xF0u);
  ASSERT_EQ(file.ReadWordAsInt(&i), kAudioOk);
  EXPECT_EQ(i, -128);  // 0xFF80
  // The byte order can change in mid-file and applies from the next read on, so the bytes 01 02
  // now give 0x0201.
  file.SetBigEndian(false);
  ASSERT_EQ(file.ReadWordAsUint(&u), kAudioOk);
  EXPECT_EQ(u, 0x0201u);
  ASSERT_EQ(file.ReadByteAsWord(&w), kAudioOk);
  EXPECT_EQ(w, 3);
  // The byte is still consumed without an out pointer: this takes the last one, 0x04, which is why
  // the next call meets the end.
  ASSERT_EQ(file.ReadByte(nullptr), kAudioOk);  // the out is optional
  EXPECT_EQ(file.ReadByte(nullptr), kAudioEndOfFile);
}

// Mirrors the bits of a byte, so 0x07 becomes 0xE0. Applying it twice gives the byte back, which
// lets the test use it as its own inverse.
uint8_t Reverse(uint8_t b) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r |= static_cast<uint8_t>(((b >> i) & 1) << (7 - i));
  return r;
}

class Descrambling : public ::testing::TestWithParam<bool> {};

TEST_P(Descrambling, EveryByteReadIsDescrambledWithTheKeyAtItsPosition) {
  const bool xorFirst = GetParam();
  // Three key bytes do not divide the 64-byte block, so the second block starts at key index 64 %
  // 3 = 1. A reader that restarted the key at each block would fail.
  const uint8_t key[] = {0x5A, 0x13, 0xC7};
  std::vector<uint8_t> plain = Ramp(1000);
  std::vector<uint8_t> stored(plain.size());
  // The inverse of each order: scramble so that the reader's order undoes it.
  for (size_t i = 0; i < plain.size(); ++i) {
    uint8_t k = key[i % 3];
    // For byte 1, plain 0x07 and key 0x13: with XOR first the stored byte is 0xE0 ^ 0x13 = 0xF3,
    // and the reader undoes the XOR, then the mirroring. In the other order it is the mirror of
    // 0x14, 0x28, and the reader mirrors first.
    stored[i] = xorFirst ? static_cast<uint8_t>(Reverse(plain[i]) ^ k) : Reverse(static_cast<uint8_t>(plain[i] ^ k));
  }
  AudioFileKind1 file;
  file.SetMemory(stored.data(), static_cast<uint32_t>(stored.size()));
  file.Init(nullptr, 0, 64);
  ASSERT_EQ(file.Open(nullptr, 0, false, key, 3), kAudioOk);
  // Set before the first read, so that no byte is descrambled in the wrong order.
  file.SetXorFirst(xorFirst);
  std::vector<uint8_t> out(1000);
  int32_t got = 0;
  ASSERT_EQ(file.Read(out.data(), 1, 1000, &got), kAudioOk);
  EXPECT_EQ(out, plain);
  // The jump lands inside a key cycle, 500 % 3 = 2, so the key index has to follow the file
  // position and not the number of bytes read so far.
  ASSERT_EQ(file.Seek(500, kAudioSeekFromStart), kAudioOk);
  uint8_t b = 0;
  ASSERT_EQ(file.ReadByte(&b), kAudioOk);
  EXPECT_EQ(b, plain[500]);
}

INSTANTIATE_TEST_SUITE_P(Orders, Descrambling, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "XorThenReverse" : "ReverseThenXor");
                         });

// ---- callback files ----
struct UserSource {
  std::vector<uint8_t> data;
  // Not atomic: the file must not let two source calls overlap. It stays at or below the data
  // size, which SourceRead relies on.
  uint32_t cursor = 0;
  bool seekable = true;
  bool giveSize = true;
  std::atomic<int> reads{0};
  std::atomic<int> readsOffThread{0};
  // The thread of the test, set in SetUp. Reads on it skip the gate and are not counted as
  // off-thread.
  std::thread::id owner;
  // A gate that reads on other threads wait at while it is closed.
  std::atomic<bool> gateClosed{false};
  // True from just before the gate until the bytes are copied. While the gate is closed it tells
  // the test that a fill is being held.
  std::atomic<bool> inGatedRead{false};
  std::atomic<bool> readRunning{false};
  // Set by SourceClose if a read is running at that moment, and never cleared, so a test can look
  // at it after the threads have finished.
  std::atomic<bool> closedDuringRead{false};
  std::atomic<int> closes{0};
};
// Lets SourceOpen find the source, as its name argument does not carry one. The other callbacks
// get it as their handle.
UserSource* gSource = nullptr;

AudioResult SourceOpen(const char*, int32_t, uint32_t* size, void** handle, void** userData) {
  *size = gSource->giveSize ? static_cast<uint32_t>(gSource->data.size()) : 0;
  *handle = gSource;
  *userData = gSource;
  // Reopening starts again at the first byte, which the test that opens the stream twice depends
  // on.
  gSource->cursor = 0;
  return kAudioOk;
}
AudioResult SourceClose(void* handle, void*) {
  auto* s = static_cast<UserSource*>(handle);
  if (s->readRunning.load()) s->closedDuringRead = true;
  s->closes++;
  return kAudioOk;
}
AudioResult SourceRead(void* handle, void* buffer, uint32_t bytes, uint32_t* got, void*) {
  auto* s = static_cast<UserSource*>(handle);
  s->readRunning = true;
  s->reads++;
  // Only a stream thread or a test's helper thread waits here, so the test thread can go on
  // reading while the gate is closed.
  if (std::this_thread::get_id() != s->owner) {
    s->readsOffThread++;
    s->inGatedRead = true;
    while (s->gateClosed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The unsigned subtraction is valid because the cursor never passes the data size: SourceSeek
  // clamps it and n never exceeds what is left.
  uint32_t n = std::min<uint32_t>(bytes, static_cast<uint32_t>(s->data.size()) - s->cursor);
  std::memcpy(buffer, s->data.data() + s->cursor, n);
  s->cursor += n;
  *got = n;
  s->inGatedRead = false;
  s->readRunning = false;
  // A short read carries end of file along with its bytes, while one that ends exactly at the last
  // byte is still kAudioOk. The next read then returns 0 bytes.
  return n < bytes ? kAudioEndOfFile : kAudioOk;
}
AudioResult SourceSeek(void* handle, uint32_t position, void*) {
  auto* s = static_cast<UserSource*>(handle);
  if (!s->seekable) return kAudioCannotSeek;
  s->cursor = std::min<uint32_t>(position, static_cast<uint32_t>(s->data.size()));
  return kAudioOk;
}

// Gives each test a 20000-byte source behind the four callbacks and leaves Init and Open to the
// test, since block size, name and length limit differ.
class CallbackFile : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.data = Ramp(20000);
    source_.owner = std::this_thread::get_id();
    gSource = &source_;
    ASSERT_EQ(file_.SetUserCallbacks(SourceOpen, SourceClose, SourceRead, SourceSeek, nullptr, nullptr), kAudioOk);
  }
  void TearDown() override {
    // Opened before Close, which waits for a fill in flight. If a test stopped early with the gate
    // closed, Close would otherwise never return.
    source_.gateClosed = false;
    file_.Close();
    gSource = nullptr;
  }
  // Reads from the current position to the end. With pieces of 700 that is 28 full ones and then
  // 400 bytes with end of file; with 1000 it is 20 full ones and then an empty read.
  std::vector<uint8_t> ReadAll(uint32_t piece) {
    std::vector<uint8_t> out;
    std::vector<uint8_t> buffer(piece);
    int32_t got = 0;
    AudioResult result = kAudioOk;
    while (result == kAudioOk) {
      result = file_.Read(buffer.data(), 1, static_cast<int32_t>(piece), &got);
      out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    EXPECT_EQ(result, kAudioEndOfFile);
    return out;
  }

  // Members are destroyed in reverse order: first the file, then the threads it may be attached
  // to, and the source they read from last.
  UserSource source_;
  FileStreamThreads threads_;
  AudioUserFile file_;
};

TEST_F(CallbackFile, AStreamOfUnknownLengthLearnsItAtTheFirstEndOfFile) {
  for (uint32_t block : {0u, 512u}) {
    file_.Init(&threads_, 0, block);
    ASSERT_EQ(file_.Open("stream", -1, false, nullptr, 0), kAudioOk);
    // SourceOpen reports 20000 bytes, but the limit of -1 stays until a read actually meets the
    // end.
    EXPECT_EQ(file_.GetLengthLimit(), -1);
    EXPECT_EQ(ReadAll(700), source_.data) << block;
    EXPECT_EQ(file_.GetLengthLimit(), 20000) << block;
    EXPECT_EQ(file_.GetFileSize(), 20000u) << block;
    uint8_t b = 0;
    EXPECT_EQ(file_.ReadByte(&b), kAudioEndOfFile);
    // Closed so that the next round can set another block size and open the stream afresh.
    ASSERT_EQ(file_.Close(), kAudioOk);
  }
}

// The first 100 bytes are read with the single buffer and the rest after the switch, so the
// comparison also shows that SetBufferSize keeps the position.
TEST_F(CallbackFile, DoubleBufferingHandsTheOtherHalfToTheSharedThread) {
  file_.Init(&threads_, 0, 2048);
  ASSERT_EQ(file_.Open("sound.raw", 0, false, nullptr, 0), kAudioOk);
  uint8_t head[100];
  int32_t got = 0;
  ASSERT_EQ(file_.Read(head, 1, 100, &got), kAudioOk);
  ASSERT_EQ(file_.SetBufferSize(3000, nullptr), kAudioOk);
  EXPECT_EQ(file_.GetBlockSize(), 2048u);  // the largest multiple of the block not above the size
  EXPECT_EQ(file_.GetBufferSize(), 4096u);
  ASSERT_NE(file_.GetStreamThread(), nullptr);
  EXPECT_EQ(file_.GetStreamThread()->GetKind(), kFileStreamThreadShared);
  EXPECT_EQ(file_.GetStreamThread(), threads_.GetShared());
  std::vector<uint8_t> rest = ReadAll(300);
  std::vector<uint8_t> all(head, head + 100);
  all.insert(all.end(), rest.begin(), rest.end());
  EXPECT_EQ(all, source_.data);
  EXPECT_GT(source_.readsOffThread.load(), 0);
  // A second file shares the thread.
  AudioFileKind1 other;
  other.SetMemory(source_.data.data(), 20000);
  other.Init(&threads_, 0, 1024);
  ASSERT_EQ(other.Open("other", 0, false, nullptr, 0), kAudioOk);
  ASSERT_EQ(other.SetBufferSize(4096, nullptr), kAudioOk);
  EXPECT_EQ(other.GetStreamThread(), threads_.GetShared());
  EXPECT_EQ(threads_.GetThreadCount(), 1);
  // Two files on one thread. Closing one only takes it off the thread, which stays for the other.
  EXPECT_EQ(threads_.GetShared()->GetFileCount(), 2);
  ASSERT_EQ(other.Close(), kAudioOk);
  EXPECT_EQ(threads_.GetShared()->GetFileCount(), 1);
}

TEST_F(CallbackFile, ANetworkStreamGetsAThreadOfItsOwnThatGoesWithIt) {
  file_.Init(&threads_, 0, 2048);
  // The upper-case scheme still counts as a network name. Nothing is contacted, as the callbacks
  // supply the data.
  ASSERT_EQ(file_.Open("HTTP://radio.invalid/stream", 0, false, nullptr, 0), kAudioOk);
  ASSERT_EQ(file_.SetBufferSize(4096, nullptr), kAudioOk);
  ASSERT_NE(file_.GetStreamThread(), nullptr);
  EXPECT_EQ(file_.GetStreamThread()->GetKind(), kFileStreamThreadOwn);
  EXPECT_EQ(threads_.GetThreadCount(), 1);
  EXPECT_EQ(ReadAll(1000), source_.data);
  ASSERT_EQ(file_.Close(), kAudioOk);
  EXPECT_EQ(threads_.GetThreadCount(), 0);
}

// Reads in the last buffered block until a fill is handed to the thread.
void ReadUntilAFillIsInFlight(AudioFile& file, UserSource& source) {
  uint8_t piece[256];
  int32_t got = 0;
  // At most 64 * 256 = 16384 of the 20000 bytes are read, so the end of file cannot get in the way
  // of the kAudioOk check.
  for (int i = 0; i < 64 && !source.inGatedRead.load(); ++i) {
    ASSERT_EQ(file.Read(piece, 1, sizeof(piece), &got), kAudioOk);
    // Gives the stream thread time to reach the gate while a fill is pending. Reading on without
    // this pause could need the very half that the gate holds back, and the test thread would wait
    // for good.
    for (int k = 0; k < 200 && file.GetPendingFills() > 0 && !source.inGatedRead.load(); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(source.inGatedRead.load());
}

TEST_F(CallbackFile, CloseWaitsUntilTheFillInFlightHasFinished) {
  file_.Init(&threads_, 0, 2048);
  ASSERT_EQ(file_.Open("sound.raw", 0, false, nullptr, 0), kAudioOk);
  ASSERT_EQ(file_.SetBufferSize(2048, nullptr), kAudioOk);
  source_.gateClosed = true;
  ReadUntilAFillIsInFlight(file_, source_);
  bool busy = false;
  ASSERT_EQ(file_.GetBusyState(&busy, nullptr), kAudioOk);
  EXPECT_TRUE(busy);
  std::atomic<bool> closed{false};
  // Close blocks until the gate opens and this thread has to open it, so the call needs a thread
  // of its own.
  std::thread closer([&] {
    file_.Close();
    closed = true;
  });
  // The pause gives a Close that did not wait time to show itself. A correct one cannot finish
  // before the gate opens, however long the pause is.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(closed.load());
  source_.gateClosed = false;
  closer.join();
  EXPECT_TRUE(closed.load());
  EXPECT_FALSE(source_.closedDuringRead.load());
  // Checked before TearDown, which calls Close once more.
  EXPECT_EQ(source_.closes.load(), 1);
}

TEST_F(CallbackFile, ACancelledReadStopsWaitingForTheFill) {
  file_.Init(&threads_, 0, 2048);
  ASSERT_EQ(file_.Open("sound.raw", 0, false, nullptr, 0), kAudioOk);
  ASSERT_EQ(file_.SetBufferSize(2048, nullptr), kAudioOk);
  source_.gateClosed = true;
  ReadUntilAFillIsInFlight(file_, source_);
  std::atomic<int> result{-1};
  std::thread reader([&] {
    // More than the two 2048-byte halves hold together, so buffered bytes cannot satisfy the read
    // and it has to wait.
    std::vector<uint8_t> big(8192);
    int32_t got = 0;
    result = file_.Read(big.data(), 1, 8192, &got);
  });
  while (!(file_.GetFlags() & kAudioFileStarving)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  bool starving = false;
  ASSERT_EQ(file_.GetStarving(&starving), kAudioOk);
  EXPECT_TRUE(starving);
  // The gate is still closed, so only the cancel can end the wait.
  ASSERT_EQ(file_.Cancel(), kAudioOk);
  reader.join();  // never returns if the wait ignored the cancel
  EXPECT_EQ(result.load(), kAudioNotReady);
  source_.gateClosed = false;
}

TEST_F(CallbackFile, ANonSeekableFileSeeksOnlyNearItsBufferedBlock) {
  source_.seekable = false;
  file_.Init(&threads_, 0, 64);
  ASSERT_EQ(file_.Open("pipe", 0, false, nullptr, 0), kAudioOk);
  EXPECT_FALSE(file_.IsSeekable());
  EXPECT_EQ(file_.Seek(64, kAudioSeekFromStart), kAudioCannotSeek);  // nothing buffered yet
  uint8_t piece[16];
  int32_t got = 0;
  // Buffers bytes 0 to 63, though only 10 are asked for. The seeks below are judged against that
  // block.
  ASSERT_EQ(file_.Read(piece, 1, 10, &got), kAudioOk);
  ASSERT_EQ(file_.Seek(3, kAudioSeekFromStart), kAudioOk);  // inside the buffered block
  ASSERT_EQ(file_.Read(piece, 1, 4, &got), kAudioOk);
  EXPECT_EQ(0, std::memcmp(piece, source_.data.data() + 3, 4));
  // The block ends at 64, and reading forward reaches at most one more block, up to 127. So 128 is
  // refused and 100 is accepted, and the refusal leaves the file usable.
  EXPECT_EQ(file_.Seek(128, kAudioSeekFromStart), kAudioCannotSeek);
  ASSERT_EQ(file_.Seek(100, kAudioSeekFromStart), kAudioOk);  // within one block past it: read forward
  ASSERT_EQ(file_.Read(piece, 1, 4, &got), kAudioOk);
  EXPECT_EQ(0, std::memcmp(piece, source_.data.data() + 100, 4));
  EXPECT_EQ(file_.Seek(10, kAudioSeekFromStart), kAudioCannotSeek);  // that block is gone
}

// The callbacks are taken as a set or not at all. Without them Open answers kAudioNotSupported and
// must not reach SourceOpen, which would dereference a null gSource here.
TEST(AudioUserFileCallbacks, ANullSeekLeavesNoCallbacksButKeepsTheTwoValues) {
  AudioUserFile file;
  int a = 0, b = 0;
  ASSERT_EQ(file.SetUserCallbacks(SourceOpen, SourceClose, SourceRead, nullptr, &a, &b), kAudioOk);
  EXPECT_FALSE(file.HasCallbacks());
  EXPECT_EQ(file.GetValue1(), &a);
  EXPECT_EQ(file.GetValue2(), &b);
  file.Init(nullptr, 0, 0);
  EXPECT_EQ(file.Open("x", 0, false, nullptr, 0), kAudioNotSupported);
  ASSERT_EQ(file.SetUserCallbacks(SourceOpen, SourceClose, SourceRead, SourceSeek, nullptr, nullptr), kAudioOk);
  EXPECT_TRUE(file.HasCallbacks());
  EXPECT_EQ(file.GetValue1(), nullptr);
}

// ---- the other kinds ----
TEST(AudioFileKinds, TheEmptyFileCountsWithoutCopyingAndTheKindsAreNumbered) {
  AudioFileKind5 empty;
  empty.SetSize(1000);
  empty.Init(nullptr, 0, 0);
  ASSERT_EQ(empty.Open(nullptr, 0, false, nullptr, 0), kAudioOk);
  // The filler byte must survive the read, since the file reports a count but writes nothing to
  // the buffer.
  std::vector<uint8_t> out(600, 0xAB);
  int32_t got = 0;
  ASSERT_EQ(empty.Read(out.data(), 1, 600, &got), kAudioOk);
  EXPECT_EQ(got, 600);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(empty.Read(out.data(), 1, 600, &got), kAudioEndOfFile);
  EXPECT_EQ(got, 400);
  EXPECT_EQ(empty.GetKind(), kAudioFileKindEmpty);
  AudioFileKind1 memory;
  EXPECT_EQ(memory.GetKind(), kAudioFileKindMemory);
  AudioUserFile user;
  EXPECT_EQ(user.GetKind(), kAudioFileKindUser);
  EXPECT_EQ(memory.GetFlags(), kAudioFileSeekable | kAudioFileKeepName);
}

TEST(AudioFileKinds, ADiskFileReadsThroughThePlatformLayerAndRefusesEmptyAndMissingNames) {
  // The process id keeps test processes running at the same time out of one another's folder.
  auto dir = std::filesystem::path(::testing::TempDir()) / ("audio_file_disk_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::vector<uint8_t> data = Ramp(9000);
  {
    // The stream lives in its own scope, so it is flushed and closed before the file is opened for
    // reading.
    std::ofstream out(dir / "ramp.bin", std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  }
  FileStreamThreads threads;
  AudioDiskFile file;
  file.Init(&threads, 0, 2048);
  EXPECT_EQ(file.Open("", 0, false, nullptr, 0), kAudioFileNotFound);
  EXPECT_EQ(file.Open((dir / "missing.bin").c_str(), 0, false, nullptr, 0), kAudioFileNotFound);
  std::u16string wide;
  // One byte becomes one char16_t, which matches the real name as long as the path is ASCII.
  for (char c : (dir / "ramp.bin").string()) wide.push_back(static_cast<char16_t>(c));
  ASSERT_EQ(file.Open(wide.c_str(), 0, true, nullptr, 0), kAudioOk);
  EXPECT_EQ(std::string(file.GetName()), (dir / "ramp.bin").string());
  EXPECT_EQ(file.GetFileSize(), 9000u);
  ASSERT_EQ(file.SetBufferSize(4096, nullptr), kAudioOk);
  std::vector<uint8_t> out(9000);
  int32_t got = 0;
  ASSERT_EQ(file.Read(out.data(), 1, 9000, &got), kAudioOk);
  EXPECT_EQ(out, data);
  MemoryUsageTracker tracker;
  ASSERT_EQ(file.CountMemoryOnce(&tracker), kAudioOk);
  ASSERT_EQ(file.CountMemoryOnce(&tracker), kAudioOk);
  // The 8192 are two halves of 4096. Counting a second time with the same tracker adds nothing, so
  // the sum holds the file once.
  EXPECT_EQ(tracker.Sum(kMemoryTypeFiles, 0), static_cast<int64_t>(8192 + sizeof(AudioDiskFile)));
  ASSERT_EQ(file.Close(), kAudioOk);
  std::filesystem::remove_all(dir);
}

// ---- plug-in helpers ----
TEST(AudioPluginHelpers, TheHandleCheckAndTheDefaultCallbacksAnswerTheirFixedResults) {
  int object = 0;
  void* out = nullptr;
  EXPECT_EQ(AudioHandleCheck(nullptr, nullptr), kAudioInvalidArgument);
  EXPECT_EQ(AudioHandleCheck(&object, nullptr), kAudioInvalidArgument);
  // The out pointer is checked first: both null gives kAudioInvalidArgument, and only with a valid
  // out does a null object give kAudioInvalidHandle.
  EXPECT_EQ(AudioHandleCheck(nullptr, &out), kAudioInvalidHandle);
  EXPECT_EQ(AudioHandleCheck(&object, &out), kAudioOk);
  EXPECT_EQ(out, &object);
  EXPECT_EQ(AudioPluginDefaults::Exhausted(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 33);
  EXPECT_EQ(AudioPluginDefaults::FixedAnswer(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(AudioPluginDefaults::FixedAnswerShort(nullptr, nullptr, nullptr, nullptr), 2);
  EXPECT_EQ(AudioPluginDefaults::NoTag(nullptr), 76);
  EXPECT_EQ(AudioPluginDefaults::Accept(nullptr), 0);
  AudioFileKind1 file;
  EXPECT_EQ(file.GetStarving(nullptr), kAudioInvalidArgument);
  // Both outs of GetBusyState are optional, whereas GetStarving requires its one.
  EXPECT_EQ(file.GetBusyState(nullptr, nullptr), kAudioOk);
}

}  // namespace
}  // namespace orrery::audio_file_tests

namespace orrery::audio_file_tests {
namespace {

// Two acquires of the same block count two references. The first release leaves the memory in
// place and the second, reaching 0, drops it.
TEST(AudioSharedBlockUntagged, ReleasesLikeATaggedRelease) {
  AudioSharedBlock block;
  ASSERT_NE(block.Acquire(64, __FILE__, __LINE__), nullptr);
  ASSERT_NE(block.Acquire(64, __FILE__, __LINE__), nullptr);
  block.ReleaseUntagged();
  EXPECT_EQ(block.GetReferenceCount(), 1);
  block.ReleaseUntagged();
  EXPECT_EQ(block.GetReferenceCount(), 0);
  EXPECT_EQ(block.GetBlock(), nullptr);
}

}  // namespace
}  // namespace orrery::audio_file_tests
