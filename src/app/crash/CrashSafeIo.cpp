/*
 * Does text building, memory reading, file work and buffered logging with system calls and fixed
 * buffers instead of heap memory, so it can run after a fatal signal. CrashText appends into
 * storage its caller owns and cuts off what does not fit. CrashLogWriter gathers text in one
 * static buffer shared by its instances, and that text reaches the descriptor only through Flush
 * and CrashWriteAll. Folder deletion recurses over open descriptors, and the /proc readers parse
 * the kernel's text in stack buffers.
 */
#include "app/crash/CrashSafeIo.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orrery {

namespace {

// The kernel's directory record (getdents64); readdir would allocate.
struct KernelDirectoryEntry {
  uint64_t inode;
  int64_t offset;
  unsigned short recordLength;
  unsigned char type;
  // The name runs on past this one declared byte up to its terminator, so records are stepped over
  // by recordLength, not by sizeof.
  char name[1];
};

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

bool DeleteFolderContents(int folderFd, int depth);

bool DeleteEntryAt(int parentFd, const char* name, unsigned char type, int depth) {
  // Some file systems do not report a type. Only folder or non-folder matters here, so DT_REG
  // stands for everything a plain unlinkat removes, including a symbolic link to a folder.
  if (type == DT_UNKNOWN) {
    struct stat info;
    if (fstatat(parentFd, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
    type = S_ISDIR(info.st_mode) ? DT_DIR : DT_REG;
  }
  if (type == DT_DIR) {
    // A folder without write permission cannot lose its entries.
    fchmodat(parentFd, name, 0700, 0);
    int childFd = openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (childFd < 0) return false;
    bool ok = DeleteFolderContents(childFd, depth + 1);
    close(childFd);
    // The removal comes first in the condition so that it is tried even when ok is false.
    return unlinkat(parentFd, name, AT_REMOVEDIR) == 0 && ok;
  }
  return unlinkat(parentFd, name, 0) == 0;
}

bool DeleteFolderContents(int folderFd, int depth) {
  if (depth > 16) return false;  // report folders are flat; a deep tree is not ours
  // Records are read in place through a struct with 64-bit fields, hence the alignment.
  alignas(8) char records[2048];
  bool ok = true;
  // Removing entries while reading can make the listing skip some, so the
  // folder is listed again until a pass finds nothing left to remove.
  for (int pass = 0; pass < 64; ++pass) {
    if (lseek(folderFd, 0, SEEK_SET) < 0) return false;
    bool removedAny = false;
    bool sawEntry = false;
    for (;;) {
      long got = syscall(SYS_getdents64, folderFd, records, sizeof(records));
      if (got < 0) return false;
      if (got == 0) break;
      for (long position = 0; position < got;) {
        const KernelDirectoryEntry* entry = reinterpret_cast<const KernelDirectoryEntry*>(records + position);
        // A zero length would keep position still and loop forever.
        if (entry->recordLength == 0) return false;
        position += entry->recordLength;
        if (IsDotEntry(entry->name)) continue;
        sawEntry = true;
        if (DeleteEntryAt(folderFd, entry->name, entry->type, depth))
          removedAny = true;
        else
          ok = false;
      }
    }
    // Success needs a pass that sees only the dot entries: with three files, the first pass
    // removes them and the second returns here. An earlier failed removal still makes the result
    // false.
    if (!sawEntry) return ok;
    // Entries remain but none could be removed, so another pass would not help.
    if (!removedAny) return false;
  }
  return false;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
  // Shifts the origin to 0000-03-01. Years then start in March and the leap day falls at the end.
  // Day 0 becomes 719468: era 4, day of era 135080, year of era 369, day of year 306, month index
  // 10, which gives 1970-01-01.
  days += 719468;
  // An era is 400 years, or 146097 days. The bias makes the division round down for negative days
  // too.
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // From March on, each run of five months has 153 days, which lets a linear formula find the
  // month.
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  // January and February close the March-based year, so they belong to the next civil year.
  year = static_cast<int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
}

}  // namespace

CrashText::CrashText(char* storage, size_t capacity) : storage_(storage), capacity_(capacity) {
  if (capacity_ > 0) storage_[0] = '\0';
}

CrashText& CrashText::Append(const char* text) {
  if (text == nullptr) return *this;
  return Append(text, std::strlen(text));
}

CrashText& CrashText::Append(const char* text, size_t length) {
  if (capacity_ == 0 || text == nullptr) return *this;
  // One byte stays reserved for the terminator: with capacity 8 and size 5, two more characters
  // fit.
  size_t room = capacity_ - 1 - size_;
  if (length > room) length = room;
  std::memcpy(storage_ + size_, text, length);
  size_ += length;
  storage_[size_] = '\0';
  return *this;
}

CrashText& CrashText::AppendChar(char ch) { return Append(&ch, 1); }

CrashText& CrashText::AppendUnsigned(uint64_t value) { return AppendUnsignedPadded(value, 1, ' '); }

CrashText& CrashText::AppendSigned(int64_t value) {
  if (value < 0) {
    AppendChar('-');
    // Negating the smallest int64_t directly would overflow. Adding 1 first gives
    // 9223372036854775807 after negation, and the unsigned addition restores the lost 1.
    return AppendUnsigned(static_cast<uint64_t>(-(value + 1)) + 1);
  }
  return AppendUnsigned(static_cast<uint64_t>(value));
}

CrashText& CrashText::AppendUnsignedPadded(uint64_t value, int width, char pad) {
  char digits[24];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  // Digits were collected lowest first, so they are emitted backwards after the padding. Width is
  // a minimum: 5 at width 2 with '0' gives "05", while 123 stays whole.
  for (int i = count; i < width; ++i) AppendChar(pad);
  while (count > 0) AppendChar(digits[--count]);
  return *this;
}

CrashText& CrashText::AppendHex(uint64_t value, int minDigits) {
  static const char kDigits[] = "0123456789ABCDEF";
  char digits[16];
  int count = 0;
  do {
    digits[count++] = kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  for (int i = count; i < minDigits; ++i) AppendChar('0');
  while (count > 0) AppendChar(digits[--count]);
  return *this;
}

CrashText& CrashText::AppendAddress(uint64_t value) {
  Append("0x", 2);
  return AppendHex(value, 16);
}

void CrashText::Clear() { Truncate(0); }

void CrashText::Truncate(size_t size) {
  if (capacity_ == 0) return;
  // Only shrinks; a larger size is ignored.
  if (size < size_) {
    size_ = size;
    storage_[size_] = '\0';
  }
}

bool CrashWriteAll(int fd, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    // Zero counts as failure too, since retrying without progress might never end.
    if (written <= 0) return false;
    bytes += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

bool CrashReadMemory(void* destination, const void* source, size_t size) {
  if (size == 0) return true;
  // The kernel copies for us and answers EFAULT instead of faulting.
  struct iovec local = {destination, size};
  struct iovec remote = {const_cast<void*>(source), size};
  ssize_t got = process_vm_readv(getpid(), &local, 1, &remote, 1, 0);
  // A partial copy, as when the range runs into an unmapped page, is a failure, though destination
  // may already hold some bytes.
  return got == static_cast<ssize_t>(size);
}

size_t CrashReadFile(const char* path, char* buffer, size_t capacity) {
  if (capacity == 0) return 0;
  buffer[0] = '\0';
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  size_t total = 0;
  // Reads may return less than asked, so the loop runs until end of file or until only the
  // terminator's byte is left. A longer file is cut, and a read error keeps what arrived before
  // it.
  while (total + 1 < capacity) {
    ssize_t got = read(fd, buffer + total, capacity - 1 - total);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<size_t>(got);
  }
  close(fd);
  buffer[total] = '\0';
  return total;
}

bool CrashCopyFile(const char* sourcePath, const char* targetPath) {
  int source = open(sourcePath, O_RDONLY | O_CLOEXEC);
  if (source < 0) return false;
  int target = open(targetPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (target < 0) {
    close(source);
    return false;
  }
  char chunk[1024];
  bool ok = true;
  for (;;) {
    ssize_t got = read(source, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ok = false;
    if (got <= 0) break;
    if (!CrashWriteAll(target, chunk, static_cast<size_t>(got))) {
      ok = false;
      break;
    }
  }
  close(source);
  // Closing can report a write error that was delayed until then.
  if (close(target) != 0) ok = false;
  return ok;
}

bool CrashDeleteFolderRecursive(const char* path) {
  int fd = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  bool ok = DeleteFolderContents(fd, 0);
  close(fd);
  return rmdir(path) == 0 && ok;
}

int32_t CrashCurrentThreadId() { return static_cast<int32_t>(syscall(SYS_gettid)); }

bool CrashIsDebuggerAttached() {
  char status[4096];
  if (CrashReadFile("/proc/self/status", status, sizeof(status)) == 0) return false;
  const char* line = std::strstr(status, "TracerPid:");
  if (line == nullptr) return false;
  line += 10;
  while (*line == ' ' || *line == '\t') ++line;
  // The kernel prints 0 when nothing traces the process and otherwise a number without leading
  // zeros, so the first digit decides.
  return *line >= '1' && *line <= '9';
}

// Returns the exclusive end of the mapping that holds address, or 0 when none does or the map
// cannot be read. For "7f00-8000 rw-p", address 0x7fff gives 0x8000, but 0x8000 itself does not
// match.
uint64_t CrashFindMappingEnd(uint64_t address) {
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  // Lines are "start-end perms ..." in hexadecimal; only the two numbers
  // at the start of each line matter, so the file is scanned in chunks.
  char chunk[4096];
  uint64_t start = 0, end = 0, result = 0;
  // Field, start and end live outside the read loop so that a number split between two chunks is
  // still assembled correctly.
  int field = 0;  // 0 start, 1 end, 2 rest of the line
  bool done = false;
  while (!done) {
    ssize_t got = read(fd, chunk, sizeof(chunk));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    for (ssize_t i = 0; i < got; ++i) {
      char ch = chunk[i];
      if (ch == '\n') {
        if (field >= 1 && address >= start && address < end) {
          result = end;
          done = true;
          break;
        }
        start = end = 0;
        field = 0;
        continue;
      }
      if (field == 2) continue;
      int digit = (ch >= '0' && ch <= '9') ? ch - '0' : (ch >= 'a' && ch <= 'f') ? ch - 'a' + 10 : -1;
      if (digit >= 0) {
        uint64_t& target = field == 0 ? start : end;
        target = (target << 4) | static_cast<uint64_t>(digit);
      } else if (ch == '-' && field == 0) {
        field = 1;
      } else {
        field = 2;
      }
    }
  }
  close(fd);
  return result;
}

int64_t CrashCurrentUnixTime() {
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 0;
  return static_cast<int64_t>(now.tv_sec);
}

void CrashAppendDateTime(CrashText& text, int64_t unixSeconds, int64_t utcOffsetSeconds, bool evenSeconds) {
  int64_t local = unixSeconds + utcOffsetSeconds;
  // Rounds down before 1970 as well: -1 gives day -1 and second 86399, that is 23:59:59.
  int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
  int64_t secondsOfDay = local - days * 86400;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, year, month, day);
  unsigned hour = static_cast<unsigned>(secondsOfDay / 3600);
  unsigned minute = static_cast<unsigned>(secondsOfDay / 60 % 60);
  unsigned second = static_cast<unsigned>(secondsOfDay % 60);
  // Clears the lowest bit, so 59 becomes 58.
  if (evenSeconds) second &= ~1u;
  text.AppendSigned(year).AppendChar('-').AppendUnsignedPadded(month, 2, '0').AppendChar('-');
  text.AppendUnsignedPadded(day, 2, '0').AppendChar(' ').AppendUnsignedPadded(hour, 2, '0').AppendChar(':');
  text.AppendUnsignedPadded(minute, 2, '0').AppendChar(':').AppendUnsignedPadded(second, 2, '0');
}

namespace {
char gCrashLogBuffer[kCrashLogBufferSize];
size_t gCrashLogPending = 0;
}  // namespace

// Starting a writer discards whatever another one left pending in the shared buffer, so flush the
// old writer first.
CrashLogWriter::CrashLogWriter(int fd) : fd_(fd) { gCrashLogPending = 0; }

void CrashLogWriter::Write(const char* text) { Write(text, text != nullptr ? std::strlen(text) : 0); }

void CrashLogWriter::Write(const char* text, size_t length) {
  // Flushing before the copy leaves at most the threshold pending. The copy therefore fits only
  // while kCrashLogBufferSize is at least kCrashLogFlushThreshold plus kCrashLogMaxLine; keep that
  // when changing any of them. Longer text is cut.
  if (gCrashLogPending > kCrashLogFlushThreshold) Flush();
  if (length > kCrashLogMaxLine) length = kCrashLogMaxLine;
  std::memcpy(gCrashLogBuffer + gCrashLogPending, text, length);
  gCrashLogPending += length;
}

void CrashLogWriter::Flush() {
  if (gCrashLogPending == 0) return;
  if (!CrashWriteAll(fd_, gCrashLogBuffer, gCrashLogPending)) failed_ = true;
  // Pending text is dropped even after a failed write, which keeps room for later lines; failed_
  // stays set.
  gCrashLogPending = 0;
}

}  // namespace orrery
