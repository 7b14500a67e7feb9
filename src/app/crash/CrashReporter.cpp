/*
 * Writes the crash report: a folder with an ini summary, a text log and a binary machine-state
 * file, followed by a reporter program or a notice to the user. The CrashReporter constructor
 * works out the folder, paths and entry texts while the process is healthy, and Install()
 * publishes the object and sets the filter. On a fault the filter, or HandleException, passes the
 * signal context and those settings to WriteCrashReport. That creates the folder first, then the
 * ini file, the log and the state file, using static buffers and time-limited guarded calls for
 * steps that may block or fault.
 */
#include "app/crash/CrashReporter.h"

#include <SDL.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/platform/FatalErrorDialog.h"
#include "app/crash/StackWalk.h"
#include "core/log/Log.h"
#include "core/text/FormatString.h"
#include "core/text/UnicodeConversion.h"

// Handed to execve below, so the reporter program starts with this process's environment.
extern char** environ;

namespace orrery {

namespace {

// Read from inside the signal handler, hence atomic. It holds the address Install() was called on,
// so that object has to outlive the installed filter.
std::atomic<CrashReporter*> gInstalled{nullptr};
// Set by the first call of WriteCrashReport and not cleared on its early returns, so a process
// gets one attempt at a report, even when that attempt ends without one.
std::atomic<bool> gAlreadyReported{false};
// True while a report is being written; WriteCrashReport stores false again on each way out after
// it has taken the flag.
std::atomic<bool> gReporting{false};

// Faults inside these modules are the module's own business: they run
// managed code that uses faults on purpose and handle them themselves.
constexpr const char* kExcludedModules[] = {
    "libjvm.so",
    "libcoreclr.so",
};

struct ExceptionName {
  uint32_t code;
  const char* name;
};

// The numbers follow the Windows exception codes, which GetCrashExceptionCode maps Linux signals
// onto. The table is wider than that mapping, and a code without a row gets kUnknownExceptionName.
constexpr ExceptionName kExceptionNames[] = {
    {0x40010005, "debugger control-C"},
    {0x40010008, "debugger control-break"},
    {0x80000002, "data-type misalignment"},
    {0x80000003, "breakpoint"},
    {0xC0000005, "access violation"},
    {0xC0000006, "in-page error"},
    {0xC0000017, "no memory"},
    {0xC000001D, "illegal instruction"},
    {0xC0000025, "non-continuable exception"},
    {0xC0000026, "invalid disposition"},
    {0xC000008C, "array bounds exceeded"},
    {0xC000008D, "floating-point denormal operand"},
    {0xC000008E, "floating-point divide by zero"},
    {0xC000008F, "floating-point inexact result"},
    {0xC0000090, "floating-point invalid operation"},
    {0xC0000091, "floating-point overflow"},
    {0xC0000092, "floating-point stack check"},
    {0xC0000093, "floating-point underflow"},
    {0xC0000094, "integer divide by zero"},
    {0xC0000095, "integer overflow"},
    {0xC0000096, "privileged instruction"},
    {0xC00000FD, "stack overflow"},
    {0xC0000142, "library initialisation failed"},
    {0xE06D7363, "C++ exception"},
    // abort(): the report format's code for a fatal application exit.
    {0x40000015, "abort"},
};
constexpr const char* kUnknownExceptionName = "unknown exception";

constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kStackOverflow = 0xC00000FD;
// How far from the stack pointer a fault still counts as the stack running
// out (frames larger than this that skip the guard pages look like any
// other access violation).
constexpr uint64_t kStackOverflowReach = 65536;

const siginfo_t* SignalInfo(const CrashContext& context) {
  return static_cast<const siginfo_t*>(context.signalInfo);
}

const ucontext_t* MachineContext(const CrashContext& context) {
  return static_cast<const ucontext_t*>(context.machineContext);
}

// Gives 0 when the context carries no machine state, so callers can print or compare the value
// without a check of their own.
uint64_t Register(const CrashContext& context, int index) {
  const ucontext_t* machine = MachineContext(context);
  return machine != nullptr ? static_cast<uint64_t>(machine->uc_mcontext.gregs[index]) : 0;
}

// Folds ASCII letters only and calls no library function, so the result does not depend on the
// locale. Both strings must end together: "libjvm.so" does not match "libjvm.so.1".
bool EqualsIgnoringCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a - 'A' + 'a') : *a;
    char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b - 'A' + 'a') : *b;
    if (ca != cb) return false;
    if (ca == '\0') return true;
  }
}

// "/usr/lib/libjvm.so" gives "libjvm.so", and a path without a slash is returned whole. The result
// points into the argument, so it lives only as long as that buffer.
const char* FileNameOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

// Paths of the report being written. They are the settings' paths unless
// that folder was already taken, in which case a numbered one is used.
struct ReportPaths {
  // Ends in '/', because the file names are appended to it directly. The path buffers are larger
  // than this one to leave room for the file name, and the entry buffers larger again for '|' and
  // the description.
  char folder[1040];
  char iniPath[1100];
  char logPath[1100];
  char dumpPath[1100];
  char logEntry[1200];
  char dumpEntry[1200];
};
// Static, so several kilobytes of paths stay off the signal stack; WriteCrashReport's one-time
// flag keeps two reports from filling it at once.
ReportPaths gPaths;

// `folder` must already end in '/'. It runs once the folder has really been made, so gPaths names
// the numbered variant when the planned name was taken, while the settings keep the planned paths.
void BuildReportPaths(const char* folder) {
  CrashText folderText(gPaths.folder, sizeof(gPaths.folder));
  folderText.Append(folder);
  CrashText(gPaths.iniPath, sizeof(gPaths.iniPath)).Append(folder).Append(kCrashIniFileName);
  CrashText(gPaths.logPath, sizeof(gPaths.logPath)).Append(folder).Append(kCrashLogFileName);
  CrashText(gPaths.dumpPath, sizeof(gPaths.dumpPath)).Append(folder).Append(kCrashStateFileName);
  CrashText(gPaths.logEntry, sizeof(gPaths.logEntry)).Append(gPaths.logPath).AppendChar('|').Append(kCrashLogDescription);
  CrashText(gPaths.dumpEntry, sizeof(gPaths.dumpEntry))
      .Append(gPaths.dumpPath)
      .AppendChar('|')
      .Append(kCrashStateDescription);
}

// Creates the report folder: the planned one, or the first free numbered
// variant of it. False when none could be made.
bool CreateReportFolder(const char* planned) {
  char candidate[1040];
  // The trailing slashes come off first so that the number joins the name: "/tmp/crash/" is tried
  // as "/tmp/crash", then "/tmp/crash-2", up to "/tmp/crash-100".
  size_t length = std::strlen(planned);
  while (length > 1 && planned[length - 1] == '/') --length;
  for (int attempt = 1; attempt <= 100; ++attempt) {
    CrashText text(candidate, sizeof(candidate));
    text.Append(planned, length);
    if (attempt > 1) text.AppendChar('-').AppendUnsigned(static_cast<uint64_t>(attempt));
    // mkdir tests and creates in one step, so two processes crashing together cannot end up
    // sharing a folder. It makes one level only: the parent must exist.
    if (mkdir(candidate, 0755) == 0) {
      text.AppendChar('/');
      BuildReportPaths(candidate);
      return true;
    }
    // A number helps only when the name is taken. A missing parent or a denied write would fail
    // the same way for the other candidates, so the caller moves on to its fallback folder.
    if (errno != EEXIST) return false;
  }
  return false;
}

// Ends, writes and then empties the line, so one CrashText serves a whole section. Calling it with
// an empty line therefore writes a blank line to the log.
void WriteLine(CrashLogWriter& log, CrashText& line) {
  line.AppendChar('\n');
  log.Write(line);
  line.Clear();
}

// The dynamic loader's module list is taken under its lock, which a thread
// that was loading a library when the fault came may hold: these lookups
// run guarded, with a time limit.
struct ModuleLookup {
  uint64_t address;
  char* path;
  size_t pathSize;
  bool found;
};

// The answer travels through the struct because a guarded call takes a single pointer. If the call
// is cut short, `found` keeps the false it was given by the caller.
void FindModuleGuarded(void* argument) {
  ModuleLookup& lookup = *static_cast<ModuleLookup*>(argument);
  LoadedModuleInfo module;
  lookup.found = FindModuleForAddress(lookup.address, module, lookup.path, lookup.pathSize);
}

void WriteModuleListGuarded(void* argument) { WriteCrashModuleList(*static_cast<CrashLogWriter*>(argument)); }

struct MessageBoxCall {
  const char* text;
};

// `call.text` is borrowed: it must stay valid until the box closes or the guard's time limit ends
// the call.
void ShowCrashMessageBox(void* argument) {
  const MessageBoxCall& call = *static_cast<const MessageBoxCall*>(argument);
  SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, kCrashMessageCaption, call.text, nullptr);
}

// Starts the reporter program (no shell, no inherited descriptors); false
// when it could not be started.
bool LaunchReporterProgram(const char* program, const char* iniPath) {
  // This pipe reports whether execve worked. Its write end is close-on-exec: a successful start
  // closes it and the parent reads 0 bytes, while a failed one sends errno through it.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  // The raw system call: the library's fork runs handlers that are not
  // safe here.
  long child = syscall(SYS_fork);
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    // The child drops its read end and the parent its write end. If the parent kept a write end
    // open, its read would never see the end of the pipe after a successful start.
    close(report[0]);
    // The limit may be unknown or huge, so the loop is capped at 65536 descriptors to keep the
    // start quick.
    long maxFd = sysconf(_SC_OPEN_MAX);
    if (maxFd < 0 || maxFd > 65536) maxFd = 65536;
    // Starts at 3 so that standard input, output and error stay open for the program. The pipe's
    // write end is spared because a failed execve still has to report through it.
    for (int fd = 3; fd < maxFd; ++fd)
      if (fd != report[1]) close(fd);
    char* arguments[] = {const_cast<char*>(program), const_cast<char*>(kCrashReporterArgument),
                         const_cast<char*>(iniPath), nullptr};
    execve(program, arguments, environ);
    // Saved at once, before the write can change errno.
    int error = errno;
    CrashWriteAll(report[1], &error, sizeof(error));
    // _exit skips the exit handlers and stream flushing that the child copied from the crashed
    // process.
    _exit(127);
  }
  // Must come before the read below, which ends only when the last write end is closed.
  close(report[1]);
  int error = 0;
  ssize_t got;
  do {
    got = read(report[0], &error, sizeof(error));
  } while (got < 0 && errno == EINTR);
  close(report[0]);
  // Bytes arrived, so execve failed. The value itself is not used; its presence is the answer.
  if (got > 0) {
    // The program never ran: collect the child.
    int status = 0;
    waitpid(static_cast<pid_t>(child), &status, 0);
    return false;
  }
  // The program is running and is not waited for, so it can outlive the crashed process.
  return true;
}

// Both figures are rounded up to whole megabytes: 1,048,577 bytes becomes (1048577 + 1048575) >>
// 20 = 2 MB, and 0 stays 0.
void AppendMegabytesLine(CrashLogWriter& log, const char* what, uint64_t totalBytes, uint64_t availableBytes) {
  char buffer[256];
  CrashText line(buffer, sizeof(buffer));
  line.Append(what).Append(": ").AppendUnsigned((totalBytes + 0xFFFFF) >> 20).Append(" MB total, ");
  line.AppendUnsigned((availableBytes + 0xFFFFF) >> 20).Append(" MB available");
  WriteLine(log, line);
}

// A "Name:   123 kB" value of /proc/meminfo-style text, in bytes.
uint64_t FindKilobyteValue(const char* text, const char* name) {
  // Takes the first occurrence of the name. "MemTotal:   2048 kB" gives 2048 * 1024 = 2097152; a
  // missing name gives 0, which callers cannot tell from a real zero.
  const char* found = std::strstr(text, name);
  if (found == nullptr) return 0;
  found += std::strlen(name);
  while (*found == ' ' || *found == '\t' || *found == ':') ++found;
  uint64_t value = 0;
  while (*found >= '0' && *found <= '9') value = value * 10 + static_cast<uint64_t>(*found++ - '0');
  return value * 1024;
}

bool WriteSection(int fd, uint32_t tag, const void* data, uint64_t size) {
  // A section starts with 16 bytes: the tag, a zero word, then the size as a low and a high 32-bit
  // half. WriteFileSection relies on the size standing at byte 8.
  uint32_t header[4] = {tag, 0, static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32)};
  return CrashWriteAll(fd, header, sizeof(header)) && (size == 0 || CrashWriteAll(fd, data, size));
}

// A section whose size is known only after copying a file into it.
bool WriteFileSection(int fd, uint32_t tag, const char* path) {
  // Remembers where the header goes. It is written with size 0 first and corrected once the copy
  // is done, because files under /proc do not tell their length beforehand.
  off_t headerAt = lseek(fd, 0, SEEK_CUR);
  if (headerAt < 0 || !WriteSection(fd, tag, nullptr, 0)) return false;
  int source = open(path, O_RDONLY | O_CLOEXEC);
  uint64_t size = 0;
  // A source that cannot be opened leaves a valid section of size 0 and does not fail the state
  // file; only failed writes do.
  if (source >= 0) {
    char chunk[2048];
    for (;;) {
      ssize_t got = read(source, chunk, sizeof(chunk));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      if (!CrashWriteAll(fd, chunk, static_cast<size_t>(got))) {
        close(source);
        return false;
      }
      size += static_cast<uint64_t>(got);
    }
    close(source);
  }
  uint32_t sizeWords[2] = {static_cast<uint32_t>(size), static_cast<uint32_t>(size >> 32)};
  // pwrite leaves the file position at the end of the copied data, so the next section follows on
  // directly.
  return pwrite(fd, sizeWords, sizeof(sizeWords), headerAt + 8) == static_cast<ssize_t>(sizeof(sizeWords));
}

}  // namespace

// ---------------------------------------------------------------------------
// CrashIniWriter

bool CrashIniWriter::Create(const char* path) {
  // Closes a file left open by an earlier Create, so one writer can be reused without leaking its
  // descriptor.
  Close();
  sectionWritten_ = false;
  // O_EXCL makes this succeed only for a new file, which is the case that needs the byte-order
  // mark for little-endian UTF-16 text.
  fd_ = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd_ >= 0) {
    static const unsigned char kByteOrderMark[2] = {0xFF, 0xFE};
    CrashWriteAll(fd_, kByteOrderMark, sizeof(kByteOrderMark));
    return true;
  }
  // An existing file is left as it is; values are added to its end.
  fd_ = open(path, O_WRONLY | O_APPEND | O_CLOEXEC);
  // An existing file is taken to have its section header already, so Write adds bare key lines and
  // no second header.
  sectionWritten_ = fd_ >= 0;
  return fd_ >= 0;
}

void CrashIniWriter::WriteUtf16(const char* text) {
  // Static to keep 4 KB off the signal stack, which means that two threads must not write ini text
  // at the same time.
  static char16_t wide[2048];
  size_t units = Utf8ToWideBuffer(text, wide, sizeof(wide) / sizeof(wide[0]));
  // The last unit counted is the terminator and is left out of the file. A count of 0 or 1 means
  // there is no text to write.
  if (units > 1) CrashWriteAll(fd_, wide, (units - 1) * sizeof(char16_t));
}

void CrashIniWriter::Write(const char* section, const char* key, const char* value) {
  if (fd_ < 0 || section == nullptr || key == nullptr || value == nullptr) return;
  // The header is written once, with the section of the first call. Later calls do not compare
  // their section name, so one file holds one section.
  if (!sectionWritten_) {
    WriteUtf16("[");
    WriteUtf16(section);
    WriteUtf16("]\r\n");
    sectionWritten_ = true;
  }
  WriteUtf16(key);
  WriteUtf16("=");
  WriteUtf16(value);
  WriteUtf16("\r\n");
}

// Pushes the data to the disk, so that what has been written so far survives if the rest of the
// report fails.
void CrashIniWriter::Flush() {
  if (fd_ >= 0) fdatasync(fd_);
}

void CrashIniWriter::Close() {
  if (fd_ >= 0) close(fd_);
  // Marks the writer closed: a second Close does nothing and later Write calls are ignored.
  fd_ = -1;
}

// ---------------------------------------------------------------------------
// CrashReporter

CrashReporter::CrashReporter(const char* reporterProgram, const char* identity1, const char* identity2,
                             const char* baseFolder) {
  // Comes first because the time stamp below already uses the captured UTC offset.
  CaptureCrashProcessFacts();
  CrashReportSettings& s = settings_;
  if (reporterProgram != nullptr) s.reporterProgram = reporterProgram;
  s.identity1 = identity1 != nullptr ? identity1 : "";
  s.identity2 = identity2 != nullptr ? identity2 : "";

  // With a reporter program the report goes to a uniquely named folder under the temporary
  // directory, for the program to pick up. Without one it goes to a dated folder under
  // `baseFolder`, where the user can find it.
  if (!s.reporterProgram.Empty()) {
    const char* temporary = std::getenv("TMPDIR");
    LabeledString temporaryFolder(temporary != nullptr && temporary[0] != '\0' ? temporary : "/tmp");
    mkdir(temporaryFolder.CStr(), 0755);  // created when missing
    if (temporaryFolder.Back() != '/') temporaryFolder += '/';
    s.folder = temporaryFolder + kCrashTempFolderPrefix;
    // The random part keeps reports of several processes apart in the shared temporary directory.
    s.folder += MakeGuidHexText().View();
    s.folder += '/';
  } else {
    char stamp[64];
    CrashText text(stamp, sizeof(stamp));
    CrashAppendDateTime(text, CrashCurrentUnixTime(), GetCrashProcessFacts().utcOffsetSeconds, true);
    // Makes the stamp usable as a folder name: a space becomes '_' and "10:20:30" becomes
    // "10-20-30".
    for (char* c = stamp; *c != '\0'; ++c) {
      if (*c == ' ') *c = '_';
      if (*c == ':') *c = '-';
    }
    // Kept apart from the full path so that SetFallbackBaseFolder can put the same dated name
    // under another base.
    s.folderName = kCrashFolderPrefix;
    s.folderName += stamp;
    LabeledString base(baseFolder != nullptr ? baseFolder : ".");
    if (base.Back() != '/') base += '/';
    s.folder = base + s.folderName.View();
    s.folder += '/';
  }
  // Paths inside the system use '/' only.
  for (LabeledString* text : {&s.reporterProgram, &s.folderName, &s.folder})
    for (size_t i = 0; i < text->Size(); ++i)
      if ((*text)[i] == '\\') (*text)[i] = '/';

  // Derived after the separators were replaced, so these inherit the final folder text. They
  // describe the planned folder; the report itself uses gPaths.
  s.iniPath = s.folder + kCrashIniFileName;
  s.logPath = s.folder + kCrashLogFileName;
  s.dumpPath = s.folder + kCrashStateFileName;
  s.logEntry = s.logPath + "|";
  s.logEntry += kCrashLogDescription;
  s.dumpEntry = s.dumpPath + "|";
  s.dumpEntry += kCrashStateDescription;
  s.commandLine = s.reporterProgram + " ";
  s.commandLine += kCrashReporterArgument;
  s.commandLine += " ";
  s.commandLine += s.iniPath.View();
}

void CrashReporter::SetFallbackBaseFolder(const char* baseFolder) {
  CrashReportSettings& s = settings_;
  // Cleared before the checks, so a null or empty base removes an earlier fallback. With a
  // reporter program there is none, because no dated folder name was made.
  s.fallbackFolder.Clear();
  if (!s.reporterProgram.Empty() || baseFolder == nullptr || baseFolder[0] == '\0') return;
  LabeledString base(baseFolder);
  if (base.Back() != '/') base += '/';
  s.fallbackFolder = base + s.folderName.View();
  s.fallbackFolder += '/';
}

// The callback runs inside the crash handler, so it is bound by the same limits as the handler.
// `silent` suppresses the closing notice, which is given only when no reporter program is set.
void CrashReporter::SetCallback(CrashReportCallbackFunction callback, bool silent) {
  settings_.callback = callback;
  settings_.silent = silent;
}

bool CrashReporter::Install() {
  CrashReporter* expected = nullptr;
  // On failure `expected` receives the reporter already installed. Installing the same object
  // again therefore returns true without another SetCrashFilter call, which would record this
  // filter as its own predecessor; a different object gets false.
  if (!gInstalled.compare_exchange_strong(expected, this)) return expected == this;
  settings_.previousFilter = SetCrashFilter(CrashReporterFilter);
  return true;
}

// Lists a file in the report's ini without copying or checking it. The "path|description" text is
// joined here because the crash handler should not have to allocate.
void CrashReporter::AddFile(const char* path, const char* description) {
  CrashReportFileEntry entry;
  entry.path = path != nullptr ? path : "";
  entry.description = description != nullptr ? description : "";
  for (size_t i = 0; i < entry.path.Size(); ++i)
    if (entry.path[i] == '\\') entry.path[i] = '/';
  entry.entryText = entry.path + "|";
  entry.entryText += entry.description.View();
  settings_.files.push_back(std::move(entry));
}

bool CrashReporter::IsInstalled() const { return gInstalled.load(std::memory_order_acquire) == this; }

int32_t CrashReporter::HandleException(const CrashContext& context) {
  // Declines, so that an attached debugger gets the fault instead of a report.
  if (CrashIsDebuggerAttached()) return kCrashContinueSearch;
  return WriteCrashReport(context, settings_);
}

CrashReporter* CrashReporter::GetInstalled() { return gInstalled.load(std::memory_order_acquire); }

// Unlike HandleException, which reports whatever signal it is given, this entry also lets SIGTRAP
// pass.
int32_t CrashReporterFilter(const CrashContext& context) {
  CrashReporter* reporter = CrashReporter::GetInstalled();
  if (reporter == nullptr || CrashIsDebuggerAttached()) return kCrashContinueSearch;
  if (context.signalNumber == SIGTRAP) return kCrashContinueSearch;  // a breakpoint is the debugger's
  return WriteCrashReport(context, reporter->GetSettings());
}

// Expects a bare file name, not a path. Null counts as not excluded, so a fault in an unnamed
// module is still reported.
bool IsExcludedCrashModule(const char* moduleFileName) {
  if (moduleFileName == nullptr) return false;
  for (const char* name : kExcludedModules)
    if (EqualsIgnoringCase(name, moduleFileName)) return true;
  return false;
}

uint32_t GetCrashExceptionCode(const CrashContext& context) {
  const siginfo_t* info = SignalInfo(context);
  // si_code tells why the signal came: on Linux positive values are raised by the kernel for a
  // real fault, while zero and negative ones mean that a process sent it.
  int cause = info != nullptr ? info->si_code : 0;
  switch (context.signalNumber) {
    case SIGSEGV: {
      // A fault near the stack pointer is the stack running out: below it
      // (a call's return address, a push), or just above it, where a new
      // frame's first store lands when the frame was made by moving the
      // stack pointer into the guard pages first.
      uint64_t address = info != nullptr ? reinterpret_cast<uint64_t>(info->si_addr) : 0;
      uint64_t stackPointer = Register(context, REG_RSP);
      // The smaller value is taken from the larger because unsigned subtraction would wrap. With
      // the stack pointer at 0x7ffc00001000, a fault at 0x7ffc00000ff8 is 8 bytes away and counts
      // as stack overflow; one at 0x10 is far outside the reach.
      const uint64_t distance = address <= stackPointer ? stackPointer - address : address - stackPointer;
      // A signal sent by a process has no fault address to judge, and an address of 0 is a null
      // access or one the kernel gives no address for. Both stay access violations.
      if (cause > 0 && address != 0 && distance <= kStackOverflowReach) return kStackOverflow;
      return kAccessViolation;
    }
    case SIGBUS:
      return cause == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGILL:
      return (cause == ILL_PRVOPC || cause == ILL_PRVREG) ? 0xC0000096 : 0xC000001D;
    case SIGFPE:
      // The cause selects the arithmetic code; an unlisted cause, such as a signal sent with kill,
      // is named an invalid operation.
      switch (cause) {
        case FPE_INTDIV: return 0xC0000094;
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTSUB: return 0xC000008C;
        default: return 0xC0000090;
      }
    case SIGABRT:
      return 0x40000015;
    case SIGTRAP:
      return 0x80000003;
    default:
      // No row of the name table has code 0, so other signals show up as the unknown exception.
      return 0;
  }
}

const char* GetExceptionCodeName(uint32_t code) {
  for (const ExceptionName& entry : kExceptionNames)
    if (entry.code == code) return entry.name;
  return kUnknownExceptionName;
}

// ---------------------------------------------------------------------------
// The text log's sections

void WriteCrashSystemInfo(CrashLogWriter& log, CrashText& dateTime) {
  const CrashProcessFacts& facts = GetCrashProcessFacts();
  char buffer[kCrashLogMaxLine];
  CrashText line(buffer, sizeof(buffer));

  // The caller's buffer receives the formatted time because WriteCrashReport puts the same text in
  // the ini file; formatting it twice could give two different seconds.
  dateTime.Clear();
  CrashAppendDateTime(dateTime, CrashCurrentUnixTime(), facts.utcOffsetSeconds, false);
  line.Append("Time: ").Append(dateTime.CStr());
  WriteLine(log, line);

  const char* program = GetCrashExecutablePath();
  line.Append("Program: ").Append(program[0] != '\0' ? program : "(unknown program)");
  line.Append(", user: ").Append(facts.userName[0] != '\0' ? facts.userName : "(unknown user)");
  WriteLine(log, line);

  struct utsname system;
  if (uname(&system) == 0) {
    line.Append("System: ").Append(system.sysname).AppendChar(' ').Append(system.release).AppendChar(' ');
    line.Append(system.machine);
    WriteLine(log, line);
  }

  // Static, like statusText below, to spare the signal stack 8 KB.
  static char memoryText[4096];
  CrashReadFile("/proc/meminfo", memoryText, sizeof(memoryText));
  uint64_t total = FindKilobyteValue(memoryText, "MemTotal");
  uint64_t available = FindKilobyteValue(memoryText, "MemAvailable");
  uint64_t swapTotal = FindKilobyteValue(memoryText, "SwapTotal");
  uint64_t swapFree = FindKilobyteValue(memoryText, "SwapFree");
  static char statusText[4096];
  CrashReadFile("/proc/self/status", statusText, sizeof(statusText));
  uint64_t virtualUsed = FindKilobyteValue(statusText, "VmSize");
  // A 64-bit process has 47 bits of user address space.
  constexpr uint64_t kAddressSpace = uint64_t{1} << 47;

  // With 16000 in total and 4000 available this is 100 - 25 = 75%. An unreadable meminfo gives a
  // total of 0, and the test keeps that from dividing by zero.
  line.Append("Memory load: ").AppendUnsigned(total > 0 ? 100 - available * 100 / total : 0).AppendChar('%');
  WriteLine(log, line);
  AppendMegabytesLine(log, "Physical memory", total, available);
  AppendMegabytesLine(log, "Swap space", swapTotal, swapFree);
  AppendMegabytesLine(log, "Virtual address space", kAddressSpace, kAddressSpace - virtualUsed);
}

void WriteCrashRegisters(CrashLogWriter& log, const CrashContext& context) {
  char buffer[kCrashLogMaxLine];
  CrashText line(buffer, sizeof(buffer));
  // The line is still empty here, so this writes the blank line before the heading.
  WriteLine(log, line);
  line.Append("Registers:");
  WriteLine(log, line);
  uint64_t segments = Register(context, REG_CSGSFS);  // cs, gs, fs, ss in 16-bit parts
  struct Named {
    const char* name;
    uint64_t value;
  };
  const Named rows[][3] = {
      {{"RDI", Register(context, REG_RDI)}, {"RSI", Register(context, REG_RSI)}, {"RAX", Register(context, REG_RAX)}},
      {{"RBX", Register(context, REG_RBX)}, {"RCX", Register(context, REG_RCX)}, {"RDX", Register(context, REG_RDX)}},
      {{"RIP", Register(context, REG_RIP)}, {"RBP", Register(context, REG_RBP)}, {"CS", segments & 0xFFFF}},
      {{"EFL", Register(context, REG_EFL)}, {"RSP", Register(context, REG_RSP)}, {"SS", (segments >> 48) & 0xFFFF}},
      {{"R8", Register(context, REG_R8)}, {"R9", Register(context, REG_R9)}, {"R10", Register(context, REG_R10)}},
      {{"R11", Register(context, REG_R11)}, {"R12", Register(context, REG_R12)}, {"R13", Register(context, REG_R13)}},
      {{"R14", Register(context, REG_R14)}, {"R15", Register(context, REG_R15)}, {"ERR", Register(context, REG_ERR)}},
  };
  for (const auto& row : rows) {
    for (int i = 0; i < 3; ++i) {
      if (i > 0) line.AppendChar(' ');
      // Fixed at 16 digits, which keeps the three columns aligned whatever the values are.
      line.Append(row[i].name).AppendChar('=').AppendHex(row[i].value, 16);
    }
    WriteLine(log, line);
  }
}

void WriteCrashStackDump(CrashLogWriter& log, uint64_t stackPointer) {
  char buffer[kCrashLogMaxLine];
  CrashText line(buffer, sizeof(buffer));
  line.Append("Stack:");
  WriteLine(log, line);
  // The dump covers at most kCrashStackDumpWords words and is cut at the end of the stack's
  // mapping, since what lies beyond belongs to something else or to nothing.
  uint64_t end = stackPointer + kCrashStackDumpWords * sizeof(uint64_t);
  uint64_t mappingEnd = CrashFindMappingEnd(stackPointer);
  if (mappingEnd != 0 && mappingEnd < end) end = mappingEnd;
  if (mappingEnd == 0) end = stackPointer;  // not mapped: nothing to show
  // A stack pointer that is not a multiple of 8 is rounded down: 0x1004 starts the dump at 0x1000.
  // Each row covers 32 bytes.
  for (uint64_t row = stackPointer & ~uint64_t{7}; row < end; row += 4 * sizeof(uint64_t)) {
    line.AppendHex(row, 16).Append(": ");
    unsigned char bytes[32];
    int words = 0;
    for (; words < 4 && row + words * sizeof(uint64_t) < end; ++words) {
      uint64_t word = 0;
      // Read through the helper, not by a plain load, because a second fault here would cost the
      // rest of the report.
      if (!CrashReadMemory(&word, reinterpret_cast<const void*>(row + words * sizeof(uint64_t)), sizeof(word))) break;
      // Keeps the bytes in memory order for the character column, while the hexadecimal column
      // shows the word's value, whose lowest byte comes first in memory.
      std::memcpy(bytes + words * sizeof(uint64_t), &word, sizeof(word));
      line.AppendHex(word, 16).AppendChar(' ');
    }
    // 17 blanks stand for a missing word (16 digits and a space), so the character column stays in
    // place in a short row.
    for (int filler = words; filler < 4; ++filler) line.Append("                 ");
    // The characters: control bytes and bytes outside ASCII as '.', so the
    // log stays plain text.
    line.AppendChar(' ');
    for (int i = 0; i < words * 8; ++i) line.AppendChar(bytes[i] < 32 || bytes[i] >= 127 ? '.' : static_cast<char>(bytes[i]));
    WriteLine(log, line);
    if (words < 4) break;  // unreadable memory ends the dump
  }
}

namespace {

// Carries the log and the running number between the enumeration's callbacks.
struct ModuleListState {
  CrashLogWriter* log;
  uint32_t index;
};

bool WriteCrashModuleInfo(const LoadedModuleInfo& module, void* context) {
  ModuleListState& state = *static_cast<ModuleListState*>(context);
  // The loader reports the main program with an empty name, so the executable's path stands in for
  // it.
  const char* path = module.path != nullptr && module.path[0] != '\0' ? module.path : GetCrashExecutablePath();
  char buffer[kCrashLogMaxLine];
  CrashText line(buffer, sizeof(buffer));
  line.AppendUnsigned(state.index++).Append(". ").Append(path).Append(" base ").AppendAddress(module.start);
  line.Append(" size ").AppendUnsigned(module.size);
  struct stat info;
  // Names without a leading '/', such as that of the kernel's vdso, have no file to ask about;
  // their line goes without file size and date.
  if (path[0] == '/' && stat(path, &info) == 0) {
    line.Append(" file size ").AppendUnsigned(static_cast<uint64_t>(info.st_size)).Append(" modified ");
    CrashAppendDateTime(line, static_cast<int64_t>(info.st_mtime), GetCrashProcessFacts().utcOffsetSeconds, false);
  }
  char buildId[160];
  // Set empty first, so that a module without a build id leaves the text out.
  buildId[0] = '\0';
  GetModuleBuildId(module, buildId, sizeof(buildId));
  if (buildId[0] != '\0') line.Append(" build id ").Append(buildId);
  WriteLine(*state.log, line);
  return true;
}

}  // namespace

void WriteCrashModuleList(CrashLogWriter& log) {
  char buffer[64];
  CrashText line(buffer, sizeof(buffer));
  line.Append("Modules:");
  WriteLine(log, line);
  ModuleListState state{&log, 1};
  EnumerateLoadedModules(WriteCrashModuleInfo, &state);
}

// Writes an 8-byte mark, two version words and then tagged sections. A false result means the file
// is incomplete, and WriteCrashReport then deletes it instead of listing it.
bool WriteCrashMachineState(int fd, const CrashContext* context) {
  if (context == nullptr || context->machineContext == nullptr) return false;
  const ucontext_t* machine = MachineContext(*context);
  static const char kMagic[8] = {'O', 'R', 'R', 'C', 'R', 'A', 'S', 'H'};
  uint32_t version[2] = {kCrashStateVersion, 0};
  if (!CrashWriteAll(fd, kMagic, sizeof(kMagic)) || !CrashWriteAll(fd, version, sizeof(version))) return false;
  // A null signal info leaves section 1 out altogether, as null floating-point state does section
  // 3, so a reader must go by the tags and not by position.
  if (context->signalInfo != nullptr && !WriteSection(fd, 1, context->signalInfo, sizeof(siginfo_t))) return false;
  if (!WriteSection(fd, 2, machine->uc_mcontext.gregs, sizeof(machine->uc_mcontext.gregs))) return false;
  if (machine->uc_mcontext.fpregs != nullptr &&
      !WriteSection(fd, 3, machine->uc_mcontext.fpregs, sizeof(*machine->uc_mcontext.fpregs)))
    return false;

  // Stack memory: from just below the stack pointer (the red zone) to the
  // end of its mapping, at most 64 KB, as far as it can be read.
  uint64_t stackPointer = Register(*context, REG_RSP);
  // The 128 bytes below the stack pointer may hold live data of a leaf function under the x86-64
  // calling convention. A stack pointer of 0x7000 gives a start of 0x6F80 and an end of at most
  // 0x16F80.
  uint64_t start = stackPointer > 128 ? stackPointer - 128 : 0;
  uint64_t end = CrashFindMappingEnd(stackPointer);
  // An unmapped stack pointer makes the range empty, and the section then holds just the start
  // address.
  if (end == 0 || end > start + 65536) end = end == 0 ? start : start + 65536;
  static unsigned char stackCopy[65536 + sizeof(uint64_t)];
  // The first 8 bytes give the address the copy begins at; without them the stack bytes could not
  // be matched to the registers.
  std::memcpy(stackCopy, &start, sizeof(start));
  uint64_t copied = 0;
  while (start + copied < end) {
    uint64_t piece = end - (start + copied);
    // Copied in pieces so that an unreadable page ends the copy but keeps what came before it.
    if (piece > 4096) piece = 4096;
    if (!CrashReadMemory(stackCopy + sizeof(uint64_t) + copied, reinterpret_cast<const void*>(start + copied), piece))
      break;
    copied += piece;
  }
  if (!WriteSection(fd, 4, stackCopy, sizeof(uint64_t) + copied)) return false;

  if (!WriteFileSection(fd, 5, "/proc/self/maps")) return false;
  uint32_t ids[2] = {static_cast<uint32_t>(getpid()), static_cast<uint32_t>(CrashCurrentThreadId())};
  if (!WriteSection(fd, 6, ids, sizeof(ids))) return false;
  return WriteFileSection(fd, 7, "/proc/self/auxv");
}

// Gives 32 hexadecimal digits without dashes, used as the unique part of the temporary folder's
// name.
LabeledString MakeGuidHexText() {
  unsigned char bytes[16] = {};
  size_t have = 0;
  while (have < sizeof(bytes)) {
    ssize_t got = getrandom(bytes + have, sizeof(bytes) - have, 0);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  if (have < sizeof(bytes)) {
    // No random source: time and process id still make the folder unique enough.
    uint64_t seed = static_cast<uint64_t>(CrashCurrentUnixTime()) ^ (static_cast<uint64_t>(getpid()) << 32);
    for (size_t i = 0; i < sizeof(bytes); ++i) {
      seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
      // The top byte is used because the low bits of such a multiply-and-add generator repeat
      // after short periods.
      bytes[i] = static_cast<unsigned char>(seed >> 56);
    }
  }
  // Keeps the low four bits and sets the high ones: 0xFF becomes 0x4F here, and 0xBF in the line
  // below.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // variant 1
  char text[33];
  CrashText hex(text, sizeof(text));
  for (unsigned char byte : bytes) hex.AppendHex(byte, 2);
  return LabeledString(hex.CStr());
}

// ---------------------------------------------------------------------------
// The report

int32_t WriteCrashReport(const CrashContext& context, CrashReportSettings& settings) {
  // The exchange lets one caller through even when several threads fault together; the others get
  // "continue search" at once.
  if (gAlreadyReported.exchange(true) || gReporting.exchange(true)) return kCrashContinueSearch;

  // The module of the faulting instruction.
  uint64_t instruction = Register(context, REG_RIP);
  static char modulePath[1040];
  const char* moduleName = kCrashUnknownModuleName;
  ModuleLookup lookup{instruction, modulePath, sizeof(modulePath), false};
  // A lookup that times out or finds nothing leaves the unknown-module name and the report goes
  // on, so the exclusion below applies only to modules that could be identified.
  if (CrashGuardedCall(FindModuleGuarded, &lookup, kCrashModuleListTimeoutMilliseconds) && lookup.found) {
    moduleName = FileNameOf(modulePath);
    if (IsExcludedCrashModule(moduleName)) {
      gReporting.store(false);
      return kCrashContinueSearch;
    }
  }

  bool usedFallback = false;
  // Done before any file is opened, as it fills gPaths, which the steps below read. When the
  // planned folder and the fallback both fail, there is nowhere to write and the fault is passed
  // on.
  if (!CreateReportFolder(settings.folder.CStr())) {
    usedFallback = !settings.fallbackFolder.Empty() && CreateReportFolder(settings.fallbackFolder.CStr());
    if (!usedFallback) {
      gReporting.store(false);
      return kCrashContinueSearch;
    }
  }
  if (usedFallback) {
    // Said in the log (standard output) even in batch mode: a user looking
    // beside the program must learn where the report went instead.
    static char notice[kLoaderErrorBufferSize];
    CrashText text(notice, sizeof(notice));
    text.Append("The crash report could not be written to ").Append(settings.folder.CStr());
    text.Append("; it went to ").Append(gPaths.folder).Append(" instead.\n");
    CrashWriteAll(STDOUT_FILENO, text.CStr(), text.Size());
  }
  // The folder exists at this point but is still empty; the callback gets the path really used,
  // numbered or fallback.
  if (settings.callback != nullptr) settings.callback(gPaths.folder);

  CrashIniWriter ini;
  ini.Create(gPaths.iniPath);
  ini.Write(kCrashIniSection, kCrashIniIdentity1Key, settings.identity1.CStr());
  ini.Write(kCrashIniSection, kCrashIniIdentity2Key, settings.identity2.CStr());
  ini.Write(kCrashIniSection, kCrashIniFolderKey, gPaths.folder);
  // Identity and folder reach the disk before the riskier steps, so a report that breaks off later
  // can still be attributed.
  ini.Flush();

  // O_SYNC sends each write to the disk before the next step, so a log cut off by a further fault
  // keeps its earlier lines.
  int logFd = open(gPaths.logPath, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
  if (logFd < 0) {
    ini.Close();
    // Without a log the report is given up. The ini file goes first because rmdir removes only an
    // empty folder.
    unlink(gPaths.iniPath);
    rmdir(gPaths.folder);
    gReporting.store(false);
    return kCrashContinueSearch;
  }

  int32_t fileNumber = 1;
  char key[32];
  // Numbers the ini's file keys from 1 in order of the calls. The number advances only here, so a
  // state file that failed leaves no gap before the added files.
  auto writeFileEntry = [&](const char* entryText) {
    CrashText keyText(key, sizeof(key));
    keyText.Append(kCrashIniFileKeyPrefix).AppendUnsigned(static_cast<uint64_t>(fileNumber++));
    ini.Write(kCrashIniSection, key, entryText);
  };
  writeFileEntry(gPaths.logEntry);

  CrashLogWriter log(logFd);
  char buffer[kCrashLogMaxLine];
  CrashText line(buffer, sizeof(buffer));
  const uint32_t code = GetCrashExceptionCode(context);
  const siginfo_t* info = SignalInfo(context);

  line.Append(settings.identity1.CStr()).AppendChar(' ').Append(settings.identity2.CStr());
  WriteLine(log, line);
  line.Append(moduleName).Append(" caused ").Append(GetExceptionCodeName(code)).Append(" (0x").AppendHex(code, 8);
  line.Append(") in module ").Append(moduleName).Append(" at ").AppendHex(Register(context, REG_CSGSFS) & 0xFFFF, 4);
  line.AppendChar(':').AppendHex(instruction, 16);
  WriteLine(log, line);
  line.Append("Signal ").AppendSigned(context.signalNumber).Append(", cause ").AppendSigned(info != nullptr ? info->si_code : 0);
  WriteLine(log, line);

  char dateTimeBuffer[64];
  CrashText dateTime(dateTimeBuffer, sizeof(dateTimeBuffer));
  WriteCrashSystemInfo(log, dateTime);
  // Taken from the log section just written, so that both files show the same time.
  ini.Write(kCrashIniSection, kCrashIniTimeKey, dateTime.CStr());

  // A stack overflow has its own code and skips this line, although it also comes from SIGSEGV.
  if (code == kAccessViolation && info != nullptr) {
    // Bit 1 of the page-fault error code tells a write from a read.
    bool write = (Register(context, REG_ERR) & 2) != 0;
    line.Append(write ? "Write to location " : "Read from location ");
    line.AppendAddress(reinterpret_cast<uint64_t>(info->si_addr)).Append(" caused an access violation.");
    WriteLine(log, line);
  }

  WriteCrashRegisters(log, context);

  WriteLine(log, line);
  line.Append("Bytes at RIP:");
  WriteLine(log, line);
  for (int i = 0; i < 16; ++i) {
    unsigned char byte = 0;
    if (CrashReadMemory(&byte, reinterpret_cast<const void*>(instruction + static_cast<uint64_t>(i)), 1))
      line.AppendHex(byte, 2).AppendChar(' ');
    else
      line.Append("?? ");
  }
  WriteLine(log, line);

  WriteLine(log, line);
  WriteCrashStackDump(log, Register(context, REG_RSP));
  WriteLine(log, line);
  // When the time runs out, modules already written stay in the log and the remark follows them.
  if (!CrashGuardedCall(WriteModuleListGuarded, &log, kCrashModuleListTimeoutMilliseconds)) {
    line.Append("(the module list could not be read)");
    WriteLine(log, line);
  }
  WriteLine(log, line);
  line.Append("End of ").Append(kCrashLogFileName);
  WriteLine(log, line);
  log.Flush();
  close(logFd);

  // The state file is optional: failing to open or complete it leaves the log and ini as a valid
  // report.
  int stateFd = open(gPaths.dumpPath, O_WRONLY | O_CREAT | O_TRUNC | O_SYNC | O_CLOEXEC, 0644);
  if (stateFd >= 0) {
    bool written = WriteCrashMachineState(stateFd, &context);
    close(stateFd);
    if (written)
      writeFileEntry(gPaths.dumpEntry);
    else
      unlink(gPaths.dumpPath);
  }

  for (const CrashReportFileEntry& file : settings.files) writeFileEntry(file.entryText.CStr());
  ini.Flush();
  // The ini must be complete and closed before the reporter program starts, because its path is
  // all the program is told about the report.
  ini.Close();

  if (!settings.reporterProgram.Empty()) {
    if (!LaunchReporterProgram(settings.reporterProgram.CStr(), gPaths.iniPath)) {
      // Nobody would collect the temporary folder if the program did not start, so it is removed
      // and the fault counts as unhandled.
      CrashDeleteFolderRecursive(gPaths.folder);
      gReporting.store(false);
      return kCrashContinueSearch;
    }
  } else if (!settings.silent) {
    static char message[kLoaderErrorBufferSize];
    CrashText text(message, sizeof(message));
    text.Append("The program has crashed. A report was written to the folder ").Append(gPaths.folder).Append(".\n");
    // The log may have taken over the standard streams: the user's terminal
    // gets the notice on the stream it had, and the log gets it too.
    const int terminal = GetOriginalStderrForCrash();
    CrashWriteAll(terminal, text.CStr(), text.Size());
    // When the original error stream is still descriptor 2 the first write was enough; otherwise
    // the streams were redirected and the log needs its own copy.
    if (terminal != STDERR_FILENO) CrashWriteAll(STDOUT_FILENO, text.CStr(), text.Size());
    if (IsMessageBoxDisplayAvailable()) {
      MessageBoxCall call{text.CStr()};
      // The time limit keeps an unanswered or stuck message box from holding the crashed process
      // for good.
      CrashGuardedCall(ShowCrashMessageBox, &call, kCrashMessageBoxTimeoutMilliseconds);
    }
  }

  gReporting.store(false);
  return kCrashHandled;
}

}  // namespace orrery
