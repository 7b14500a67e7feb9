/*
 * Puts one buffered read, seek and close over the raw calls of each kind of source. Positions are
 * byte offsets in the raw source; the buffer is a ring of one block, or of two once SetBufferSize
 * has run, where byte p sits at p % bufferSize_ and validStart_ to bufferEnd_ are the bytes
 * present. Read picks a direct, buffered or unbuffered path, then swaps and descrambles what
 * arrived. With two blocks a stream thread fills ahead, and while pendingFills_ is above zero the
 * raw file and the slots being filled belong to it. lock_ guards the window.
 */
#include "audio/engine/io/AudioFile.h"

#include <algorithm>
#include <cstring>

#include "audio/engine/io/AudioFileServices.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/io/FileStreamThread.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/plugin/PluginHelpers.h"
#include "audio/engine/text/AudioText.h"
#include "core/archive/SwapBytesInPlace.h"

namespace orrery {
namespace {

constexpr uint32_t kWaitStepMs = 10;

// Swaps the nibbles, then the bit pairs, then single bits: 0x01 goes through 0x10 and 0x40 to
// 0x80.
uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  b = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
  return b;
}

}  // namespace

void AudioFileCompleteRequest(AudioFileReadRequest* request, uint32_t bytesRead, AudioResult result) {
  if (request == nullptr) return;
  // The count is capped at what was asked and stored before the result. The release store makes it
  // visible to whoever loads the result with acquire, so the result must stay the last write.
  request->bytesRead = std::min(bytesRead, request->bytes);
  request->result.store(result, std::memory_order_release);
}

AudioFile::AudioFile(int32_t kind) : kind_(kind) {}

AudioFile::~AudioFile() { FreeBuffer(); }

void AudioFile::FreeBuffer() {
  if (buffer_ != nullptr) GetEnginePool().Free(buffer_, __FILE__, __LINE__);
  buffer_ = nullptr;
  bufferSize_ = 0;
}

void AudioFile::Init(AudioFileServices* services, int32_t lengthLimit, uint32_t blockSize) {
  Init(services != nullptr ? &services->threads : nullptr, lengthLimit, blockSize);
  // Has to follow the other Init, which sets services_ to null.
  services_ = services;
}

// A set given to the file itself wins over the one shared through the services; null means nobody
// is told.
const AudioFileNotifications* AudioFile::Notifications() const {
  if (notifications_ != nullptr) return notifications_;
  return services_ != nullptr ? &services_->notifications : nullptr;
}

void AudioFile::Init(FileStreamThreads* threads, int32_t lengthLimit, uint32_t blockSize) {
  threads_ = threads;
  services_ = nullptr;
  lengthLimit_ = lengthLimit;
  initialLimit_ = lengthLimit;
  blockSize_ = blockSize;
  position_ = validStart_ = bufferEnd_ = 0;
  rawPosition_ = 0;
  rawPositionKnown_ = false;
  startOffset_ = 0;
  std::memset(name_, 0, sizeof(name_));
  std::memset(key_, 0, sizeof(key_));
  keyLength_ = keyIndex_ = 0;
}

void AudioFile::SetBigEndian(bool on) { on ? SetFlag(kAudioFileBigEndian) : ClearFlag(kAudioFileBigEndian); }
void AudioFile::SetXorFirst(bool on) { on ? SetFlag(kAudioFileXorFirst) : ClearFlag(kAudioFileXorFirst); }

AudioResult AudioFile::Open(const void* name, int32_t lengthLimit, bool wide, const uint8_t* key, int32_t keyLength) {
  if (open_) return kAudioInvalidArgument;
  position_ = validStart_ = bufferEnd_ = 0;
  startOffset_ = 0;
  everFilled_ = false;
  lastFillResult_ = kAudioOk;
  fillLevel_ = 0;
  cancel_.store(false);
  // Byte order is reset by each Open, so SetBigEndian has to be called afterwards. The XOR order
  // isn't in this list and carries over.
  ClearFlag(kAudioFileBigEndian | kAudioFileStarving | kAudioFileBusy | kAudioFileFillRequested |
            kAudioFileFirstHalfFilled | kAudioFileSecondHalfFilled);
  wide ? SetFlag(kAudioFileWideName) : ClearFlag(kAudioFileWideName);
  keyLength_ = keyIndex_ = 0;
  std::memset(key_, 0, sizeof(key_));
  if (key != nullptr && keyLength > 0) {
    // A key longer than kAudioFileKeyBytes is cut to that length and repeats from there.
    keyLength_ = std::min<int32_t>(keyLength, kAudioFileKeyBytes);
    std::memcpy(key_, key, static_cast<size_t>(keyLength_));
  }
  // File names are UTF-8 here; a wide name is converted, not narrowed.
  char narrow[kAudioMaxPathBytes];
  narrow[0] = 0;
  if (name != nullptr) {
    if (wide) {
      WideToNarrowText(static_cast<const char16_t*>(name), narrow, sizeof(narrow));
    } else {
      TextCopyN(narrow, static_cast<const char*>(name), sizeof(narrow) - 1);
      narrow[sizeof(narrow) - 1] = 0;
    }
  }
  // Allocated before the raw open, so running out of memory leaves nothing open behind it.
  if (blockSize_ != 0 && buffer_ == nullptr) {
    buffer_ = static_cast<uint8_t*>(GetEnginePool().Alloc(blockSize_, __FILE__, __LINE__, kMemoryTypeFiles, false));
    if (buffer_ == nullptr) return kAudioOutOfMemory;
    bufferSize_ = blockSize_;
  }
  uint32_t size = 0;
  // Set before RawOpen because a source may clear it there, as AudioUserFile does when its first
  // seek is refused.
  SetFlag(kAudioFileSeekable);
  AudioResult result = RawOpen(narrow, &size);
  if (result != kAudioOk) {
    FreeBuffer();
    return result;
  }
  fileSize_ = size;
  rawPosition_ = 0;
  rawPositionKnown_ = true;
  // Without the flag name_ keeps what Init or SetName left in it, and that is what the
  // notifications and ThreadFor receive.
  if ((GetFlags() & kAudioFileKeepName) != 0) {
    TextCopyN(name_, narrow, kAudioFileNameBytes - 1);
    name_[kAudioFileNameBytes - 1] = 0;
  }
  // A limit of 0 means the whole file, capped at the largest int32_t.
  if (lengthLimit == 0) lengthLimit = static_cast<int32_t>(std::min<uint32_t>(size, 0x7FFFFFFF));
  lengthLimit_ = initialLimit_ = lengthLimit;
  open_ = true;
  const AudioFileNotifications* notify = Notifications();
  if (notify != nullptr && notify->opened != nullptr) notify->opened(notify->context, name_, fileSize_);
  return kAudioOk;
}

// The order matters: cancel first so that fills end early, wait for them, leave the stream thread,
// and only then close the raw file and free the buffer. The file counts as closed even when
// RawClose fails; its result is just passed on.
AudioResult AudioFile::Close() {
  if (!open_) return kAudioOk;
  cancel_.store(true, std::memory_order_release);
  RawCancel();
  // A fill in flight writes into the buffer and uses the raw file: it always
  // ends (its raw reads return, and it stops looping once cancelled).
  while (pendingFills_.load(std::memory_order_acquire) > 0) SleepMs(1);
  fillWanted_.store(false);
  if (thread_ != nullptr) {
    thread_->Remove(this);
    if (threads_ != nullptr) threads_->Release(thread_);
    thread_ = nullptr;
  }
  AudioResult result = RawClose();
  const AudioFileNotifications* notify = Notifications();
  if (notify != nullptr && notify->closed != nullptr) notify->closed(notify->context, name_);
  FreeBuffer();
  open_ = false;
  cancel_.store(false);
  ClearFlag(kAudioFileBusy | kAudioFileFillRequested | kAudioFileStarving);
  return result;
}

// End of the readable range as a raw offset: start 100 and limit 1000 give 1100. An unknown length
// gives the largest 32-bit offset, so the limit checks let reads run on until the source itself
// ends.
uint64_t AudioFile::LogicalEnd() const {
  if (!LengthKnown()) return 0xFFFFFFFFull;
  return std::min<uint64_t>(static_cast<uint64_t>(startOffset_) + static_cast<uint32_t>(lengthLimit_), 0xFFFFFFFFull);
}

// Returns true once no fill is in flight, and false only when a cancel ended the wait; the fill
// may then still be running, so callers must leave the buffer and the raw file alone.
bool AudioFile::WaitForFills() {
  if (pendingFills_.load(std::memory_order_acquire) == 0) return true;
  SetFlag(kAudioFileStarving);
  // A fill still waiting for the file lock gives way (this thread may hold
  // it); the reader then reads the block itself.
  fillYield_.store(true, std::memory_order_release);
  bool finished = true;
  while (pendingFills_.load(std::memory_order_acquire) > 0) {
    // The exchange takes the cancel as it is seen, so it ends this wait and isn't met again by the
    // next one.
    if (cancel_.exchange(false, std::memory_order_acq_rel)) {
      finished = false;
      break;
    }
    SleepMs(kWaitStepMs);
  }
  fillYield_.store(false, std::memory_order_release);
  ClearFlag(kAudioFileStarving);
  return finished;
}

AudioResult AudioFile::GuardedRawRead(void* buffer, uint32_t bytes, uint32_t* got, bool byThread) {
  AudioLock* lock = nullptr;
  if (services_ != nullptr && ReadsUnderFileLock()) {
    uint32_t self = 0;
    CurrentThreadId(&self);
    const uint32_t owner = services_->ownerThread.load(std::memory_order_acquire);
    // The thread registered as owner reads without entering the file lock; any other thread, or
    // every thread when there is no owner, goes through it.
    if (owner == 0 || owner != self) lock = &services_->fileLock;
  }
  if (lock == nullptr) return RawRead(buffer, bytes, got);
  if (byThread) {
    // Blocking could deadlock: a reader holding this lock may be sitting in WaitForFills until
    // this very fill ends. Polling lets fillYield_ or a cancel end the attempt with no bytes read.
    while (!lock->TryEnter()) {
      if (CancelRequested() || fillYield_.load(std::memory_order_acquire)) {
        *got = 0;
        return kAudioNotReady;
      }
      SleepMs(1);
    }
  } else {
    lock->Enter();
  }
  AudioResult result = RawRead(buffer, bytes, got);
  lock->Leave();
  return result;
}

AudioResult AudioFile::RawReadAt(uint32_t position, void* buffer, uint32_t bytes, uint32_t* got, bool byThread) {
  *got = 0;
  // Seeks only when the raw file stands somewhere else. Reads in sequence never seek, which is
  // what lets a source without seeking stream at all.
  if (!rawPositionKnown_ || rawPosition_ != position) {
    if (!IsSeekable()) return kAudioCannotSeek;
    AudioResult result = RawSeek(position);
    if (result != kAudioOk) {
      // After a failed seek the raw place is unknown; dropping it forces the next read to seek
      // again.
      rawPositionKnown_ = false;
      return result;
    }
    rawPosition_ = position;
    rawPositionKnown_ = true;
  }
  AudioResult result = GuardedRawRead(buffer, bytes, got, byThread);
  if (*got > bytes) *got = bytes;  // never trust a raw layer beyond what was asked
  rawPosition_ += *got;
  // A read that is still pending, or that gave way to a waiting reader, has
  // read nothing yet: no notification.
  const AudioFileNotifications* notify = Notifications();
  if (notify != nullptr && notify->read != nullptr && !(result == kAudioNotReady && *got == 0))
    notify->read(notify->context, name_, *got);
  return result;
}

// Share of the ring that lies ahead of the reader, scaled by kAudioFileFillPercent; a reader
// beyond the window gives 0. Callers hold lock_, and the 64-bit product avoids overflow with large
// rings.
void AudioFile::UpdateFillLevel() {
  if (bufferSize_ == 0) return;
  int64_t ahead = static_cast<int64_t>(bufferEnd_) - position_;
  fillLevel_ = ahead <= 0 ? 0 : static_cast<int32_t>(ahead * kAudioFileFillPercent / bufferSize_);
}

// Reads from bufferEnd_ up to the next block border or the end of the range, whichever is nearer.
// The caller must already have moved validStart_ past the slots this overwrites. The reader calls
// it with false and the stream thread with true; only the latter settles a pending fill.
AudioResult AudioFile::FillBlock(bool byThread) {
  uint32_t at;
  {
    AudioLockScope scope(&lock_);
    at = bufferEnd_;
  }
  uint8_t* destination = buffer_ + at % bufferSize_;
  // With 4096-byte blocks and bufferEnd_ at 5000 this is 3192, which ends at 8192. The ring is a
  // whole number of blocks, so the stretch never wraps.
  uint64_t want = blockSize_ - at % blockSize_;
  uint64_t end;
  {
    // The thread uses the window as it was when its fill was asked for.
    AudioLockScope scope(&lock_);
    end = byThread ? requestedEnd_ : LogicalEnd();
  }
  want = at >= end ? 0 : std::min<uint64_t>(want, end - at);
  // A thread's fill that left a request pending goes on where it stopped.
  uint32_t done = byThread ? threadFillDone_ : 0;
  AudioResult result = kAudioOk;
  if (want == 0) result = kAudioEndOfFile;
  threadFilling_ = byThread;
  while (done < want) {
    uint32_t got = 0;
    result = RawReadAt(at + done, destination + done, static_cast<uint32_t>(want) - done, &got, byThread);
    done += got;
    if (result != kAudioOk) break;
    // A read that succeeds with no bytes counts as the end; otherwise this loop would not finish.
    if (got == 0) {
      result = kAudioEndOfFile;
      break;
    }
    if (cancel_.load(std::memory_order_acquire)) break;
  }
  threadFilling_ = false;
  if (byThread && result == kAudioNotReady && RawReadLeftPending()) {
    // The request completes later: the thread serves its other files and
    // comes back to this one on a later pass (the fill stays in flight).
    threadFillDone_ = done;
    return kAudioNotReady;
  }
  threadFillDone_ = 0;
  if (result == kAudioOk && done < want) result = kAudioNotReady;  // cancelled part-way
  {
    AudioLockScope scope(&lock_);
    // The window grows only after the bytes are in place, so a reader copying under the old
    // bufferEnd_ never sees half-read data.
    bufferEnd_ = at + done;
    if (done > 0) everFilled_ = true;
    // A fill given up (cancelled, or yielding to a waiting reader) leaves
    // the file readable: the next read fills the block again.
    if (result != kAudioNotReady) lastFillResult_ = result;
    // Learning the length and the fill level use fields the reader works with outside the lock, so
    // a thread's fill leaves both alone; ReadBuffered handles them later.
    if (!byThread) {
      if (result == kAudioEndOfFile) LearnLength(bufferEnd_);
      UpdateFillLevel();
    }
  }
  if (done > 0) SetFlag((at / blockSize_) % 2 == 0 ? kAudioFileFirstHalfFilled : kAudioFileSecondHalfFilled);
  if (byThread) {
    ClearFlag(kAudioFileBusy | kAudioFileFillRequested);
    // Cleared before the count drops. Once it's zero the reader may ask for a new fill, and
    // clearing afterwards would wipe out that request.
    fillWanted_.store(false, std::memory_order_release);
    // The last touch of this file by the thread: Close may go on after it.
    pendingFills_.fetch_sub(1, std::memory_order_acq_rel);
  }
  return result;
}

void AudioFile::RunRequestedFill() { FillBlock(true); }

// Hands the next block to the stream thread if a second block exists, no fill is running, the last
// one succeeded and the range has more to give. If any of these fails it does nothing, and the
// reader fills the block itself when it gets there.
void AudioFile::RequestNextFill() {
  if (thread_ == nullptr || bufferSize_ < 2 * blockSize_) return;
  if (pendingFills_.load(std::memory_order_acquire) != 0) return;
  {
    AudioLockScope scope(&lock_);
    if (lastFillResult_ != kAudioOk) return;
    // More than one block still unread means the new block would overwrite bytes the reader needs.
    // With 4096-byte blocks and bufferEnd_ at 8192, the request is allowed from position 4096 on,
    // and validStart_ then moves to 4096.
    if (bufferEnd_ - position_ > blockSize_) return;
    if (bufferEnd_ >= LogicalEnd()) return;
    requestedEnd_ = static_cast<uint32_t>(LogicalEnd());
    // The block being filled takes the slots of the oldest block present.
    uint32_t keep = bufferEnd_ + blockSize_ > bufferSize_ ? bufferEnd_ + blockSize_ - bufferSize_ : 0;
    validStart_ = std::max(validStart_, keep);
  }
  SetFlag(kAudioFileBusy | kAudioFileFillRequested);
  // Counted before the request is visible, because the thread that picks it up subtracts one at
  // the end.
  pendingFills_.fetch_add(1, std::memory_order_acq_rel);
  fillWanted_.store(true, std::memory_order_release);
}

// Empties the window and restarts it at the block border at or below the position, since fills run
// from border to border: position 10000 with 4096-byte blocks restarts at 8192. It must wait for
// fills first, as it moves the raw file they read from.
AudioResult AudioFile::Reposition(uint32_t position) {
  if (!WaitForFills()) return kAudioNotReady;
  uint32_t aligned = position - position % blockSize_;
  {
    AudioLockScope scope(&lock_);
    // Emptied before the raw seek, so a failed seek leaves an empty buffer instead of bytes under
    // the wrong offsets.
    validStart_ = bufferEnd_ = aligned;
    lastFillResult_ = kAudioOk;
  }
  ClearFlag(kAudioFileFirstHalfFilled | kAudioFileSecondHalfFilled);
  if (IsSeekable()) {
    AudioResult result = RawSeek(aligned);
    if (result != kAudioOk) {
      rawPositionKnown_ = false;
      return result;
    }
    rawPosition_ = aligned;
    rawPositionKnown_ = true;
    const AudioFileNotifications* notify = Notifications();
    if (notify != nullptr && notify->seeked != nullptr) notify->seeked(notify->context, name_, aligned);
  }
  return kAudioOk;
}

// Delivers one contiguous piece, often less than asked; Read calls it again for the rest. It needs
// a block size above zero.
AudioResult AudioFile::ReadBuffered(uint8_t* out, uint32_t bytes, uint32_t* got) {
  *got = 0;
  // Each pass copies, fills a block, or waits for the fill in flight; a
  // fill that brings nothing ends the read, so the passes are bounded.
  for (;;) {
    uint32_t start, end;
    AudioResult lastFill;
    {
      AudioLockScope scope(&lock_);
      start = validStart_;
      end = bufferEnd_;
      lastFill = lastFillResult_;
    }
    bool busy = pendingFills_.load(std::memory_order_acquire) != 0;
    if (position_ >= start && position_ < end) {
      uint32_t slot = position_ % bufferSize_;
      // Limited by the request, the end of the window and the end of the ring. At position 8000 in
      // an 8192-byte ring with data up to 12288, only 192 bytes go out before the copy has to
      // start again at slot 0.
      uint32_t n = std::min({bytes, end - position_, bufferSize_ - slot});
      std::memcpy(out, buffer_ + slot, n);
      *got = n;
      {
        AudioLockScope scope(&lock_);
        UpdateFillLevel();
      }
      if (!busy) {
        uint32_t saved = position_;
        position_ += n;  // the hand-over looks at where the reader will be
        RequestNextFill();
        position_ = saved;
      }
      return kAudioOk;
    }
    if (busy) {
      if (!WaitForFills()) return kAudioNotReady;
      continue;
    }
    // Tested only after the copy above, so bytes buffered before a failed fill are still delivered
    // and the error shows up behind them.
    if (lastFill != kAudioOk && lastFill != kAudioEndOfFile && lastFill != kAudioEndOfData) return lastFill;
    if (position_ == end) {
      if (lastFill == kAudioEndOfFile || lastFill == kAudioEndOfData) {
        LearnLength(end);
        return kAudioEndOfFile;
      }
      // Only a fill that begins a new block pushes an old one out. If the last fill stopped
      // part-way, the next one completes the same block, whose slots were already given up.
      if (end % blockSize_ == 0) {
        AudioLockScope scope(&lock_);
        uint32_t keep = end + blockSize_ > bufferSize_ ? end + blockSize_ - bufferSize_ : 0;
        validStart_ = std::max(validStart_, keep);
      }
      AudioResult result = FillBlock(false);
      // End of file isn't returned yet: the fill may have brought bytes before the end, and the
      // next pass either copies those or reports it.
      if (result != kAudioOk && result != kAudioEndOfFile) return result;
      continue;
    }
    if (!IsSeekable()) {
      // Only forward, one block at most past what was buffered (Seek
      // refuses the rest).
      if (lastFill == kAudioEndOfFile || lastFill == kAudioEndOfData) return kAudioEndOfFile;
      if (position_ < start || position_ - end >= blockSize_ || lastFill != kAudioOk) return kAudioCannotSeek;
      {
        AudioLockScope scope(&lock_);
        uint32_t keep = end + blockSize_ > bufferSize_ ? end + blockSize_ - bufferSize_ : 0;
        validStart_ = std::max(validStart_, keep);
      }
      AudioResult result = FillBlock(false);
      if (result != kAudioOk && result != kAudioEndOfFile) return result;
      {
        AudioLockScope scope(&lock_);
        if (position_ >= bufferEnd_) return kAudioEndOfFile;
      }
      continue;
    }
    // A jump outside the window on a seekable source: restart at its block and fill that. If the
    // position still lies beyond the data, the file ended before it.
    AudioResult result = Reposition(position_);
    if (result != kAudioOk) return result;
    result = FillBlock(false);
    if (result != kAudioOk && result != kAudioEndOfFile) return result;
    AudioLockScope scope(&lock_);
    if (position_ >= bufferEnd_) return kAudioEndOfFile;
  }
}

// Decides whether a request bypasses the buffer. That needs a single-block ring, at least one
// whole block asked and a known length. Seeking is needed because buffering may have taken the raw
// file beyond position_.
bool AudioFile::UseDirectRead(uint32_t asked) {
  if (blockSize_ == 0 || bufferSize_ != blockSize_ || asked < blockSize_ || !IsSeekable() || !LengthKnown()) return false;
  if (pendingFills_.load(std::memory_order_acquire) != 0) return false;
  AudioLockScope scope(&lock_);
  // Only a request that lies wholly in the buffered bytes is copied from
  // them. One that reaches past them is read straight from the file, the
  // part already buffered included: copying that part would leave a tail
  // that refills the buffer, and every following request of the same size
  // would be copied through the buffer again.
  return !(position_ >= validStart_ && static_cast<uint64_t>(position_) + asked <= bufferEnd_);
}

AudioResult AudioFile::ReadUnbuffered(uint8_t* out, uint32_t bytes, uint32_t* got) {
  AudioResult result = RawReadAt(position_, out, bytes, got);
  // A short read without an error is taken as the end, from which an unknown length can be
  // learned.
  if (result == kAudioOk && *got < bytes) result = kAudioEndOfFile;
  if (result == kAudioEndOfFile) LearnLength(position_ + *got);
  return result;
}

void AudioFile::LearnLength(uint32_t fileEnd) {
  // A stream opened without a length learns it at its end (reader only).
  if (LengthKnown() || fileEnd < startOffset_) return;
  // Stored relative to startOffset_: an end at 5000 with start 1000 gives 4000. Both limits are
  // set, because SetStartOffset works from initialLimit_.
  lengthLimit_ = initialLimit_ = static_cast<int32_t>(std::min<uint32_t>(fileEnd - startOffset_, 0x7FFFFFFF));
  fileSize_ = fileEnd;
}

// The key index runs on from one read to the next and must stay in step with position_, which is
// why Seek sets it anew.
void AudioFile::Descramble(uint8_t* data, uint32_t bytes) {
  if (keyLength_ <= 0) return;
  bool xorFirst = (GetFlags() & kAudioFileXorFirst) != 0;
  for (uint32_t i = 0; i < bytes; ++i) {
    uint8_t k = key_[keyIndex_];
    // The two orders differ in whether the key byte gets reversed along with the data, so the
    // wrong flag yields different bytes for any key byte that isn't symmetric.
    data[i] = xorFirst ? ReverseBits(static_cast<uint8_t>(data[i] ^ k)) : static_cast<uint8_t>(ReverseBits(data[i]) ^ k);
    keyIndex_ = (keyIndex_ + 1) % keyLength_;
  }
}

// Reads up to count elements, looping until the bytes are there or a path ends or fails. Bytes of
// a partial last element are consumed but not counted: 10 bytes with elementSize 4 give countRead
// 2 and move the position by 10. A short read returns kAudioEndOfFile with its data valid.
AudioResult AudioFile::Read(void* buffer, int32_t elementSize, int32_t count, int32_t* countRead) {
  if (countRead != nullptr) *countRead = 0;
  if (buffer == nullptr || elementSize <= 0 || count < 0) return kAudioInvalidArgument;
  if (!open_) return kAudioInvalidArgument;
  uint64_t wanted = static_cast<uint64_t>(elementSize) * static_cast<uint64_t>(count);
  if (wanted > 0x7FFFFFFFu) return kAudioInvalidArgument;
  bool shortRead = false;
  uint64_t end = LogicalEnd();
  // Standing beyond the end is an error, while standing exactly on it and asking for bytes gives
  // kAudioEndOfFile and none.
  if (position_ > end) return kAudioFileFailed;
  if (position_ + wanted > end) {
    wanted = end - position_;
    shortRead = true;
  }
  uint8_t* out = static_cast<uint8_t*>(buffer);
  uint32_t total = 0;
  AudioResult failure = kAudioOk;
  while (total < wanted) {
    uint32_t got = 0;
    uint32_t asked = static_cast<uint32_t>(wanted) - total;
    AudioResult result;
    if (UseDirectRead(asked)) {
      // Whole blocks go straight into the caller's memory; the buffer is
      // left empty at the new position.
      const uint32_t direct = asked - asked % blockSize_;
      // Only whole blocks go this way: 10000 asked with 4096-byte blocks reads 8192 here, and the
      // next pass takes the other 1808 through the buffer.
      result = RawReadAt(position_, out + total, direct, &got);
      if (result == kAudioOk && got < direct) result = kAudioEndOfFile;
      AudioLockScope scope(&lock_);
      // Uses position_ before it advances below, so after this pass the reader stands exactly at
      // the empty window's end and the next fill goes on from there.
      validStart_ = bufferEnd_ = position_ + got;
      lastFillResult_ = kAudioOk;
    } else if (blockSize_ != 0) {
      result = ReadBuffered(out + total, asked, &got);
    } else {
      result = ReadUnbuffered(out + total, asked, &got);
    }
    total += got;
    position_ += got;
    if (result == kAudioEndOfFile || (result == kAudioOk && got == 0)) {
      shortRead = true;
      break;
    }
    if (result != kAudioOk) {
      failure = result;
      break;
    }
  }
  uint32_t flags = GetFlags();
  // The swap has to stay ahead of Descramble: the key is applied in the swapped byte order, and
  // exchanging the two would pair other key bytes with the data.
  if ((flags & kAudioFileBigEndian) != 0 && (elementSize == 2 || elementSize == 4)) {
    SwapBytesInPlace(out, elementSize,
                     static_cast<int32_t>(total / static_cast<uint32_t>(elementSize)));
  }
  // Also runs when the read failed part-way, because the bytes already delivered have moved
  // position_ and the key index must move with it.
  Descramble(out, total);
  if (countRead != nullptr) *countRead = static_cast<int32_t>(total / static_cast<uint32_t>(elementSize));
  // A cancel ends the read it interrupted, not the file.
  if (failure == kAudioNotReady) cancel_.store(false, std::memory_order_release);
  if (failure != kAudioOk) return failure;
  return shortRead ? kAudioEndOfFile : kAudioOk;
}

// Reads one element of at most 4 bytes, the size of the local array. On a short read the caller's
// value stays untouched.
AudioResult AudioFile::ReadTyped(void* value, int32_t elementSize) {
  uint8_t data[4] = {};
  int32_t got = 0;
  AudioResult result = Read(data, elementSize, 1, &got);
  if (got == 1 && value != nullptr) std::memcpy(value, data, static_cast<size_t>(elementSize));
  return result;
}

AudioResult AudioFile::ReadByte(uint8_t* value) { return ReadTyped(value, 1); }
// The widening readers start from a zero local and store it whatever happens, so after a failed
// read the value is 0, not its old content.
AudioResult AudioFile::ReadByteAsWord(uint16_t* value) {
  uint8_t b = 0;
  AudioResult result = ReadTyped(&b, 1);
  if (value != nullptr) *value = b;
  return result;
}
AudioResult AudioFile::ReadByteAsUint(uint32_t* value) {
  uint8_t b = 0;
  AudioResult result = ReadTyped(&b, 1);
  if (value != nullptr) *value = b;
  return result;
}
AudioResult AudioFile::ReadByteAsInt(int32_t* value) {
  uint8_t b = 0;
  AudioResult result = ReadTyped(&b, 1);
  // The cast keeps the sign: byte 0xFF becomes -1 here and 255 in ReadByteAsUint.
  if (value != nullptr) *value = static_cast<int8_t>(b);
  return result;
}
AudioResult AudioFile::ReadWord(uint16_t* value) { return ReadTyped(value, 2); }
AudioResult AudioFile::ReadWordAsUint(uint32_t* value) {
  uint16_t w = 0;
  AudioResult result = ReadTyped(&w, 2);
  if (value != nullptr) *value = w;
  return result;
}
AudioResult AudioFile::ReadWordAsInt(int32_t* value) {
  uint16_t w = 0;
  AudioResult result = ReadTyped(&w, 2);
  // As with bytes, 0xFFFE becomes -2 here and 65534 in ReadWordAsUint.
  if (value != nullptr) *value = static_cast<int16_t>(w);
  return result;
}
AudioResult AudioFile::ReadUint(uint32_t* value) { return ReadTyped(value, 4); }

// With a buffer this mostly just moves position_; the next read finds out whether the window
// covers it and repositions if not. Without one the raw file is moved at once.
AudioResult AudioFile::Seek(int32_t offset, int32_t origin) {
  if (!open_) return kAudioInvalidArgument;
  int64_t end = static_cast<int64_t>(LogicalEnd());
  int64_t target;
  switch (origin) {
    case kAudioSeekFromStart: target = static_cast<int64_t>(startOffset_) + offset; break;
    case kAudioSeekFromCurrent: target = static_cast<int64_t>(position_) + offset; break;
    case kAudioSeekFromEnd: target = end + offset; break;
    default: return kAudioInvalidArgument;
  }
  // Targets outside the range are pulled to its nearest edge without an error: with start 1000, an
  // offset of -2000 from the start lands on 1000. The inner max keeps the upper bound from falling
  // below the lower, which std::clamp doesn't allow.
  target = std::clamp<int64_t>(target, startOffset_, std::max<int64_t>(end, startOffset_));
  uint32_t to = static_cast<uint32_t>(target);
  if (!IsSeekable() && blockSize_ != 0) {
    bool pastWindow = false;
    {
      AudioLockScope scope(&lock_);
      // A source that can't seek reaches only what is buffered or less than one block beyond it,
      // the same limit ReadBuffered applies. Before the first fill that means the first block.
      if (everFilled_) {
        if (to < validStart_) return kAudioCannotSeek;
        pastWindow = static_cast<uint64_t>(to) >= static_cast<uint64_t>(bufferEnd_) + blockSize_;
      } else {
        pastWindow = to >= blockSize_;
      }
    }
    if (pastWindow) {
      // Farther targets work only for a file that agrees to read its way there, and only forwards.
      if (!SkipsForward() || to < position_) return kAudioCannotSeek;
      return SkipForwardTo(to);
    }
  }
  if (blockSize_ == 0) {
    if (!IsSeekable()) {
      if (to != position_) return kAudioCannotSeek;
    } else {
      AudioResult result = RawSeek(to);
      if (result != kAudioOk) {
        rawPositionKnown_ = false;
        return result;
      }
      rawPosition_ = to;
      rawPositionKnown_ = true;
      const AudioFileNotifications* notify = Notifications();
      if (notify != nullptr && notify->seeked != nullptr) notify->seeked(notify->context, name_, to);
    }
  }
  position_ = to;
  // Restores the key phase for the new position: key length 5 and position 12 give index 2.
  if (keyLength_ > 0) keyIndex_ = static_cast<int32_t>(to % static_cast<uint32_t>(keyLength_));
  return kAudioOk;
}

// Moves forward by reading and throwing away, through Read itself, so the window, position_ and
// key index all advance as in normal reading. If the source ends first, the position stays where
// the data stopped and the result is kAudioCannotSeek.
AudioResult AudioFile::SkipForwardTo(uint32_t target) {
  const uint32_t stagingBytes = std::min<uint32_t>(kAudioFileSkipStaging, target - position_);
  auto* staging =
      static_cast<uint8_t*>(GetEnginePool().Alloc(stagingBytes, __FILE__, __LINE__, kMemoryTypeFiles, false));
  if (staging == nullptr) return kAudioOutOfMemory;
  AudioResult result = kAudioOk;
  while (position_ < target) {
    const int32_t asked = static_cast<int32_t>(std::min<uint32_t>(stagingBytes, target - position_));
    int32_t got = 0;
    result = Read(staging, 1, asked, &got);
    if (got == 0) {
      // Nothing more arrived: the target is past the stream's end.
      if (result == kAudioOk || result == kAudioEndOfFile) result = kAudioCannotSeek;
      break;
    }
    if (result == kAudioEndOfFile && position_ < target) {
      result = kAudioCannotSeek;
      break;
    }
    if (result != kAudioOk && result != kAudioEndOfFile) break;
    // Reaching the target exactly at the end of the file counts as success, so that end-of-file
    // result is dropped.
    result = kAudioOk;
  }
  GetEnginePool().Free(staging, __FILE__, __LINE__);
  return result;
}

AudioResult AudioFile::Tell(uint32_t* position) const {
  if (position == nullptr) return kAudioInvalidArgument;
  *position = position_ - startOffset_;
  return kAudioOk;
}

AudioResult AudioFile::SetStartOffset(uint32_t offset) {
  startOffset_ = offset;
  // Starts from the initial limit each time, so repeated calls don't shrink the range further.
  // With a file and limit of 5000, offset 1000 leaves 4000, and a later offset 0 gives 5000 again.
  lengthLimit_ = initialLimit_;
  if (initialLimit_ >= 0 && static_cast<uint64_t>(offset) + static_cast<uint32_t>(initialLimit_) > fileSize_) {
    lengthLimit_ = offset >= fileSize_ ? 0 : static_cast<int32_t>(std::min<uint32_t>(fileSize_ - offset, 0x7FFFFFFF));
  }
  return kAudioOk;
}

AudioResult AudioFile::SetName(const char* name) {
  if (name == nullptr) return kAudioInvalidArgument;
  TextCopyN(name_, name, kAudioFileNameBytes - 1);
  name_[kAudioFileNameBytes - 1] = 0;
  return kAudioOk;
}

// Turns the one-block buffer into a ring of two blocks, joins a stream thread and fills one block
// if it can. Calling it again can enlarge the blocks but not shrink them, since the size is raised
// to at least blockSize_.
AudioResult AudioFile::SetBufferSize(uint32_t size, const void* /*oldData*/) {
  // The data already buffered is kept in place (a non-seekable stream could
  // not read it again), so the caller's copy of it is not needed.
  if (blockSize_ == 0 || !open_) return kAudioOk;
  if (threads_ == nullptr) return kAudioInvalidArgument;
  // The thread writes into the old buffer during a fill, so none may be running when it's
  // replaced.
  if (!WaitForFills()) return kAudioNotReady;
  size = std::max({size, kAudioFileMinimumStreamBlock, blockSize_});
  // Rounds down to a multiple of the old block: 10000 with 2048-byte blocks gives 8192 and a ring
  // of 16384, if the minimum isn't larger.
  uint32_t block = size / blockSize_ * blockSize_;
  // Keeps the doubled size within 32 bits.
  if (block > 0x40000000u) return kAudioInvalidArgument;
  uint32_t newSize = block * 2;
  uint8_t* fresh = static_cast<uint8_t*>(GetEnginePool().Alloc(newSize, __FILE__, __LINE__, kMemoryTypeFiles, true));
  if (fresh == nullptr) return kAudioOutOfMemory;
  {
    AudioLockScope scope(&lock_);
    // Copied byte by byte because the two rings wrap at different offsets; each byte keeps its
    // file offset. The new ring is at least as large as the old, so the window fits.
    for (uint32_t p = validStart_; p < bufferEnd_; ++p) fresh[p % newSize] = buffer_[p % bufferSize_];
  }
  if (buffer_ != nullptr) GetEnginePool().Free(buffer_, __FILE__, __LINE__);
  buffer_ = fresh;
  bufferSize_ = newSize;
  blockSize_ = block;
  if (thread_ == nullptr) {
    AudioResult result = threads_->ThreadFor(name_, &thread_);
    // The new ring is already in use here. Without a thread RequestNextFill does nothing and the
    // reader goes on filling blocks itself.
    if (result != kAudioOk) return result;
    thread_->Add(this);
  }
  // A first fill so the reader starts with data ahead of it.
  uint32_t end;
  AudioResult lastFill;
  {
    AudioLockScope scope(&lock_);
    end = bufferEnd_;
    lastFill = lastFillResult_;
  }
  // Fills ahead only if the reader stands in the window or at its end and a new block begins
  // there. A position beyond end wraps the unsigned difference to a huge value and fails the test.
  if (lastFill == kAudioOk && end - position_ <= block && end % block == 0 && position_ >= validStart_) {
    {
      AudioLockScope scope(&lock_);
      uint32_t keep = end + block > bufferSize_ ? end + block - bufferSize_ : 0;
      validStart_ = std::max(validStart_, keep);
    }
    AudioResult result = FillBlock(false);
    if (result != kAudioOk && result != kAudioEndOfFile) return result;
  }
  return kAudioOk;
}

// Only raises the flag and passes the wish to the raw layer; waiting and filling loops notice it
// by themselves, so the read may still be running when this returns.
AudioResult AudioFile::Cancel() {
  cancel_.store(true, std::memory_order_release);
  RawCancel();
  return kAudioOk;
}

AudioResult AudioFile::GetMemoryUsed(MemoryUsageTracker* tracker) {
  MemoryAdd(tracker, kMemoryTypeFiles, static_cast<int64_t>(bufferSize_) + OwnSize());
  return kAudioOk;
}

AudioResult AudioFile::GetBusyState(bool* busy, int32_t* percent) const {
  if (busy != nullptr) *busy = (GetFlags() & kAudioFileBusy) != 0;
  if (percent != nullptr) *percent = fillLevel_;
  return kAudioOk;
}

AudioResult AudioFile::GetStarving(bool* starving) const {
  if (starving == nullptr) return kAudioInvalidArgument;
  *starving = (GetFlags() & kAudioFileStarving) != 0;
  return kAudioOk;
}

AudioResult AudioFile::CountMemoryOnce(MemoryUsageTracker* tracker) {
  if (!memoryMark_.Report(tracker)) return kAudioOk;
  return GetMemoryUsed(tracker);
}

// Serves the request before returning, so it's already complete when the caller gets the result.
// Read errors are stored in the request as well as returned; the null checks above leave it
// untouched.
AudioResult AudioFile::RunReadRequest(AudioFileReadRequest* request) {
  if (request == nullptr || request->destination == nullptr) return kAudioInvalidArgument;
  request->bytesRead = 0;
  uint32_t got = 0;
  AudioResult result = GuardedRawRead(request->destination, request->bytes, &got, false);
  AudioFileCompleteRequest(request, got, result);
  return result;
}

// ---- disk ----
AudioDiskFile::~AudioDiskFile() {
  // Close has to run here, while RawClose still reaches this class; the base destructor only frees
  // the buffer.
  Close();
  if (handle_ != nullptr) OsFileClose(handle_);
  handle_ = nullptr;
}

AudioResult AudioDiskFile::RawOpen(const char* name, uint32_t* size) {
  if (name == nullptr || name[0] == 0) return kAudioFileNotFound;
  return OsFileOpen(name, "rb", false, size, &handle_);
}

AudioResult AudioDiskFile::RawClose() {
  AudioResult result = OsFileClose(handle_);
  handle_ = nullptr;
  return result;
}

AudioResult AudioDiskFile::RawRead(void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  return OsFileRead(handle_, buffer, bytes, bytesRead);
}

AudioResult AudioDiskFile::RawSeek(uint32_t position) { return OsFileSeek(handle_, position); }

// ---- memory ----
AudioResult AudioFileKind1::RawOpen(const char*, uint32_t* size) {
  // A null pointer is accepted only for an empty source, where no read ever touches it.
  if (data_ == nullptr && size_ != 0) return kAudioInvalidArgument;
  cursor_ = 0;
  *size = size_;
  return kAudioOk;
}

AudioResult AudioFileKind1::RawRead(void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  // RawSeek holds cursor_ at size_ or below, so the subtraction can't wrap.
  uint32_t n = std::min(bytes, size_ - cursor_);
  if (n != 0) std::memcpy(buffer, data_ + cursor_, n);
  cursor_ += n;
  *bytesRead = n;
  return n < bytes ? kAudioEndOfFile : kAudioOk;
}

AudioResult AudioFileKind1::RawSeek(uint32_t position) {
  cursor_ = std::min(position, size_);
  return kAudioOk;
}

// ---- empty file of user-created sounds ----
AudioResult AudioFileKind5::RawOpen(const char*, uint32_t* size) {
  cursor_ = 0;
  *size = size_;
  return kAudioOk;
}

AudioResult AudioFileKind5::RawRead(void*, uint32_t bytes, uint32_t* bytesRead) {
  // Counts the bytes as read without writing any, so the destination keeps what it held.
  uint32_t n = std::min(bytes, size_ - cursor_);
  cursor_ += n;
  *bytesRead = n;
  return n < bytes ? kAudioEndOfFile : kAudioOk;
}

AudioResult AudioFileKind5::RawSeek(uint32_t position) {
  cursor_ = std::min(position, size_);
  return kAudioOk;
}

// ---- callbacks ----
AudioUserFile::~AudioUserFile() {
  Close();
  if (opened_ && active_.close != nullptr) active_.close(handle_, userData_);
  opened_ = false;
}

AudioResult AudioUserFile::SetUserCallbacks(AudioUserOpen open, AudioUserClose close, AudioUserRead read,
                                            AudioUserSeek seek, void* value1, void* value2) {
  own_ = AudioFileCallbacks();
  // All four or none: with one missing the file has no callbacks of its own, and RawOpen turns to
  // the set of the services.
  if (open != nullptr && close != nullptr && read != nullptr && seek != nullptr) {
    own_.open = open;
    own_.close = close;
    own_.read = read;
    own_.seek = seek;
  }
  value1_ = value1;
  value2_ = value2;
  return kAudioOk;
}

AudioResult AudioUserFile::SetCallbackSet(const AudioFileCallbacks& callbacks) {
  own_ = callbacks.IsComplete() ? callbacks : AudioFileCallbacks();
  return kAudioOk;
}

AudioResult AudioUserFile::RawOpen(const char* name, uint32_t* size) {
  if (own_.IsComplete()) {
    // A copy taken at open time, so changing the callbacks later doesn't affect a file that is
    // already open.
    active_ = own_;
  } else if (GetServices() != nullptr && GetServices()->callbacks.IsComplete()) {
    active_ = GetServices()->callbacks;
  } else {
    return kAudioNotSupported;
  }
  handle_ = nullptr;
  userData_ = nullptr;
  cursor_ = 0;
  *size = 0;
  // RawCancel reads kAudioNotReady as a request under way; a fresh file must not look as if it had
  // one.
  request_.result.store(kAudioOk, std::memory_order_relaxed);
  AudioResult result = active_.open(name, (GetFlags() & kAudioFileWideName) != 0 ? 1 : 0, size, &handle_, &userData_);
  if (result != kAudioOk) return result;
  opened_ = true;
  // Asynchronous requests carry their positions; the seek callback is then
  // not used.
  if (active_.asyncRead == nullptr && active_.seek(handle_, 0, userData_) == kAudioCannotSeek)
    ClearFlag(kAudioFileSeekable);
  return kAudioOk;
}

AudioResult AudioUserFile::RawClose() {
  if (!opened_) return kAudioOk;
  opened_ = false;
  return active_.close(handle_, userData_);
}

// Makes a request and waits for it, except in a thread's fill, where it returns kAudioNotReady and
// leaves the request outstanding. The same call made again later picks that request up instead of
// starting a second one.
AudioResult AudioUserFile::AsyncRead(void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  const bool same = outstanding_ && request_.destination == buffer && request_.position == cursor_ &&
                    request_.bytes == bytes;
  if (outstanding_ && !same) {
    // Not the read the request was made for (never the case while the fill
    // that made it is in flight): let it finish before another is made.
    while (request_.result.load(std::memory_order_acquire) == kAudioNotReady && !CancelRequested()) SleepMs(10);
    outstanding_ = false;
  }
  if (!same) {
    request_.file = this;
    request_.position = cursor_;
    request_.bytes = bytes;
    request_.destination = buffer;
    request_.bytesRead = 0;
    // Marked as pending before the callback runs, because the callback may complete the request
    // before it returns; marking it afterwards would overwrite that result.
    request_.result.store(kAudioNotReady, std::memory_order_release);
    AudioResult started = active_.asyncRead(this, &request_, userData_);
    if (started != kAudioOk) {
      // Replaces the pending mark, so a later cancel doesn't chase a request that never started.
      request_.result.store(started, std::memory_order_release);
      return started;
    }
  }
  outstanding_ = false;
  AudioResult result;
  while ((result = request_.result.load(std::memory_order_acquire)) == kAudioNotReady) {
    // Cancel has asked the caller to give the request up.
    if (CancelRequested()) return kAudioNotReady;
    if (InThreadFill()) {
      outstanding_ = true;
      return kAudioNotReady;
    }
    SleepMs(10);
  }
  *bytesRead = std::min(request_.bytesRead, bytes);
  // Moves only on completion and by the bytes delivered, so the next request carries on right
  // behind them.
  cursor_ += *bytesRead;
  return result;
}

AudioResult AudioUserFile::RawRead(void* buffer, uint32_t bytes, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (!opened_) return kAudioFileFailed;
  AudioResult result = active_.asyncRead != nullptr ? AsyncRead(buffer, bytes, bytesRead)
                                                    : active_.read(handle_, buffer, bytes, bytesRead, userData_);
  if (*bytesRead > bytes) *bytesRead = bytes;
  // A short success becomes the end of the file, which stops the fill loop from asking again.
  if (result == kAudioOk && *bytesRead < bytes) result = kAudioEndOfFile;
  return result;
}

AudioResult AudioUserFile::RawSeek(uint32_t position) {
  if (!opened_) return kAudioFileFailed;
  if (active_.asyncRead != nullptr) {
    // Nothing is called here; the position travels with the next request.
    cursor_ = position;
    return kAudioOk;
  }
  return active_.seek(handle_, position, userData_);
}

void AudioUserFile::RawCancel() {
  if (!opened_ || active_.asyncCancel == nullptr) return;
  // Only a request still pending is passed to the cancel callback; a completed one keeps its
  // result.
  if (request_.result.load(std::memory_order_acquire) == kAudioNotReady)
    active_.asyncCancel(this, &request_, userData_);
}

// ---- helpers ----
AudioResult AudioHandleCheck(void* object, void** out) {
  // The output pointer is checked first, so with both null the result is kAudioInvalidArgument. A
  // null object leaves the output unchanged.
  if (out == nullptr) return kAudioInvalidArgument;
  if (object == nullptr) return kAudioInvalidHandle;
  *out = object;
  return kAudioOk;
}

}  // namespace orrery
