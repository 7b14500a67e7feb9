// What a system lends its files: the file lock around disk reads made off
// the system's own thread, the notifications, the fallback callback set, and
// the asynchronous read and cancel callbacks of callback files.
#include "audio/engine/io/AudioFileServices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../system/RecordingOutput.h"
#include "audio/engine/io/AudioFile.h"
#include "audio/engine/io/AudioFileAccess.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::audio_file_services_tests {
namespace {

std::vector<uint8_t> Ramp(uint32_t size) {
  std::vector<uint8_t> data(size);
  for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 13 + i / 241);
  return data;
}

// This process's folder under the temporary folder, removed with what the
// tests wrote when the program ends.
struct ProcessFolder {
  // The process id keeps test programs running at the same time from deleting each other's files.
  std::filesystem::path path =
      std::filesystem::path(::testing::TempDir()) / ("audio_file_services_" + std::to_string(getpid()));
  ~ProcessFolder() {
    // The overload taking an error code reports failure without throwing; an exception leaving a
    // destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

std::filesystem::path TestFolder() {
  // Built on the first call and destroyed at program exit, so the folders of all tests last until
  // then.
  static ProcessFolder folder;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  // Parameterised tests have slashes in their names, as in "Readers/FileLockReads", which would
  // otherwise become extra folder levels.
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  auto dir = folder.path / name;
  std::filesystem::create_directories(dir);
  return dir;
}

std::string WriteFile(const std::filesystem::path& dir, const std::vector<uint8_t>& data) {
  auto path = dir / "ramp.bin";
  // The stream is flushed and closed by its destructor on return, so the caller finds the whole
  // file on disk.
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return path.string();
}

// ---- the file lock ----
// File functions that record, for every read, whether the file lock was held
// by the reading thread (asked from a fresh thread, which sees the reader's
// hold as another thread's).
struct LockWatch {
  // Points at the fixture's own lock; the watch doesn't own it.
  AudioLock* lock = nullptr;
  std::thread::id testThread;
  // Guards the two lists, since reads arrive from the streaming thread as well as from the reader.
  std::mutex mutex;
  // Grows in step with offTestThread: entry i of both describes the same read.
  std::vector<bool> heldAtRead;
  std::vector<bool> offTestThread;
};
// The file functions get no context argument, so they find the watch here.
LockWatch* gWatch = nullptr;

AudioFileHandle WatchOpen(const char* path, AudioFileFailure* failure) {
  std::FILE* file = std::fopen(path, "rb");
  *failure = file == nullptr ? kAudioFileFailureNotFound : kAudioFileFailureNone;
  return file;
}
// Measures by seeking to the end, then goes back to the start so that the first read begins at
// byte 0.
bool WatchSize(AudioFileHandle file, uint64_t* bytes) {
  auto* stream = static_cast<std::FILE*>(file);
  if (std::fseek(stream, 0, SEEK_END) != 0) return false;
  *bytes = static_cast<uint64_t>(std::ftell(stream));
  return std::fseek(stream, 0, SEEK_SET) == 0;
}
int64_t WatchRead(AudioFileHandle file, void* buffer, uint32_t length) {
  bool held = false;
  // The probe is joined before the read goes on, so the reader can't let go of the lock between
  // the question and its answer.
  std::thread probe([&] { held = gWatch->lock->IsHeldByAnotherThread(); });
  probe.join();
  {
    std::lock_guard<std::mutex> guard(gWatch->mutex);
    gWatch->heldAtRead.push_back(held);
    gWatch->offTestThread.push_back(std::this_thread::get_id() != gWatch->testThread);
  }
  return static_cast<int64_t>(std::fread(buffer, 1, length, static_cast<std::FILE*>(file)));
}
bool WatchSeek(AudioFileHandle file, uint32_t position) {
  return std::fseek(static_cast<std::FILE*>(file), static_cast<long>(position), SEEK_SET) == 0;
}
bool WatchClose(AudioFileHandle file) { return std::fclose(static_cast<std::FILE*>(file)) == 0; }

// Routes disk access through the Watch functions for one test and writes a 40000-byte file to
// read. Files are locals of the test bodies, so they are gone before TearDown takes the functions
// away.
class FileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    watch_.lock = &services_.fileLock;
    watch_.testThread = std::this_thread::get_id();
    // Set before the functions are installed, because WatchRead uses it without a null check.
    gWatch = &watch_;
    // The table is kept by address.
    static AudioFileFunctions functions;
    functions.open = WatchOpen;
    functions.size = WatchSize;
    functions.read = WatchRead;
    functions.seek = WatchSeek;
    functions.close = WatchClose;
    SetAudioFileFunctions(&functions);
    data_ = Ramp(40000);
    path_ = WriteFile(TestFolder(), data_);
  }
  void TearDown() override {
    // The reverse of SetUp: the functions go first, so no read can reach WatchRead once gWatch is
    // null.
    SetAudioFileFunctions(nullptr);
    gWatch = nullptr;
  }
  // Gives the id in the form ownerThread holds, which is not a std::thread::id; 0 there means no
  // owner is known.
  uint32_t Me() const {
    uint32_t id = 0;
    CurrentThreadId(&id);
    return id;
  }
  // Copies under the mutex, so that callers can walk the list without holding it.
  std::vector<bool> Held() {
    std::lock_guard<std::mutex> guard(watch_.mutex);
    return watch_.heldAtRead;
  }
  std::vector<bool> OffTestThread() {
    std::lock_guard<std::mutex> guard(watch_.mutex);
    return watch_.offTestThread;
  }
  // Reads the whole file in pieces on the calling thread.
  std::vector<uint8_t> ReadAll(AudioFile& file, uint32_t piece) {
    std::vector<uint8_t> out, buffer(piece);
    int32_t got = 0;
    AudioResult result = kAudioOk;
    while (result == kAudioOk) {
      result = file.Read(buffer.data(), 1, static_cast<int32_t>(piece), &got);
      // Appends before the result is looked at, because the last read brings bytes along with the
      // end of file: 40000 bytes in pieces of 3000 are 13 full pieces and then 1000 more.
      out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    EXPECT_EQ(result, kAudioEndOfFile);
    return out;
  }

  AudioFileServices services_;
  LockWatch watch_;
  std::vector<uint8_t> data_;
  std::string path_;
};

struct LockCase {
  const char* name;
  bool ownerReads;  // the reading thread is the system's own
  // When false, ownerThread stays 0 and even the test's own thread counts as a stranger.
  bool ownerKnown;
  // With 0 the file reads without a block buffer.
  uint32_t blockSize;
  bool expectHeld;
};

class FileLockReads : public FileLockTest, public ::testing::WithParamInterface<LockCase> {};

TEST_P(FileLockReads, DiskReadsTakeTheLockOnlyOffTheSystemsOwnThread) {
  const LockCase& c = GetParam();
  std::vector<uint8_t> out;
  std::thread::id readerId;
  // The file is opened, read and destroyed inside the lambda, so all its work falls on the thread
  // that runs it. A failed ASSERT leaves only the lambda; out then stays empty and the comparison
  // with data_ fails as well.
  auto read = [&] {
    AudioDiskFile file;
    file.Init(&services_, 0, c.blockSize);
    ASSERT_EQ(file.Open(path_.c_str(), 0, false, nullptr, 0), kAudioOk);
    out = ReadAll(file, 3000);
  };
  if (c.ownerReads) {
    services_.ownerThread = c.ownerKnown ? Me() : 0;
    read();
  } else {
    // Me() is asked here, on the test's thread, so the owner differs from the reader started next.
    services_.ownerThread = c.ownerKnown ? Me() : 0;
    std::thread reader(read);
    reader.join();
  }
  EXPECT_EQ(out, data_);
  std::vector<bool> held = Held();
  // Without a recorded read the loop below would pass having checked nothing.
  ASSERT_FALSE(held.empty());
  for (size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i], c.expectHeld) << "read " << i;
}

// The last case reads on the test's thread with ownerThread 0. That matches no thread, so the lock
// is expected although nobody else is reading.
INSTANTIATE_TEST_SUITE_P(
    Readers, FileLockReads,
    ::testing::Values(LockCase{"OwnThreadBuffered", true, true, 2048, false},
                    LockCase{"OwnThreadUnbuffered", true, true, 0, false},
                    LockCase{"OtherThreadBuffered", false, true, 2048, true},
                    LockCase{"OtherThreadUnbuffered", false, true, 0, true},
                    LockCase{"NoOwnerYet", true, false, 2048, true}),
    [](const ::testing::TestParamInfo<LockCase>& info) { return std::string(info.param.name); });

TEST_F(FileLockTest, TheStreamingThreadsFillsReadUnderTheLock) {
  services_.ownerThread = Me();
  AudioDiskFile file;
  file.Init(&services_, 0, 2048);
  ASSERT_EQ(file.Open(path_.c_str(), 0, false, nullptr, 0), kAudioOk);
  // Buffering set after the open brings in the streaming thread, whose fills are the reads
  // expected off the test's thread.
  ASSERT_EQ(file.SetBufferSize(2048, nullptr), kAudioOk);
  EXPECT_EQ(ReadAll(file, 700), data_);
  // Closed before the lists are copied, so that no fill is still adding to them.
  ASSERT_EQ(file.Close(), kAudioOk);
  // The reader's own reads go without the lock, the thread's under it.
  std::vector<bool> held = Held();
  std::vector<bool> off = OffTestThread();
  size_t threadReads = 0;
  for (size_t i = 0; i < held.size(); ++i) {
    EXPECT_EQ(held[i], off[i]) << "read " << i;
    threadReads += off[i] ? 1 : 0;
  }
  // Shows that the streaming thread took part; otherwise the loop would have compared only the
  // reader's own reads.
  EXPECT_GT(threadReads, 0u);
}

TEST_F(FileLockTest, AReaderHoldingTheLockNeverWaitsForAFillBlockedOnIt) {
  // The stream channels hold the file lock around their codec reads; a fill
  // handed to the streaming thread must not keep such a reader waiting.
  services_.ownerThread = Me();
  AudioDiskFile file;
  file.Init(&services_, 0, 2048);
  ASSERT_EQ(file.Open(path_.c_str(), 0, false, nullptr, 0), kAudioOk);
  ASSERT_EQ(file.SetBufferSize(2048, nullptr), kAudioOk);
  {
    AudioLockScope hold(&services_.fileLock);
    // The whole file has to arrive while this thread keeps the lock, so the reader must do the
    // blocked fills itself; waiting for the streaming thread here would never end.
    EXPECT_EQ(ReadAll(file, 500), data_);
  }
  // The check below covers every read from Open to Close, including those made outside the hold.
  ASSERT_EQ(file.Close(), kAudioOk);
  // No read of the streaming thread got through while the lock was held.
  for (bool off : OffTestThread()) EXPECT_FALSE(off);
}

TEST(AudioSystemFiles, TheSystemsThreadIsTheOneThatInitialisedIt) {
  ResetRecordingScript();
  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystem::Create(&system), kAudioOk);
  ASSERT_EQ(SelectRecordingOutput(system), kAudioOk);
  // Before Init there is no owner, the state that the NoOwnerYet case above sets by hand.
  EXPECT_EQ(system->GetFileServices()->ownerThread.load(), 0u);
  ASSERT_EQ(system->Init(8, kAudioInitNoSoftwareMixing | kAudioInitStreamsInUpdate, nullptr), kAudioOk);
  uint32_t me = 0;
  CurrentThreadId(&me);
  EXPECT_EQ(system->GetFileServices()->ownerThread.load(), me);
  // Both accessors must lead to the same lock, or a holder through one wouldn't keep out a reader
  // through the other.
  EXPECT_EQ(system->GetFileLock(), &system->GetFileServices()->fileLock);
  EXPECT_EQ(system->Release(), kAudioOk);
}

// ---- notifications ----
struct NoticeLog {
  // Guards both the events and the byte count, as a notification runs on whichever thread does the
  // file work.
  std::mutex mutex;
  std::vector<std::string> events;
  // A running sum rather than events, so the event lists don't depend on how many reads a file
  // makes.
  uint32_t bytesRead = 0;
};
void Add(void* context, const std::string& event) {
  auto* log = static_cast<NoticeLog*>(context);
  std::lock_guard<std::mutex> guard(log->mutex);
  log->events.push_back(event);
}
void NoticeOpened(void* c, const char* name, uint32_t size) { Add(c, std::string("open ") + name + " " + std::to_string(size)); }
void NoticeClosed(void* c, const char* name) { Add(c, std::string("close ") + name); }
void NoticeRead(void* c, const char*, uint32_t bytes) {
  auto* log = static_cast<NoticeLog*>(c);
  std::lock_guard<std::mutex> guard(log->mutex);
  log->bytesRead += bytes;
}
void NoticeSeeked(void* c, const char*, uint32_t position) { Add(c, "seek " + std::to_string(position)); }

// The set carries only a pointer to the log, so the log must outlive every file that reports to
// it.
AudioFileNotifications NoticesFor(NoticeLog* log) {
  AudioFileNotifications n;
  n.context = log;
  n.opened = NoticeOpened;
  n.closed = NoticeClosed;
  n.read = NoticeRead;
  n.seeked = NoticeSeeked;
  return n;
}

TEST(AudioFileNotices, TheSystemsNotificationsHearEveryFileItOpensUnlessTheFileHasItsOwn) {
  ResetRecordingScript();
  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystem::Create(&system), kAudioOk);
  NoticeLog systemLog, fileLog;
  AudioFileNotifications systemNotices = NoticesFor(&systemLog);
  ASSERT_EQ(system->SetFileNotifications(&systemNotices), kAudioOk);
  std::vector<uint8_t> data = Ramp(5000);
  {
    // The inner scope destroys the file before the system is released, as the file uses the
    // system's services.
    AudioFileKind1 file;
    file.SetMemory(data.data(), 5000);
    file.Init(system->GetFileServices(), 0, 1024);
    ASSERT_EQ(file.Open("first.raw", 0, false, nullptr, 0), kAudioOk);
    std::vector<uint8_t> out(5000);
    int32_t got = 0;
    ASSERT_EQ(file.Read(out.data(), 1, 100, &got), kAudioOk);
    // The seek reported is the one to the block's start: 3000 / 1024 is 2, so the file goes to
    // 2048.
    ASSERT_EQ(file.Seek(3000, kAudioSeekFromStart), kAudioOk);
    // Bytes 3000 to 3099 cross the block border at 3072, so two blocks are read. The second
    // follows directly on the first and needs no seek, which is why the log holds just one.
    ASSERT_EQ(file.Read(out.data(), 1, 100, &got), kAudioOk);
    ASSERT_EQ(file.Close(), kAudioOk);
  }
  EXPECT_EQ(systemLog.events, (std::vector<std::string>{"open first.raw 5000", "seek 2048", "close first.raw"}));
  EXPECT_EQ(systemLog.bytesRead, 3072u);  // the first block, then the two the second read spans
  {
    AudioFileNotifications own = NoticesFor(&fileLog);
    AudioFileKind1 file;
    file.SetMemory(data.data(), 5000);
    // Without blocks the seek to 10 is reported as it stands, not rounded down.
    file.Init(system->GetFileServices(), 0, 0);
    file.SetNotifications(&own);
    ASSERT_EQ(file.Open("second.raw", 0, false, nullptr, 0), kAudioOk);
    ASSERT_EQ(file.Seek(10, kAudioSeekFromStart), kAudioOk);
    ASSERT_EQ(file.Close(), kAudioOk);
  }
  EXPECT_EQ(fileLog.events, (std::vector<std::string>{"open second.raw 5000", "seek 10", "close second.raw"}));
  // Still the three events of the first file: a file's own set replaces the system's rather than
  // adding to it.
  EXPECT_EQ(systemLog.events.size(), 3u);
  // Cleared, the system hears nothing more.
  ASSERT_EQ(system->SetFileNotifications(nullptr), kAudioOk);
  {
    AudioFileKind1 file;
    file.SetMemory(data.data(), 5000);
    file.Init(system->GetFileServices(), 0, 0);
    ASSERT_EQ(file.Open("third.raw", 0, false, nullptr, 0), kAudioOk);
  }
  // Checked after the scope, so a close made by the file's destructor would have been counted too.
  EXPECT_EQ(systemLog.events.size(), 3u);
  EXPECT_EQ(system->Release(), kAudioOk);
}

// ---- callback sets ----
struct Source {
  std::vector<uint8_t> data;
  // Used by the synchronous callbacks alone; requests carry their own positions.
  uint32_t cursor = 0;
  std::atomic<int> opens{0};
  std::atomic<int> seeks{0};
  std::atomic<int> syncReads{0};
  // Asynchronous requests: completed by a worker thread, or held pending.
  std::mutex mutex;
  // Requests not yet answered. They belong to the files, so entries are dropped here but never
  // deleted.
  std::vector<AudioFileReadRequest*> pending;
  // Positions and priorities are a history: they keep one entry per request even after it is
  // completed or cancelled.
  std::vector<uint32_t> positions;
  std::vector<int32_t> priorities;
  // Looked at only by Completer; while it is true requests still queue up but none is taken.
  std::atomic<bool> hold{false};
  std::atomic<int> asyncStarted{0};
  std::atomic<int> cancels{0};
  AudioFileReadRequest* cancelled = nullptr;
};
// SrcOpen has no context argument and finds its source here; the later callbacks get theirs from
// the open.
Source* gSource = nullptr;

AudioResult SrcOpen(const char*, int32_t, uint32_t* size, void** handle, void** userData) {
  // Hands the source out both as handle and as user data: the synchronous callbacks use the first,
  // the asynchronous ones the second.
  gSource->opens++;
  gSource->cursor = 0;
  *size = static_cast<uint32_t>(gSource->data.size());
  *handle = gSource;
  *userData = gSource;
  return kAudioOk;
}
// Nothing to free, since the source belongs to the test.
AudioResult SrcClose(void*, void*) { return kAudioOk; }
AudioResult SrcRead(void* handle, void* buffer, uint32_t bytes, uint32_t* got, void*) {
  auto* s = static_cast<Source*>(handle);
  s->syncReads++;
  // The cursor never passes the end, because SrcSeek clamps it, so the subtraction can't wrap.
  // With the cursor at 29900 of 30000 bytes, a read of 1024 gives 100 and the end of file; one
  // that ends exactly at the last byte still gives kAudioOk.
  uint32_t n = std::min<uint32_t>(bytes, static_cast<uint32_t>(s->data.size()) - s->cursor);
  std::memcpy(buffer, s->data.data() + s->cursor, n);
  s->cursor += n;
  *got = n;
  return n < bytes ? kAudioEndOfFile : kAudioOk;
}
AudioResult SrcSeek(void* handle, uint32_t position, void*) {
  auto* s = static_cast<Source*>(handle);
  s->seeks++;
  s->cursor = std::min<uint32_t>(position, static_cast<uint32_t>(s->data.size()));
  return kAudioOk;
}
// Only queues the request and returns; the result stays pending until a Completer or a cancel
// deals with it.
AudioResult SrcAsyncRead(AudioFile*, AudioFileReadRequest* request, void* userData) {
  auto* s = static_cast<Source*>(userData);
  EXPECT_EQ(request->result.load(), kAudioNotReady);  // pending while the caller has it
  std::lock_guard<std::mutex> guard(s->mutex);
  s->pending.push_back(request);
  s->positions.push_back(request->position);
  s->priorities.push_back(request->priority);
  // Counted after the request is queued, so a test that waits for the count knows the request was
  // handed over.
  s->asyncStarted++;
  return kAudioOk;
}
AudioResult SrcAsyncCancel(AudioFile*, AudioFileReadRequest* request, void* userData) {
  auto* s = static_cast<Source*>(userData);
  std::lock_guard<std::mutex> guard(s->mutex);
  s->cancels++;
  s->cancelled = request;
  // Takes the request out of the queue so that no Completer writes to it after the file has given
  // it up. A request already taken isn't found, but the cancel is still counted.
  for (auto it = s->pending.begin(); it != s->pending.end(); ++it) {
    if (*it == request) {
      s->pending.erase(it);
      break;
    }
  }
  return kAudioOk;
}

// Completes requests from another thread, as a program's I/O would.
class Completer {
 public:
  explicit Completer(Source* source) : source_(source), thread_([this] { Run(); }) {}
  // Waits for the request in hand to be finished; those still queued stay there, for a later
  // Completer or a cancel.
  ~Completer() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run() {
    while (!stop_) {
      AudioFileReadRequest* request = nullptr;
      {
        // The mutex covers only the choice of a request. Copying and completing happen outside it,
        // so SrcAsyncRead and SrcAsyncCancel aren't kept waiting meanwhile.
        std::lock_guard<std::mutex> guard(source_->mutex);
        if (!source_->hold && !source_->pending.empty()) {
          request = source_->pending.front();
          source_->pending.erase(source_->pending.begin());
        }
      }
      if (request == nullptr) {
        std::this_thread::yield();
        continue;
      }
      const uint32_t size = static_cast<uint32_t>(source_->data.size());
      // Clamped first, so that size - at can't wrap for a position past the end. A request for
      // 1024 bytes at 29696 of 30000 gives 304 and the end of file.
      uint32_t at = std::min(request->position, size);
      uint32_t n = std::min(request->bytes, size - at);
      std::memcpy(request->destination, source_->data.data() + at, n);
      // The last use of the request here: once completed, its file may use it again.
      AudioFileCompleteRequest(request, n, n < request->bytes ? kAudioEndOfFile : kAudioOk);
    }
  }
  Source* source_;
  std::atomic<bool> stop_{false};
  // Declared last, so source_ and stop_ are ready before Run starts using them.
  std::thread thread_;
};

AudioFileCallbacks SyncSet() {
  AudioFileCallbacks set;
  set.open = SrcOpen;
  set.close = SrcClose;
  set.read = SrcRead;
  set.seek = SrcSeek;
  return set;
}
// Has neither read nor seek, so whatever is read through this set must have come by requests.
AudioFileCallbacks AsyncSet() {
  AudioFileCallbacks set;
  set.open = SrcOpen;
  set.close = SrcClose;
  set.asyncRead = SrcAsyncRead;
  set.asyncCancel = SrcAsyncCancel;
  return set;
}

// Gives each test a source of 30000 bytes and services of its own, with no callback set in them
// until a test puts one there.
class AsyncCallbackFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    source_.data = Ramp(30000);
    gSource = &source_;
  }
  void TearDown() override { gSource = nullptr; }
  std::vector<uint8_t> ReadAll(AudioFile& file, uint32_t piece) {
    std::vector<uint8_t> out, buffer(piece);
    int32_t got = 0;
    AudioResult result = kAudioOk;
    while (result == kAudioOk) {
      result = file.Read(buffer.data(), 1, static_cast<int32_t>(piece), &got);
      out.insert(out.end(), buffer.begin(), buffer.begin() + got);
    }
    EXPECT_EQ(result, kAudioEndOfFile);
    return out;
  }
  Source source_;
  AudioFileServices services_;
};

struct SetCase {
  const char* name;
  AudioFileCallbacks own;
  AudioFileCallbacks system;
  AudioResult open;
  // Which path the read should take: requests when true, the synchronous read when false.
  bool async;
};

class AsyncCallbackSetChoice : public AsyncCallbackFiles, public ::testing::WithParamInterface<SetCase> {};

TEST_P(AsyncCallbackSetChoice, AFileWithoutASetOfItsOwnOpensThroughTheSystemsSet) {
  const SetCase& c = GetParam();
  services_.callbacks = c.system;
  AudioUserFile file;
  // Accepted even when empty or incomplete; the choice between the two sets shows only at Open.
  ASSERT_EQ(file.SetCallbackSet(c.own), kAudioOk);
  file.Init(&services_, 0, 1024);
  ASSERT_EQ(file.Open("from callbacks", 0, false, nullptr, 0), c.open);
  if (c.open != kAudioOk) {
    // With neither set usable the open is refused before any callback runs.
    EXPECT_EQ(source_.opens.load(), 0);
    return;
  }
  std::unique_ptr<Completer> completer;
  // In the synchronous cases nobody answers requests, so a file that took the wrong set would hang
  // here instead of passing.
  if (c.async) completer = std::make_unique<Completer>(&source_);
  EXPECT_EQ(ReadAll(file, 777), source_.data);
  EXPECT_EQ(source_.asyncStarted.load() > 0, c.async);
  EXPECT_EQ(source_.syncReads.load() > 0, !c.async);
  ASSERT_EQ(file.Close(), kAudioOk);
}

// A synchronous set needs its seek, so dropping it alone makes the set unusable.
AudioFileCallbacks Incomplete() {
  AudioFileCallbacks set = SyncSet();
  set.seek = nullptr;
  return set;
}

// An incomplete set of the file's own is passed over as a whole, not filled up from the system's:
// the third case reads through the system's set and the fourth has nothing left to open with.
INSTANTIATE_TEST_SUITE_P(
    Sets, AsyncCallbackSetChoice,
    ::testing::Values(SetCase{"OwnSetFirst", SyncSet(), AsyncSet(), kAudioOk, false},
                    SetCase{"SystemSetWhenTheFileHasNone", AudioFileCallbacks(), AsyncSet(), kAudioOk, true},
                    SetCase{"SystemSetWhenTheFilesIsIncomplete", Incomplete(), SyncSet(), kAudioOk, false},
                    SetCase{"NeitherSet", AudioFileCallbacks(), Incomplete(), kAudioNotSupported, false}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return std::string(info.param.name); });

TEST(AudioSystemFiles, AnIncompleteSetClearsTheSystemsFallback) {
  AudioSystem* system = nullptr;
  ASSERT_EQ(AudioSystem::Create(&system), kAudioOk);
  AudioFileCallbacks set = SyncSet();
  ASSERT_EQ(system->SetFileCallbacks(&set), kAudioOk);
  EXPECT_TRUE(system->GetFileServices()->callbacks.IsComplete());
  AudioFileCallbacks half = AsyncSet();
  half.asyncCancel = nullptr;
  // The call succeeds although the set is refused; the effect is that the complete set installed
  // before is gone.
  ASSERT_EQ(system->SetFileCallbacks(&half), kAudioOk);
  EXPECT_FALSE(system->GetFileServices()->callbacks.IsComplete());
  EXPECT_EQ(system->GetFileServices()->callbacks.open, nullptr);
  // Put back first, so that the null below has something to clear.
  ASSERT_EQ(system->SetFileCallbacks(&set), kAudioOk);
  ASSERT_EQ(system->SetFileCallbacks(nullptr), kAudioOk);
  EXPECT_EQ(system->GetFileServices()->callbacks.read, nullptr);
  EXPECT_EQ(system->Release(), kAudioOk);
}

// ---- asynchronous reads ----
class AsyncReads : public AsyncCallbackFiles, public ::testing::WithParamInterface<uint32_t> {};

TEST_P(AsyncReads, RequestsCarryTheirPositionsAndTheSeekCallbackIsNeverUsed) {
  // Declared before the file and so destroyed after it: requests are answered for as long as the
  // file exists.
  Completer completer(&source_);
  AudioUserFile file;
  AudioFileCallbacks set = AsyncSet();
  set.seek = SrcSeek;  // present, but requests carry their positions
  ASSERT_EQ(file.SetCallbackSet(set), kAudioOk);
  file.Init(&services_, 0, GetParam());
  ASSERT_EQ(file.Open("async", 0, false, nullptr, 0), kAudioOk);
  EXPECT_TRUE(file.IsSeekable());
  EXPECT_EQ(ReadAll(file, 1000), source_.data);
  // Jumps back and forth, with 4096 on a block border and 29999 the last byte of the source.
  for (uint32_t at : {25000u, 7u, 4096u, 29999u, 0u}) {
    ASSERT_EQ(file.Seek(static_cast<int32_t>(at), kAudioSeekFromStart), kAudioOk);
    uint8_t b = 0;
    ASSERT_EQ(file.ReadByte(&b), kAudioOk) << at;
    EXPECT_EQ(b, source_.data[at]) << at;
  }
  EXPECT_EQ(source_.seeks.load(), 0);
  // Requests carry the priority set last.
  file.SetRequestPriority(100);
  // Far from byte 0 read last: even with blocks of 4096 this needs the one at 12288, so a new
  // request must go out with the new priority.
  ASSERT_EQ(file.Seek(12345, kAudioSeekFromStart), kAudioOk);
  uint8_t b = 0;
  ASSERT_EQ(file.ReadByte(&b), kAudioOk);
  EXPECT_EQ(b, source_.data[12345]);
  {
    std::lock_guard<std::mutex> guard(source_.mutex);
    // The first request was made before SetRequestPriority, so it has priority 0.
    EXPECT_EQ(source_.positions.front(), 0u);
    EXPECT_EQ(source_.priorities.front(), 0);
    EXPECT_EQ(source_.priorities.back(), 100);
  }
  EXPECT_EQ(file.GetRequest().file, &file);
  ASSERT_EQ(file.Close(), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, AsyncReads, ::testing::Values(0u, 512u, 4096u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return info.param == 0 ? std::string("Unbuffered") : "Block" + std::to_string(info.param);
                         });

TEST_F(AsyncCallbackFiles, CancelGivesThePendingRequestUpAndTheFileReadsOnAfterwards) {
  AudioUserFile file;
  ASSERT_EQ(file.SetCallbackSet(AsyncSet()), kAudioOk);
  file.Init(&services_, 0, 1024);
  ASSERT_EQ(file.Open("async", 0, false, nullptr, 0), kAudioOk);
  std::atomic<int> result{-1};
  // No Completer exists yet, so this read blocks until the cancel below.
  std::thread reader([&] {
    uint8_t piece[100];
    int32_t got = 0;
    result = file.Read(piece, 1, 100, &got);
  });
  while (source_.asyncStarted.load() == 0) std::this_thread::yield();
  EXPECT_EQ(file.GetRequest().result.load(), kAudioNotReady);
  ASSERT_EQ(file.Cancel(), kAudioOk);
  reader.join();  // never returns if the wait ignored the cancel
  EXPECT_EQ(result.load(), kAudioNotReady);
  EXPECT_EQ(source_.cancels.load(), 1);
  EXPECT_EQ(source_.cancelled, &file.GetRequest());
  // The file is still usable: later requests are served.
  Completer completer(&source_);
  uint8_t piece[100];
  int32_t got = 0;
  // Seeks to a known place, so the check doesn't depend on where the cancelled read left the file.
  ASSERT_EQ(file.Seek(500, kAudioSeekFromStart), kAudioOk);
  ASSERT_EQ(file.Read(piece, 1, 100, &got), kAudioOk);
  EXPECT_EQ(0, std::memcmp(piece, source_.data.data() + 500, 100));
  // A cancel with nothing pending calls no cancel callback.
  ASSERT_EQ(file.Cancel(), kAudioOk);
  EXPECT_EQ(source_.cancels.load(), 1);
  ASSERT_EQ(file.Close(), kAudioOk);
}

TEST_F(AsyncCallbackFiles, CloseEndsAStreamingFillWhoseRequestIsNeverCompleted) {
  AudioUserFile file;
  ASSERT_EQ(file.SetCallbackSet(AsyncSet()), kAudioOk);
  file.Init(&services_, 0, 1024);
  ASSERT_EQ(file.Open("async", 0, false, nullptr, 0), kAudioOk);
  {
    // Setting the buffer and the first read need answered requests, so a Completer runs for just
    // this scope.
    Completer completer(&source_);
    ASSERT_EQ(file.SetBufferSize(1024, nullptr), kAudioOk);
    uint8_t piece[100];
    int32_t got = 0;
    ASSERT_EQ(file.Read(piece, 1, 100, &got), kAudioOk);
    source_.hold = true;  // from now on requests stay pending
  }
  // Reading into the last buffered block hands the next one to the thread.
  uint8_t piece[64];
  int32_t got = 0;
  while (file.GetPendingFills() == 0) ASSERT_EQ(file.Read(piece, 1, 64, &got), kAudioOk);
  // The thread's request stays pending: nothing completes requests now.
  for (;;) {
    // A fill counts as pending before its request need have reached the source. Waiting for the
    // request itself makes sure that Close has something to cancel; the lock is let go on each
    // pass so SrcAsyncRead can get in.
    std::lock_guard<std::mutex> guard(source_.mutex);
    if (!source_.pending.empty()) break;
  }
  ASSERT_EQ(file.Close(), kAudioOk);  // never returns if the fill kept waiting
  EXPECT_EQ(source_.cancels.load(), 1);
  EXPECT_EQ(file.GetPendingFills(), 0);
}

// Two sources served to two files by name.
Source* gNamed[2] = {nullptr, nullptr};
// A name starting with 'b' gets the second source, all others the first. The source goes out as
// user data, so the shared asynchronous callbacks queue each request with the right one.
AudioResult NamedOpen(const char* name, int32_t, uint32_t* size, void** handle, void** userData) {
  Source* s = gNamed[name[0] == 'b' ? 1 : 0];
  *size = static_cast<uint32_t>(s->data.size());
  *handle = s;
  *userData = s;
  return kAudioOk;
}

TEST_F(AsyncCallbackFiles, APendingRequestOfOneFileNeverHoldsUpTheSharedThreadsOtherFiles) {
  Source other;
  other.data = Ramp(20000);
  // Flipping the same bits in each byte makes the two sources differ at every position, so data
  // served to the wrong file is noticed.
  for (uint8_t& b : other.data) b = static_cast<uint8_t>(b ^ 0x5A);
  gNamed[0] = &source_;
  gNamed[1] = &other;
  AudioFileCallbacks set = AsyncSet();
  set.open = NamedOpen;
  AudioUserFile first, second;
  for (AudioUserFile* file : {&first, &second}) {
    ASSERT_EQ(file->SetCallbackSet(set), kAudioOk);
    file->Init(&services_, 0, 1024);
  }
  ASSERT_EQ(first.Open("a", 0, false, nullptr, 0), kAudioOk);
  ASSERT_EQ(second.Open("b", 0, false, nullptr, 0), kAudioOk);
  {
    Completer forFirst(&source_);
    Completer forSecond(&other);
    ASSERT_EQ(first.SetBufferSize(1024, nullptr), kAudioOk);
    ASSERT_EQ(second.SetBufferSize(1024, nullptr), kAudioOk);
    // Set while the Completers still run; after this scope no one answers either source until new
    // ones are made.
    source_.hold = true;  // the first file's requests stay pending from now on
  }
  // The test means something only if both files are filled by the same thread.
  ASSERT_EQ(first.GetStreamThread(), second.GetStreamThread());
  uint8_t piece[64];
  int32_t got = 0;
  // Keeps what is read before the stall, to be joined with the rest at the end.
  std::vector<uint8_t> firstData;
  while (first.GetPendingFills() == 0) {
    ASSERT_EQ(first.Read(piece, 1, 64, &got), kAudioOk);
    firstData.insert(firstData.end(), piece, piece + got);
  }
  // Waits until the first file's request is really out, so the second file is read while the
  // thread has it pending.
  for (;;) {
    std::lock_guard<std::mutex> guard(source_.mutex);
    if (!source_.pending.empty()) break;
  }
  // The second file is read whole, its blocks filled by the same thread.
  Completer forSecond(&other);
  // If the thread sat waiting for the first file's request, the fills of this one would never come
  // and the read wouldn't end.
  EXPECT_EQ(ReadAll(second, 300), other.data);
  EXPECT_GT(other.asyncStarted.load(), 4);
  {
    std::lock_guard<std::mutex> guard(source_.mutex);
    EXPECT_EQ(source_.pending.size(), 1u);  // the first file's request is still out
  }
  // Completed at last, the first file's fill finishes and its data is whole.
  source_.hold = false;
  // Finds the stalled request still in the queue and answers it before any later one.
  Completer forFirst(&source_);
  std::vector<uint8_t> rest = ReadAll(first, 500);
  firstData.insert(firstData.end(), rest.begin(), rest.end());
  EXPECT_EQ(firstData, source_.data);
  ASSERT_EQ(first.Close(), kAudioOk);
  ASSERT_EQ(second.Close(), kAudioOk);
  gNamed[0] = gNamed[1] = nullptr;
}

TEST_F(AsyncCallbackFiles, ARequestRunForTheLoaderStoresItsResult) {
  AudioUserFile file;
  ASSERT_EQ(file.SetCallbackSet(SyncSet()), kAudioOk);
  file.Init(&services_, 0, 0);
  ASSERT_EQ(file.Open("sync", 0, false, nullptr, 0), kAudioOk);
  std::vector<uint8_t> out(40000);
  AudioFileReadRequest request;
  request.destination = out.data();
  request.bytes = 40000;
  // Asks for 40000 bytes of a source of 30000: the result is returned and also stored in the
  // request, with the count of bytes that did arrive.
  EXPECT_EQ(file.RunReadRequest(&request), kAudioEndOfFile);
  EXPECT_EQ(request.result.load(), kAudioEndOfFile);
  EXPECT_EQ(request.bytesRead, 30000u);
  EXPECT_EQ(0, std::memcmp(out.data(), source_.data.data(), 30000));
  EXPECT_EQ(file.RunReadRequest(nullptr), kAudioInvalidArgument);
  // A program that claims more than was asked is held to the request.
  AudioFileReadRequest claimed;
  claimed.bytes = 10;
  // Marked as pending first, so the change to kAudioOk below can only come from the completion.
  claimed.result = kAudioNotReady;
  // The count is cut to the request's size: 5000 claimed against 10 asked is recorded as 10.
  AudioFileCompleteRequest(&claimed, 5000, kAudioOk);
  EXPECT_EQ(claimed.bytesRead, 10u);
  EXPECT_EQ(claimed.result.load(), kAudioOk);
  AudioFileCompleteRequest(nullptr, 1, kAudioOk);  // ignored
}

}  // namespace
}  // namespace orrery::audio_file_services_tests
