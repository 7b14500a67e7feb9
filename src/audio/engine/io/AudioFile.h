// The byte source behind every decoded sound: a disk file, a block of memory,
// an empty file of user-created sounds or a file served by the caller's
// callbacks. Over the raw operations of each kind it keeps a buffered reader
// with a logical window (start offset and length limit), double buffering
// through a streaming thread, typed reads with optional big-endian swapping
// and optional descrambling with a key.
//
// Buffer model: file data at file position p lives at buffer[p mod buffer
// size]. The bytes [validStart, bufferEnd) are present. Fills always write
// whole blocks at bufferEnd (block-aligned), so a double buffer holds at most
// two consecutive blocks; the reader hands the next block to the streaming
// thread once it reads in the last block present, and waits for that fill
// (10 ms steps, ended by Cancel) only when it needs its bytes.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "audio/engine/AudioResult.h"
#include "audio/engine/io/AudioFileAccess.h"
#include "audio/engine/io/AudioLock.h"
#include "audio/engine/diag/MemoryUsageTracker.h"

namespace orrery {

class FileStreamThread;
class FileStreamThreads;

inline constexpr uint32_t kAudioFileNameBytes = 256;
inline constexpr uint32_t kAudioFileKeyBytes = 32;
// Smallest block of a double-buffered file.
inline constexpr uint32_t kAudioFileMinimumStreamBlock = 2048;
// The fill level is kept as a percentage of the buffer.
inline constexpr int32_t kAudioFileFillPercent = 100;
// The staging block of a forward skip.
inline constexpr uint32_t kAudioFileSkipStaging = 16384;
// Priorities a stream's asynchronous requests carry: an ordinary refill,
// and the read after a loop wrap, which the stream needs sooner.
inline constexpr int32_t kAudioRequestPriorityRefill = 50;
inline constexpr int32_t kAudioRequestPriorityLoopWrap = 100;

enum AudioFileFlag : uint32_t {
  kAudioFileSeekable = 0x1,
  kAudioFileKeepName = 0x2,
  kAudioFileWideName = 0x4,
  kAudioFileBigEndian = 0x8,
  kAudioFileBusy = 0x10,       // a fill is in flight
  kAudioFileStarving = 0x20,   // the reader waits for a fill
  kAudioFileFillRequested = 0x80,
  kAudioFileFirstHalfFilled = 0x100,
  kAudioFileSecondHalfFilled = 0x200,
  kAudioFileXorFirst = 0x400,  // descramble: XOR with the key, then reverse the bits
};

// Seek origins.
enum AudioFileOrigin : int32_t {
  kAudioSeekFromStart = 0,
  kAudioSeekFromCurrent = 1,
  kAudioSeekFromEnd = 2,
};

// Kind numbers of the variants.
enum AudioFileKind : int32_t {
  kAudioFileKindUser = 0,
  kAudioFileKindMemory = 1,
  kAudioFileKindDisk = 2,
  kAudioFileKindNetStream = 3,
  kAudioFileKindEmpty = 5,
};

class AudioFile;

// Notifications a system may install; each is optional and receives the
// context given with them. They are called on whichever thread touches the
// file (the streaming thread's fills included); install them before files
// open.
struct AudioFileNotifications {
  void* context = nullptr;
  void (*opened)(void* context, const char* name, uint32_t size) = nullptr;
  void (*closed)(void* context, const char* name) = nullptr;
  void (*read)(void* context, const char* name, uint32_t bytes) = nullptr;
  void (*seeked)(void* context, const char* name, uint32_t position) = nullptr;
};

// A read handed to the raw layer. For a callback file with an asynchronous
// read, the request is the caller's to fill later: it is given with result
// 54, and the caller completes it with AudioFileCompleteRequest (from any
// thread). After the cancel callback has returned, the destination must no
// longer be written.
struct AudioFileReadRequest {
  AudioFile* file = nullptr;
  uint32_t position = 0;  // file position of the first byte
  uint32_t bytes = 0;
  int32_t priority = 0;
  void* destination = nullptr;
  uint32_t bytesRead = 0;
  std::atomic<AudioResult> result{kAudioOk};
};

// Stores what a pending request delivered; the result is published last, so
// a reader that sees it also sees the bytes and the count.
void AudioFileCompleteRequest(AudioFileReadRequest* request, uint32_t bytesRead, AudioResult result);

// Callbacks of a file served by the caller.
using AudioUserOpen = AudioResult (*)(const char* name, int32_t wide, uint32_t* size, void** handle,
                                      void** userData);
using AudioUserClose = AudioResult (*)(void* handle, void* userData);
using AudioUserRead = AudioResult (*)(void* handle, void* buffer, uint32_t bytes, uint32_t* bytesRead,
                                      void* userData);
using AudioUserSeek = AudioResult (*)(void* handle, uint32_t position, void* userData);
// Starts a read of request->bytes at request->position into
// request->destination and returns; the request is completed later.
using AudioUserAsyncRead = AudioResult (*)(AudioFile* file, AudioFileReadRequest* request, void* userData);
// Asks that a pending request be given up.
using AudioUserAsyncCancel = AudioResult (*)(AudioFile* file, AudioFileReadRequest* request, void* userData);

// A complete set of file callbacks: open and close with either a read and
// seek pair or an asynchronous read and cancel pair.
struct AudioFileCallbacks {
  AudioUserOpen open = nullptr;
  AudioUserClose close = nullptr;
  AudioUserRead read = nullptr;
  AudioUserSeek seek = nullptr;
  AudioUserAsyncRead asyncRead = nullptr;
  AudioUserAsyncCancel asyncCancel = nullptr;
  bool IsComplete() const {
    return open != nullptr && close != nullptr &&
           ((read != nullptr && seek != nullptr) || (asyncRead != nullptr && asyncCancel != nullptr));
  }
};

// What a system lends the files it opens (AudioFileServices.h).
struct AudioFileServices;

class AudioFile {
 public:
  explicit AudioFile(int32_t kind);
  // Each kind closes an open file in its own destructor, while its raw
  // operations still exist.
  virtual ~AudioFile();
  AudioFile(const AudioFile&) = delete;
  AudioFile& operator=(const AudioFile&) = delete;

  // Stores the owner of streaming threads (may be null: then the file
  // cannot be double buffered), the length limit and the block size (0:
  // unbuffered); clears every position, the name and the key.
  void Init(FileStreamThreads* threads, int32_t lengthLimit, uint32_t blockSize);
  // The same with a system's services: its streaming threads, its file lock
  // (disk reads on threads other than the system's own take it), its
  // notifications and its fallback callbacks for callback files.
  void Init(AudioFileServices* services, int32_t lengthLimit, uint32_t blockSize);
  // Neither threads nor services: a file that cannot be double buffered.
  void Init(std::nullptr_t, int32_t lengthLimit, uint32_t blockSize) {
    Init(static_cast<FileStreamThreads*>(nullptr), lengthLimit, blockSize);
  }
  // Notifications of this file's own; they take the place of the system's.
  void SetNotifications(const AudioFileNotifications* notifications) { notifications_ = notifications; }

  // name: UTF-8, or UTF-16 units when wide. A length limit of 0 means the
  // file's size, -1 a stream whose length is learned at its end. key may be
  // null (no descrambling); at most 32 bytes of it are kept.
  AudioResult Open(const void* name, int32_t lengthLimit, bool wide, const uint8_t* key, int32_t keyLength);
  // Cancels waits, waits until the fill in flight (if any) is finished,
  // leaves the streaming thread, closes the raw file and frees the buffer.
  AudioResult Close();

  AudioResult Read(void* buffer, int32_t elementSize, int32_t count, int32_t* countRead);
  AudioResult ReadByte(uint8_t* value);
  AudioResult ReadByteAsWord(uint16_t* value);
  AudioResult ReadByteAsUint(uint32_t* value);
  AudioResult ReadByteAsInt(int32_t* value);
  AudioResult ReadWord(uint16_t* value);
  AudioResult ReadWordAsUint(uint32_t* value);
  AudioResult ReadWordAsInt(int32_t* value);
  AudioResult ReadUint(uint32_t* value);

  AudioResult Seek(int32_t offset, int32_t origin);
  AudioResult Tell(uint32_t* position) const;
  AudioResult SetStartOffset(uint32_t offset);
  AudioResult SetName(const char* name);
  // Switches to double buffering through a streaming thread; oldData (may
  // be null) is copied into the new buffer's first block.
  AudioResult SetBufferSize(uint32_t size, const void* oldData);
  AudioResult Cancel();
  AudioResult GetMemoryUsed(MemoryUsageTracker* tracker);

  // ---- status (the sound's open state) ----
  AudioResult GetBusyState(bool* busy, int32_t* percent) const;
  AudioResult GetStarving(bool* starving) const;
  // Counted once per memory pass (null clears the mark).
  AudioResult CountMemoryOnce(MemoryUsageTracker* tracker);
  // Runs the raw read for a request (its destination, byte count and
  // bytes-read fields) and stores the result there.
  AudioResult RunReadRequest(AudioFileReadRequest* request);

  void SetBigEndian(bool on);
  void SetXorFirst(bool on);
  uint32_t GetFlags() const { return flags_.load(std::memory_order_acquire); }
  int32_t GetKind() const { return kind_; }
  int32_t GetLengthLimit() const { return lengthLimit_; }
  uint32_t GetFileSize() const { return fileSize_; }
  uint32_t GetStartOffset() const { return startOffset_; }
  uint32_t GetBlockSize() const { return blockSize_; }
  uint32_t GetBufferSize() const { return bufferSize_; }
  bool IsSeekable() const { return (GetFlags() & kAudioFileSeekable) != 0; }
  const char* GetName() const { return name_; }
  int32_t GetPendingFills() const { return pendingFills_.load(std::memory_order_acquire); }
  FileStreamThread* GetStreamThread() const { return thread_; }

  // Called by the streaming thread for a file whose fill was requested.
  bool WantsFill() const { return fillWanted_.load(std::memory_order_acquire); }
  void RunRequestedFill();

  // Membership in a streaming thread's list (the thread's lock guards it).
  AudioFile* streamNext = nullptr;
  AudioFile* streamPrevious = nullptr;

 protected:
  // ---- raw operations of each kind ----
  virtual AudioResult RawOpen(const char* name, uint32_t* size) = 0;
  virtual AudioResult RawClose() = 0;
  // Reads at the raw position; 22 with fewer bytes at the end.
  virtual AudioResult RawRead(void* buffer, uint32_t bytes, uint32_t* bytesRead) = 0;
  virtual AudioResult RawSeek(uint32_t position) = 0;
  virtual void RawCancel() {}
  virtual uint32_t OwnSize() const { return 0; }
  // Raw reads of this kind take the system's file lock on threads other
  // than the system's own.
  virtual bool ReadsUnderFileLock() const { return false; }
  // A file that cannot seek but may move forwards by reading and throwing
  // away what lies between (a network stream).
  virtual bool SkipsForward() const { return false; }

  bool CancelRequested() const { return cancel_.load(std::memory_order_acquire); }
  // True while the streaming thread fills this file: a raw read whose
  // request completes later may then return 54 at once and leave the
  // request pending (RawReadLeftPending); the fill calls again at the same
  // place on a later pass.
  bool InThreadFill() const { return threadFilling_; }
  virtual bool RawReadLeftPending() const { return false; }
  AudioFileServices* GetServices() const { return services_; }

  void ClearFlag(uint32_t bits) { flags_.fetch_and(~bits, std::memory_order_acq_rel); }
  void SetFlag(uint32_t bits) { flags_.fetch_or(bits, std::memory_order_acq_rel); }

 private:
  uint64_t LogicalEnd() const;
  bool LengthKnown() const { return lengthLimit_ >= 0; }
  // Fills the block at bufferEnd (reader or thread); the raw file is moved
  // there when it is elsewhere.
  AudioResult FillBlock(bool byThread);
  AudioResult RawReadAt(uint32_t position, void* buffer, uint32_t bytes, uint32_t* got, bool byThread = false);
  // The raw read under the system's file lock where it applies. The
  // streaming thread never blocks on the lock: it gives the fill up when the
  // file is cancelled or a reader waits for it (the reader may hold the
  // lock), and reports 54 with nothing read.
  AudioResult GuardedRawRead(void* buffer, uint32_t bytes, uint32_t* got, bool byThread);
  const AudioFileNotifications* Notifications() const;
  // Waits until no fill is in flight; false when cancelled first.
  bool WaitForFills();
  AudioResult Reposition(uint32_t position);
  // Reads and discards up to target (SkipsForward files); 20 when the file
  // ends first.
  AudioResult SkipForwardTo(uint32_t target);
  // Copies up to bytes from position onwards into out (refilling as
  // needed); got 0 means the file ended.
  AudioResult ReadBuffered(uint8_t* out, uint32_t bytes, uint32_t* got);
  AudioResult ReadUnbuffered(uint8_t* out, uint32_t bytes, uint32_t* got);
  // A single-buffered, seekable file reads requests of a block or more
  // that start outside the buffered bytes straight into the caller's memory.
  bool UseDirectRead(uint32_t asked);
  void RequestNextFill();
  void UpdateFillLevel();
  void LearnLength(uint32_t fileEnd);
  void Descramble(uint8_t* data, uint32_t bytes);
  AudioResult ReadTyped(void* value, int32_t elementSize);
  void FreeBuffer();

  int32_t kind_;
  int32_t lengthLimit_ = 0;
  int32_t initialLimit_ = 0;
  uint32_t fileSize_ = 0;
  char name_[kAudioFileNameBytes] = {};
  uint8_t key_[kAudioFileKeyBytes] = {};
  int32_t keyLength_ = 0;
  int32_t keyIndex_ = 0;
  uint32_t bufferSize_ = 0;
  uint32_t blockSize_ = 0;
  uint32_t position_ = 0;
  uint32_t validStart_ = 0;
  uint32_t bufferEnd_ = 0;  // written by the thread's fill under lock_
  uint32_t requestedEnd_ = 0;  // the window's end when the thread's fill was asked for
  uint32_t rawPosition_ = 0;
  bool rawPositionKnown_ = false;
  bool everFilled_ = false;
  uint32_t startOffset_ = 0;
  int32_t fillLevel_ = 0;
  AudioResult lastFillResult_ = kAudioOk;
  FileStreamThreads* threads_ = nullptr;
  AudioFileServices* services_ = nullptr;
  // Set while a reader waits for the fill in flight.
  std::atomic<bool> fillYield_{false};
  // Used only by the thread that runs the fill in flight.
  bool threadFilling_ = false;
  uint32_t threadFillDone_ = 0;
  FileStreamThread* thread_ = nullptr;
  std::atomic<int32_t> pendingFills_{0};
  std::atomic<bool> fillWanted_{false};
  std::atomic<bool> cancel_{false};
  std::atomic<uint32_t> flags_{kAudioFileSeekable | kAudioFileKeepName};
  const AudioFileNotifications* notifications_ = nullptr;
  uint8_t* buffer_ = nullptr;
  bool open_ = false;
  MemoryReportOnce memoryMark_;
  // Guards bufferEnd_, validStart_ and the fill bookkeeping between the
  // reader and the streaming thread; the raw file is used by one side at a
  // time (the reader waits for fills before touching it).
  AudioLock lock_;
};

// A disk file through the platform layer's file functions.
class AudioDiskFile : public AudioFile {
 public:
  AudioDiskFile() : AudioFile(kAudioFileKindDisk) {}
  ~AudioDiskFile() override;

 protected:
  AudioResult RawOpen(const char* name, uint32_t* size) override;
  AudioResult RawClose() override;
  AudioResult RawRead(void* buffer, uint32_t bytes, uint32_t* bytesRead) override;
  AudioResult RawSeek(uint32_t position) override;
  uint32_t OwnSize() const override { return sizeof(AudioDiskFile); }
  bool ReadsUnderFileLock() const override { return true; }

 private:
  AudioFileHandle handle_ = nullptr;
};

// A file over a block of memory: reads copy, seeks clamp to the size. The
// block is the caller's and must outlive the file.
class AudioFileKind1 : public AudioFile {
 public:
  AudioFileKind1() : AudioFile(kAudioFileKindMemory) {}
  ~AudioFileKind1() override { Close(); }
  void SetMemory(const void* data, uint32_t size) {
    data_ = static_cast<const uint8_t*>(data);
    size_ = size;
  }
  // The block itself, for decoders that walk it in place.
  const uint8_t* GetMemory() const { return data_; }

 protected:
  AudioResult RawOpen(const char* name, uint32_t* size) override;
  AudioResult RawClose() override { return kAudioOk; }
  AudioResult RawRead(void* buffer, uint32_t bytes, uint32_t* bytesRead) override;
  AudioResult RawSeek(uint32_t position) override;
  uint32_t OwnSize() const override { return sizeof(AudioFileKind1); }

 private:
  const uint8_t* data_ = nullptr;
  uint32_t size_ = 0;
  uint32_t cursor_ = 0;
};

// The empty file of user-created sounds: a position only; a read advances it
// by what remains of the size without copying.
class AudioFileKind5 : public AudioFile {
 public:
  AudioFileKind5() : AudioFile(kAudioFileKindEmpty) {}
  ~AudioFileKind5() override { Close(); }
  void SetSize(uint32_t size) { size_ = size; }

 protected:
  AudioResult RawOpen(const char* name, uint32_t* size) override;
  AudioResult RawClose() override { return kAudioOk; }
  AudioResult RawRead(void* buffer, uint32_t bytes, uint32_t* bytesRead) override;
  AudioResult RawSeek(uint32_t position) override;
  uint32_t OwnSize() const override { return sizeof(AudioFileKind5); }

 private:
  uint32_t size_ = 0;
  uint32_t cursor_ = 0;
};

class AudioUserFile : public AudioFile {
 public:
  AudioUserFile() : AudioFile(kAudioFileKindUser) {}
  ~AudioUserFile() override;
  // All four callbacks are kept only when all four are given; otherwise
  // none is. The two values are kept in every case.
  AudioResult SetUserCallbacks(AudioUserOpen open, AudioUserClose close, AudioUserRead read, AudioUserSeek seek,
                               void* value1, void* value2);
  // The six callbacks a sound's creation record gives; kept only when they
  // form a complete set (AudioFileCallbacks::IsComplete), else none is.
  AudioResult SetCallbackSet(const AudioFileCallbacks& callbacks);
  // The file's own set; when it is empty, the system's set (from the
  // services given to Init) serves the next open.
  bool HasCallbacks() const { return own_.IsComplete(); }
  void* GetValue1() const { return value1_; }
  void* GetValue2() const { return value2_; }
  // The request of the asynchronous read in progress (or the last one).
  const AudioFileReadRequest& GetRequest() const { return request_; }
  // The priority every later request carries (the stream sound asks more
  // for a loop wrap than for an ordinary refill).
  void SetRequestPriority(int32_t priority) { request_.priority = priority; }

 protected:
  AudioResult RawOpen(const char* name, uint32_t* size) override;
  AudioResult RawClose() override;
  AudioResult RawRead(void* buffer, uint32_t bytes, uint32_t* bytesRead) override;
  AudioResult RawSeek(uint32_t position) override;
  void RawCancel() override;
  uint32_t OwnSize() const override { return sizeof(AudioUserFile); }
  bool RawReadLeftPending() const override { return outstanding_; }

 private:
  // Hands the read to the asynchronous callback and waits in 10 ms steps
  // until it is completed or the file is cancelled; the streaming thread's
  // fill does not wait but leaves the request outstanding and collects it
  // when it comes back.
  AudioResult AsyncRead(void* buffer, uint32_t bytes, uint32_t* bytesRead);

  AudioFileCallbacks own_;
  AudioFileCallbacks active_;  // the set the open file uses
  void* value1_ = nullptr;
  void* value2_ = nullptr;
  void* handle_ = nullptr;
  void* userData_ = nullptr;
  uint32_t cursor_ = 0;  // position of the next asynchronous read
  bool outstanding_ = false;  // a request left pending by the thread's fill
  bool opened_ = false;
  AudioFileReadRequest request_;
};

}  // namespace orrery
