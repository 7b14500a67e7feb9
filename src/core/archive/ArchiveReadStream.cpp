/*
 * Serves reads from a window of a paged source through one mapped block and a cursor inside it.
 * Open maps the block of the start position; reads that the block cannot satisfy go to ReadSlow,
 * or in ReadBytes partly to ReadDirect, and Close checks the final position and releases the
 * block. The position is the sum of block base, cursor offset and overshoot_, so it stays exact
 * even where no data is mapped. Range failures and damaged counts share outOfRange_, which is
 * sticky until the next Open and silences further range and damage reports. Data images are
 * separate from the window and survive Open and Close.
 */
#include "core/archive/ArchiveReadStream.h"

#include <algorithm>

#include "core/log/Log.h"
#include "core/text/FormatString.h"

namespace orrery {

namespace {

// Stands in for the data of an empty block, so that the cursor is never null
// while a block is mapped.
const uint8_t kEmptyBlock[4] = {};

LabeledString SourcePath(const ArchivePageSource* source) {
  LabeledString path;
  if (source != nullptr) source->GetPathText(path);
  return path;
}

}  // namespace

// A stream destroyed without Close still calls its source here, so the source must outlive an open
// stream.
ArchiveReadStream::~ArchiveReadStream() { Unmap(); }

// Forgets a mapped block without unmapping it, so call this only while nothing is mapped. An index
// of -1 means no block is held.
void ArchiveReadStream::Construct() {
  cur_ = nullptr;
  blockStart_ = nullptr;
  blockEnd_ = nullptr;
  pageSource_ = nullptr;
  blockIndex_ = -1;
  blockSize_ = 0;
  rangeStart_ = 0;
  rangeEnd_ = 0;
  outOfRange_ = 0;
  blockBase_ = 0;
  overshoot_ = 0;
  activeImage_ = nullptr;
  for (CompanionDataFile*& image : images_) image = nullptr;
}

// Leaves the cursor pointers as they were; callers must replace them before the next read, because
// the block they point into has been given back.
void ArchiveReadStream::Unmap() {
  if (blockIndex_ >= 0 && pageSource_ != nullptr) pageSource_->UnmapBlock(blockIndex_);
  blockIndex_ = -1;
}

void ArchiveReadStream::Open(ArchivePageSource& source, uint32_t start, uint32_t size) {
  Unmap();
  pageSource_ = &source;
  blockSize_ = source.GetBlockSize();
  rangeStart_ = start;
  // Positions are 32-bit, so a window that would run beyond UINT32_MAX is cut there instead of
  // wrapping to a small end.
  rangeEnd_ = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(start) + size, UINT32_MAX));
  outOfRange_ = 0;
  overshoot_ = 0;
  cur_ = blockStart_ = blockEnd_ = kEmptyBlock;
  blockBase_ = start;
  if (blockSize_ == 0 || (blockSize_ & 3) != 0) {
    ORRERY_ERROR(FormatString("The archive source '%s' has an unusable block size %u", SourcePath(&source).CStr(),
                              blockSize_).CStr());
    blockSize_ = 0;
    // Block size 0 together with the flag makes later reads yield zeros and keeps Seek from
    // dividing by zero.
    outOfRange_ = 1;
    return;
  }
  MapBlockOf(start);
  // MapBlockOf leaves the cursor at the block start, which may lie before the window. Seek moves
  // it to the requested start and reports a start beyond the source at once.
  Seek(start);
}

uint32_t ArchiveReadStream::Close() {
  // Align moves without a range check, so this is where a final alignment past the end gets
  // reported. It has to run before the block and overshoot_ are reset.
  CheckRange(Position(), 0);
  const uint32_t position = Position();
  Unmap();
  // Keep Position() meaningful after closing.
  blockBase_ = position;
  cur_ = blockStart_ = blockEnd_ = kEmptyBlock;
  overshoot_ = 0;
  return position;
}

void ArchiveReadStream::MapBlockOf(uint64_t position) {
  Unmap();
  const uint64_t index = position / blockSize_;
  blockBase_ = index * blockSize_;
  const uint8_t* start = nullptr;
  const uint8_t* end = nullptr;
  if (index <= static_cast<uint64_t>(INT32_MAX)) {
    pageSource_->MapBlock(static_cast<int32_t>(index), start, end);
    blockIndex_ = static_cast<int32_t>(index);
  }
  if (start == nullptr || end < start) {
    start = end = kEmptyBlock;
  }
  // Every block is clamped to the window end, so a fast-path read can never
  // pass it unnoticed.
  if (blockBase_ + static_cast<uint64_t>(end - start) > rangeEnd_) {
    // With blocks of 16 and a window end of 20, block 1 covers 16 to 32 but keeps only its first 4
    // bytes. A block wholly past the window becomes empty.
    end = start + (rangeEnd_ > blockBase_ ? rangeEnd_ - blockBase_ : 0);
  }
  blockStart_ = start;
  blockEnd_ = end;
  cur_ = start;
  overshoot_ = 0;
}

// Puts the cursor at `position` in the mapped block when it lies in
// [block start, block end]; false otherwise.
static inline bool PlaceInBlock(uint64_t position, uint64_t blockBase, const uint8_t* start, const uint8_t* end,
                                const uint8_t*& cur, uint32_t& overshoot) {
  // The block end itself is accepted, so a cursor may rest there with nothing left to read. On
  // failure neither the cursor nor the overshoot changes.
  if (position < blockBase || position > blockBase + static_cast<uint64_t>(end - start)) return false;
  cur = start + (position - blockBase);
  overshoot = 0;
  return true;
}

void ArchiveReadStream::Seek(uint32_t position) {
  // The result is ignored on purpose of position keeping: the cursor still moves, so Position()
  // returns what was asked for even after a failed check.
  CheckRange(position, 0);
  if (blockIndex_ >= 0 && PlaceInBlock(position, blockBase_, blockStart_, blockEnd_, cur_, overshoot_)) return;
  if (blockSize_ == 0) {
    blockBase_ = position;
    cur_ = blockStart_;
    overshoot_ = 0;
    return;
  }
  MapBlockOf(position);
  if (!PlaceInBlock(position, blockBase_, blockStart_, blockEnd_, cur_, overshoot_)) {
    // Past the data of its block (beyond the source or the window).
    cur_ = blockEnd_;
    // For a 20-byte source with blocks of 16, Seek(24) maps block 1, which holds 4 bytes. Its data
    // ends at 20, so overshoot_ becomes 4 and Position() gives 16 + 4 + 4 = 24.
    overshoot_ = static_cast<uint32_t>(position - (blockBase_ + static_cast<uint64_t>(blockEnd_ - blockStart_)));
  }
}

void ArchiveReadStream::Skip(uint32_t count) {
  const uint64_t target = static_cast<uint64_t>(Position()) + count;
  // No range check is needed inside the block, since its end is already clamped to the window.
  if (blockIndex_ >= 0 && PlaceInBlock(target, blockBase_, blockStart_, blockEnd_, cur_, overshoot_)) return;
  if (target > UINT32_MAX) {
    // A target beyond 32 bits exceeds every possible window end, so this check always fails. The
    // cursor stays where it was.
    CheckRange(Position(), count);
    return;
  }
  Seek(static_cast<uint32_t>(target));
}

void ArchiveReadStream::Align() {
  const uint64_t position = Position();
  // 13 becomes 16 and 16 stays 16. Full blocks end on a multiple of 4, so aligning inside one
  // cannot pass its end; only a short or clamped block leads to the overshoot below.
  const uint64_t aligned = (position + 3) & ~static_cast<uint64_t>(3);
  if (aligned == position) return;
  if (PlaceInBlock(aligned, blockBase_, blockStart_, blockEnd_, cur_, overshoot_)) return;
  // Past the block: the next read takes the slow path.
  cur_ = blockEnd_;
  overshoot_ = static_cast<uint32_t>(
      std::min<uint64_t>(aligned - (blockBase_ + static_cast<uint64_t>(blockEnd_ - blockStart_)), UINT32_MAX));
}

// The sums are 64-bit, so a large size cannot wrap round and pass. The source length is tested
// before the window end, and after the first failure each call returns false without another
// message.
bool ArchiveReadStream::CheckRange(uint64_t position, uint64_t size) {
  if (outOfRange_ != 0) return false;
  const uint64_t end = position + size;
  const uint64_t length = pageSource_ != nullptr ? pageSource_->GetLength() : 0;
  const char* problem = nullptr;
  uint64_t limit = 0;
  if (length < end) {
    problem = "past the end";
    limit = length;
  } else if (rangeEnd_ < end) {
    problem = "past the end";
    limit = rangeEnd_;
  } else if (position < rangeStart_) {
    problem = "before the start";
    limit = rangeStart_;
  }
  if (problem == nullptr) return true;
  outOfRange_ = 1;
  if (problem[0] == 'p') {
    ORRERY_ERROR(FormatString("Reading '%s' went past the end of its data: up to byte %llu of %llu",
                              SourcePath(pageSource_).CStr(), static_cast<unsigned long long>(end),
                              static_cast<unsigned long long>(limit)).CStr());
  } else {
    ORRERY_ERROR(FormatString("Reading '%s' went before the start of its data: up to byte %llu, which starts at %llu",
                              SourcePath(pageSource_).CStr(), static_cast<unsigned long long>(end),
                              static_cast<unsigned long long>(limit)).CStr());
  }
  return false;
}

uint32_t ArchiveReadStream::RemainingBytes() const {
  if (outOfRange_ != 0 || pageSource_ == nullptr) return 0;
  const uint64_t end = std::min<uint64_t>(rangeEnd_, pageSource_->GetLength());
  const uint64_t position = Position();
  return position < end ? static_cast<uint32_t>(end - position) : 0;
}

void ArchiveReadStream::ReportDamage(const char* what, uint64_t value, uint64_t limit) {
  if (outOfRange_ != 0) return;
  outOfRange_ = 1;
  ORRERY_ERROR(FormatString("The data of '%s' is damaged: %s %llu where at most %llu fit",
                            SourcePath(pageSource_).CStr(), what, static_cast<unsigned long long>(value),
                            static_cast<unsigned long long>(limit)).CStr());
}

bool ArchiveReadStream::CheckCount(uint64_t count, uint32_t minimumBytesEach) {
  const uint64_t remaining = RemainingBytes();
  const uint64_t each = minimumBytesEach != 0 ? minimumBytesEach : 1;
  if (count == 0) return true;
  // Dividing the remaining bytes avoids an overflowing product. With 10 bytes left and 4 per
  // element at most 2 fit, so a count of 3 is reported as damage. A count of 0 passes even when
  // the stream is already out of range.
  if (outOfRange_ == 0 && count <= remaining / each) return true;
  ReportDamage("a count of", count, remaining / each);
  return false;
}

void ArchiveReadStream::ReadSlow(void* destination, size_t count) {
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint64_t position = Position();
  // The whole request is checked before any byte is copied, so one that leaves the window reads
  // entirely as zeros and does not move the position.
  if (!CheckRange(position, count)) {
    std::memset(out, 0, count);
    return;
  }
  while (count > 0) {
    // PlaceInBlock accepts the block end, where no byte is left, so that case must map the next
    // block too. A 4-byte value at 14 with blocks of 16 takes 2 bytes from block 0 and 2 from
    // block 1.
    if (!PlaceInBlock(position, blockBase_, blockStart_, blockEnd_, cur_, overshoot_) ||
        cur_ == blockEnd_) {
      MapBlockOf(position);
      if (!PlaceInBlock(position, blockBase_, blockStart_, blockEnd_, cur_, overshoot_)) cur_ = blockEnd_;
    }
    const size_t available = static_cast<size_t>(blockEnd_ - cur_);
    if (available == 0 || overshoot_ != 0) {
      // The source gave fewer bytes than it claims: the rest reads as zeros.
      std::memset(out, 0, count);
      cur_ = blockEnd_;
      // The position still advances by the full count, so the fields that follow are read from
      // their proper places. outOfRange_ is not set here.
      overshoot_ = static_cast<uint32_t>(position + count - (blockBase_ + static_cast<uint64_t>(blockEnd_ - blockStart_)));
      return;
    }
    const size_t piece = std::min(available, count);
    std::memcpy(out, cur_, piece);
    cur_ += piece;
    out += piece;
    position += piece;
    count -= piece;
  }
}

void ArchiveReadStream::ReadBytes(void* destination, uint32_t count) {
  if (cur_ <= blockEnd_ && static_cast<size_t>(blockEnd_ - cur_) >= count) {
    if (count != 0) std::memcpy(destination, cur_, count);
    cur_ += count;
    return;
  }
  uint8_t* out = static_cast<uint8_t*>(destination);
  uint64_t position = Position();
  if (!CheckRange(position, count) || blockSize_ == 0) {
    std::memset(out, 0, count);
    return;
  }
  // The unaligned head is read first, because direct reads cover whole blocks. With blocks of 16,
  // 50 bytes at position 10 split into a head of 6, a direct read of 32 from position 16, and a
  // tail of 12 from position 48.
  if (position % blockSize_ != 0) {
    const uint32_t head = static_cast<uint32_t>(std::min<uint64_t>(count, blockSize_ - position % blockSize_));
    ReadSlow(out, head);
    out += head;
    position += head;
    count -= head;
  }
  const uint64_t length = pageSource_->GetLength();
  const uint64_t end = std::min<uint64_t>(length, position + count);
  const uint64_t wholeBlocks = end > position ? (end - position) / blockSize_ : 0;
  if (wholeBlocks > 0) {
    const uint32_t direct = static_cast<uint32_t>(wholeBlocks * blockSize_);
    if (!pageSource_->ReadDirect(out, static_cast<uint32_t>(position), direct)) {
      std::memset(out, 0, direct);  // a failed read underneath is reported by the source
    }
    out += direct;
    position += direct;
    count -= direct;
    // Move past the copied blocks without mapping; the next access seeks.
    if (!PlaceInBlock(position, blockBase_, blockStart_, blockEnd_, cur_, overshoot_)) {
      cur_ = blockEnd_;
      const uint64_t blockDataEnd = blockBase_ + static_cast<uint64_t>(blockEnd_ - blockStart_);
      if (position >= blockDataEnd) {
        // The old block stays mapped and overshoot_ carries the distance, so Position() is right
        // and the tail loop maps the block it needs.
        overshoot_ = static_cast<uint32_t>(position - blockDataEnd);
      } else {
        Seek(static_cast<uint32_t>(position));
      }
    }
  }
  while (count > 0) {
    const uint32_t piece = std::min(count, blockSize_);
    ReadSlow(out, piece);
    out += piece;
    count -= piece;
  }
}

// The stream borrows these pointers and never deletes them. The active image is not updated, so
// select it again after attaching others.
void ArchiveReadStream::AttachDataImages(CompanionDataFile* image0, CompanionDataFile* image1,
                                         CompanionDataFile* image2) {
  images_[0] = image0;
  images_[1] = image1;
  images_[2] = image2;
}

void ArchiveReadStream::SelectDataImage(int32_t index) {
  activeImage_ = (index >= 0 && index < kImageCount) ? images_[index] : nullptr;
}

const uint8_t* ArchiveReadStream::FetchImageData(uint32_t offset, uint32_t size) {
  if (activeImage_ == nullptr || activeImage_->Data() == nullptr) {
    ORRERY_ERROR(FormatString("No data image is open while reading '%s', so its array data is missing",
                              SourcePath(pageSource_).CStr()).CStr());
    return nullptr;
  }
  // The 64-bit sum matters: offset 0xFFFFFFF0 with size 0x20 would wrap to 0x10 in 32 bits and
  // pass. The returned pointer refers to the image's own memory, not a copy.
  const uint64_t end = static_cast<uint64_t>(offset) + size;
  if (end > static_cast<uint64_t>(activeImage_->Size())) {
    ORRERY_ERROR(FormatString("Array data of '%s' lies outside its data image '%s': bytes up to %llu of %d",
                              SourcePath(pageSource_).CStr(), activeImage_->Path().CStr(),
                              static_cast<unsigned long long>(end), activeImage_->Size()).CStr());
    return nullptr;
  }
  return activeImage_->Data() + offset;
}

// Needs no loaded data, unlike FetchImageData, and passes the range on without comparing it with
// the image size. The reference is untouched when the result is false.
bool ArchiveReadStream::ActiveImageReference(uint32_t offset, uint32_t size, CompanionDataReference& reference) const {
  if (activeImage_ == nullptr) return false;
  reference.offset = offset;
  reference.size = size;
  reference.path = activeImage_->Path();
  return true;
}

}  // namespace orrery
