/*
 * Walks a stack into fixed member arrays, has the frames named by other processes, then hands them
 * one by one to virtual report methods. CollectCallstack fills frames_ and modules_; naming stores
 * offsets into symbolAnswers_ or scriptAnswers_; ReportCollectedFrames turns both into entries.
 * The three steps must run in that order, because each reads what the one before left in the
 * walker. Frames inside a module go to the symbols program, the rest to the script runtime. The
 * module functions above the walker iterate the dynamic loader's list and also serve callers
 * without a walker.
 */
#include "app/crash/StackWalk.h"

#define UNW_LOCAL_ONLY
#include <elf.h>
#include <fcntl.h>
#include <libunwind.h>
#include <link.h>
#include <sys/utsname.h>
#include <ucontext.h>
#include <unistd.h>

#include <string.h>

#include <cstring>

#include "app/crash/CrashChildProcess.h"
#include "app/crash/CrashSafeIo.h"
#include "app/crash/CrashSymbols.h"
#include "script/ScriptRuntimeApi.h"

namespace orrery {

namespace {

// CollectCallstack copies sizeof(unw_context_t) bytes straight out of the signal's machine
// context, so a difference in size would cut the registers short or read past them.
static_assert(sizeof(unw_context_t) == sizeof(ucontext_t), "the unwinder takes the kernel's signal context as it is");

constexpr const char* kUnknownModuleText = "(unknown module)";
constexpr const char* kNoSourceFileText = "(no source file)";
constexpr const char* kUnknownFunctionText = "(unknown function)";

// Truncates rather than fails, and terminates the target unless its size is 0, when nothing is
// written: "abcdef" into 4 bytes gives "abc". A null source counts as empty text.
void CopyText(char* target, size_t size, const char* source) {
  if (size == 0) return;
  size_t length = source != nullptr ? std::strlen(source) : 0;
  if (length >= size) length = size - 1;
  if (length > 0) std::memcpy(target, source, length);
  target[length] = '\0';
}

// Returns a pointer into `path`, not a copy, so the result lives only as long as the path does. A
// path without a slash is returned whole.
const char* FileNameOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

const char* ModulePath(const LoadedModuleInfo& module) {
  if (module.path != nullptr && module.path[0] != '\0') return module.path;
  return GetCrashExecutablePath();  // the program itself has no name in the loader's list
}

// The extent runs from the lowest segment start to the highest segment end, gaps included. With a
// bias of 0x7000 and segments at 0 (0x1000 bytes) and 0x3000 (0x800 bytes), start is 0x7000 and
// size 0x3800. The path still points at the loader's own string.
void FillModuleExtent(const dl_phdr_info* info, LoadedModuleInfo& module) {
  uint64_t low = UINT64_MAX, high = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    uint64_t begin = info->dlpi_addr + header.p_vaddr;
    uint64_t end = begin + header.p_memsz;
    if (begin < low) low = begin;
    if (end > high) high = end;
  }
  module.path = info->dlpi_name;
  module.loadBias = info->dlpi_addr;
  // Without a loadable segment, low and high keep their initial values; the module then gets its
  // bias as start and size 0, so no address falls inside it.
  module.start = high > low ? low : info->dlpi_addr;
  module.size = high > low ? high - low : 0;
  module.programHeaders = info->dlpi_phdr;
  module.programHeaderCount = info->dlpi_phnum;
}

struct EnumerateState {
  LoadedModuleVisitor visit;
  void* context;
};

// Turns the visitor's answer round: a visitor returns true to go on, while dl_iterate_phdr goes on
// at 0 and stops at any other value.
int EnumerateCallback(dl_phdr_info* info, size_t, void* data) {
  EnumerateState& state = *static_cast<EnumerateState*>(data);
  LoadedModuleInfo module;
  FillModuleExtent(info, module);
  return state.visit(module, state.context) ? 0 : 1;
}

struct FindState {
  uint64_t address;
  LoadedModuleInfo* module;
  char* pathBuffer;
  size_t pathBufferSize;
  bool found;
};

// Tests each loadable segment on its own, so an address in a gap between two segments does not
// match here, although it lies within the module's extent.
int FindCallback(dl_phdr_info* info, size_t, void* data) {
  FindState& state = *static_cast<FindState*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_LOAD) continue;
    uint64_t begin = info->dlpi_addr + header.p_vaddr;
    if (state.address >= begin && state.address < begin + header.p_memsz) {
      FillModuleExtent(info, *state.module);
      // The path is copied and module->path redirected to the copy, so the result no longer
      // depends on the loader's string. ModulePath has to run first, while path still holds the
      // loader's name, to put the executable's path in place of an empty one.
      CopyText(state.pathBuffer, state.pathBufferSize, ModulePath(*state.module));
      state.module->path = state.pathBuffer;
      state.found = true;
      return 1;
    }
  }
  return 0;
}

// A short read counts as failure, so callers never use a half-filled structure. pread takes its
// own offset, so the order of the reads does not matter.
bool ReadExact(int fd, void* buffer, size_t size, uint64_t offset) {
  return pread(fd, buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

struct DescribeCall {
  uint64_t address;
  char* buffer;
  size_t bufferSize;
  bool found;
};

// Calls both runtime functions without checking them; DescribeUnknownAddress does that first.
// `found` stays false when the runtime returns null or when only blanks are left after trimming.
void DescribeWithScriptRuntime(void* argument) {
  DescribeCall& call = *static_cast<DescribeCall*>(argument);
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  char* text = api.ScriptApiDescribeCodeAddress(reinterpret_cast<void*>(call.address));
  if (text == nullptr) return;
  // The runtime's text starts with a space and may end with a line end.
  const char* start = text;
  while (*start == ' ') ++start;
  CopyText(call.buffer, call.bufferSize, start);
  size_t length = std::strlen(call.buffer);
  while (length > 0 && (call.buffer[length - 1] == '\n' || call.buffer[length - 1] == ' ')) call.buffer[--length] = '\0';
  call.found = length > 0;
  // Frees the pointer the runtime returned, not `start`, which may have moved past leading spaces.
  // It comes last because `start` points into the same block.
  api.ScriptApiFree(text);
}

struct ModuleReportState {
  CallStackWalker* walker;
  bool any;
};

}  // namespace

// strerrordesc_np yields null for a number it does not know, hence the fallback text. Code 0 goes
// to the system's side.
const char* DescribeStackWalkError(int32_t code) {
  const char* text = code < 0 ? unw_strerror(code) : strerrordesc_np(code);
  return text != nullptr ? text : "unknown error";
}

// Ends each text at its first byte instead of wiping the buffers, which are 2048 bytes apiece.
// Bytes of an earlier frame stay behind the terminator, so the fields may only be read as C
// strings.
void CallstackEntry::Clear() {
  address = 0;
  name[0] = undecoratedName[0] = fullUndecoratedName[0] = '\0';
  displacement = 0;
  lineNumber = lineDisplacement = 0;
  sourceFile[0] = moduleName[0] = loadedImageName[0] = '\0';
  moduleBase = 0;
}

void EnumerateLoadedModules(LoadedModuleVisitor visit, void* context) {
  EnumerateState state{visit, context};
  dl_iterate_phdr(EnumerateCallback, &state);
}

// On success module.path points at `pathBuffer`, which must outlive the use of `module`. On
// failure neither `module` nor the buffer has been written.
bool FindModuleForAddress(uint64_t address, LoadedModuleInfo& module, char* pathBuffer, size_t pathBufferSize) {
  FindState state{address, &module, pathBuffer, pathBufferSize, false};
  dl_iterate_phdr(FindCallback, &state);
  return state.found;
}

// Reads the notes from the mapped module rather than its file, through CrashReadMemory, whose
// failure ends the search. A note is a header, a name and a description, each of the last two
// padded to 4 bytes.
void GetModuleBuildId(const LoadedModuleInfo& module, char* buffer, size_t bufferSize) {
  CrashText text(buffer, bufferSize);
  const ElfW(Phdr)* headers = static_cast<const ElfW(Phdr)*>(module.programHeaders);
  for (uint32_t i = 0; i < module.programHeaderCount; ++i) {
    if (headers[i].p_type != PT_NOTE) continue;
    uint64_t position = module.loadBias + headers[i].p_vaddr;
    uint64_t end = position + headers[i].p_memsz;
    while (position + sizeof(ElfW(Nhdr)) <= end) {
      ElfW(Nhdr) note;
      if (!CrashReadMemory(&note, reinterpret_cast<const void*>(position), sizeof(note))) return;
      uint64_t nameStart = position + sizeof(note);
      // Rounds the length up to a multiple of 4: a 5-byte name takes 8 bytes. A usual build id
      // note has 12 bytes of header, 4 of name and 20 of description, so the next one starts 36
      // bytes on.
      uint64_t descStart = nameStart + ((note.n_namesz + 3u) & ~3u);
      uint64_t next = descStart + ((note.n_descsz + 3u) & ~3u);
      // A note that runs past its segment, or does not move forward, ends this segment only; the
      // loop goes on with the next program header. The second test keeps the inner loop from
      // standing still.
      if (next > end || next <= position) break;
      char name[4] = {};
      if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 &&
          CrashReadMemory(name, reinterpret_cast<const void*>(nameStart), 4) && std::memcmp(name, "GNU", 4) == 0) {
        // At most 64 bytes become 128 digits, which fit the 160-character buffer that LoadModules
        // passes.
        for (uint32_t b = 0; b < note.n_descsz && b < 64; ++b) {
          unsigned char byte = 0;
          if (!CrashReadMemory(&byte, reinterpret_cast<const void*>(descStart + b), 1)) return;
          text.AppendHex(byte, 2);
        }
        return;
      }
      position = next;
    }
  }
}

// Returns string literals, so nothing has to be freed. Names that are not absolute paths, such as
// the vDSO's, have no file to open and give "unknown" at once.
const char* GetModuleSymbolType(const char* path) {
  if (path == nullptr || path[0] == '\0' || path[0] != '/') return "unknown";
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "unknown";
  const char* result = "unknown";
  ElfW(Ehdr) header;
  if (ReadExact(fd, &header, sizeof(header), 0) && std::memcmp(header.e_ident, ELFMAG, SELFMAG) == 0 &&
      header.e_ident[EI_CLASS] == ELFCLASS64 && header.e_shentsize == sizeof(ElfW(Shdr))) {
    bool symbolTable = false, exports = false, debugInfo = false;
    ElfW(Shdr) names;
    // Section names are offsets into one string section. When that cannot be read, the symbol
    // tables are still recognised by type, and only the debug information goes unnoticed.
    bool haveNames = header.e_shstrndx < header.e_shnum &&
                     ReadExact(fd, &names, sizeof(names), header.e_shoff + header.e_shstrndx * sizeof(ElfW(Shdr)));
    // The cap of 4096 bounds the number of reads, whatever count the header gives. An unreadable
    // section ends the loop, and the result rests on those seen so far.
    for (uint32_t i = 0; i < header.e_shnum && i < 4096; ++i) {
      ElfW(Shdr) section;
      if (!ReadExact(fd, &section, sizeof(section), header.e_shoff + i * sizeof(ElfW(Shdr)))) break;
      if (section.sh_type == SHT_SYMTAB) symbolTable = true;
      if (section.sh_type == SHT_DYNSYM) exports = true;
      if (haveNames && section.sh_name < names.sh_size) {
        // ".debug_info" has 11 characters; reading 11 into 12 zeroed bytes leaves the terminator
        // in place for strcmp.
        char name[12] = {};
        if (ReadExact(fd, name, 11, names.sh_offset + section.sh_name) && std::strcmp(name, ".debug_info") == 0)
          debugInfo = true;
      }
    }
    if (symbolTable)
      result = debugInfo ? "symbol table and debug information" : "symbol table";
    else
      result = exports ? "exported symbols" : "no symbols";
  }
  close(fd);
  return result;
}

// Keeps the pointer to the search path, not its text. LoadModules reads it later, so the caller's
// string must live until then.
CallStackWalker::CallStackWalker(int32_t options, const char* searchPath) : options_(options), searchPath_(searchPath) {
  entry_.Clear();
  line_[0] = '\0';
}

// Reports through the virtual methods, so it cannot be part of the constructor, where overrides
// would not yet be reached. modulesLoaded_ is set only once a module was reported; until then a
// later call tries again.
bool CallStackWalker::LoadModules() {
  if (modulesLoaded_) return true;
  // Symbols come from the modules' own tables, read by the unwinder, so
  // the search path only says where those files are.
  char searchPath[4096];
  CrashText path(searchPath, sizeof(searchPath));
  if ((options_ & kCallStackBuildSearchPath) != 0) {
    if (searchPath_ != nullptr && searchPath_[0] != '\0') path.Append(searchPath_).AppendChar(':');
    path.Append(".:");
    char folder[1040];
    if (getcwd(folder, sizeof(folder)) != nullptr) path.Append(folder).AppendChar(':');
    const char* executable = GetCrashExecutablePath();
    const char* slash = std::strrchr(executable, '/');
    if (slash != nullptr && slash != executable) path.Append(executable, static_cast<size_t>(slash - executable)).AppendChar(':');
  } else if (searchPath_ != nullptr) {
    path.Append(searchPath_);
  }
  OnSymbolsInitialised(path.CStr(), static_cast<uint32_t>(options_), GetCrashProcessFacts().userName);

  ModuleReportState state{this, false};
  EnumerateLoadedModules(
      [](const LoadedModuleInfo& module, void* context) {
        ModuleReportState& report = *static_cast<ModuleReportState*>(context);
        const char* modulePath = ModulePath(module);
        char buildId[160];
        buildId[0] = '\0';
        if ((report.walker->options() & kCallStackReadFileVersions) != 0) GetModuleBuildId(module, buildId, sizeof(buildId));
        report.walker->OnLoadModule(modulePath, FileNameOf(modulePath), module.start, module.size, 0,
                                    GetModuleSymbolType(modulePath), modulePath, buildId);
        report.any = true;
        return true;
      },
      &state);
  modulesLoaded_ = state.any;
  return state.any;
}

// Has no bounds check of its own: CollectCallstack keeps frameCount_ below kMaxCallStackFrames
// before each call. The frame starts with module -1 and gets an index only when a module is found.
void CallStackWalker::RecordFrame(uint64_t address, bool exact) {
  RawFrame& frame = frames_[frameCount_++];
  frame = RawFrame{address, -1, exact, false, false, 0, 0, 0};
  // A return address names the call: the instruction before it is looked
  // up, so that a call at the very end of a function is not taken for the
  // next one.
  const uint64_t lookup = exact || address == 0 ? address : address - 1;
  // Neighbouring frames often share a module, so those already recorded are searched first, and
  // the loader's list is walked only for a new one.
  for (int32_t i = 0; i < moduleCount_; ++i) {
    if (lookup >= modules_[i].start && lookup - modules_[i].start < modules_[i].size) {
      frame.module = i;
      return;
    }
  }
  // With all 32 slots taken, a frame of yet another module keeps module -1 and is from then on
  // handled like an address that no module owns.
  if (moduleCount_ == kMaxFrameModules) return;
  LoadedModuleInfo module;
  FrameModule& slot = modules_[moduleCount_];
  // The path is written straight into the next free slot, but the slot counts only once
  // moduleCount_ is raised below. After a failed lookup the next frame uses it again.
  if (!FindModuleForAddress(lookup, module, slot.path, sizeof(slot.path))) return;
  slot.loadBias = module.loadBias;
  slot.start = module.start;
  slot.size = module.size;
  frame.module = moduleCount_++;
}

// Each call starts over and drops the frames of the last walk. LoadModules runs first, so the
// module list is reported ahead of the frames.
bool CallStackWalker::CollectCallstack(const CrashContext* context) {
  if (!modulesLoaded_) LoadModules();
  frameCount_ = 0;
  moduleCount_ = 0;

  unw_context_t unwindContext;
  unw_cursor_t cursor;
  int status;
  if (context != nullptr && context->machineContext != nullptr) {
    std::memcpy(&unwindContext, context->machineContext, sizeof(unwindContext));
    // The flag says that the context's instruction pointer is the interrupted instruction, not a
    // return address, so the unwinder looks up that very address for the first step.
    status = unw_init_local2(&cursor, &unwindContext, UNW_INIT_SIGNAL_FRAME);
  } else {
    // The context must be captured here and not in a helper: the unwinder needs the function that
    // captured it to be still active during the walk.
    unw_getcontext(&unwindContext);
    status = unw_init_local(&cursor, &unwindContext);
  }
  if (status != 0) {
    OnDebugHelpError("unw_init_local", status, 0);
    return false;
  }
  // Only addresses here: nothing that allocates or reads symbol tables.
  bool exact = true;
  while (frameCount_ < kMaxCallStackFrames) {
    unw_word_t ip = 0;
    if (unw_get_reg(&cursor, UNW_REG_IP, &ip) != 0) break;
    // A zero address ends the walk, except in the first frame: a call through a null pointer
    // faults at address 0, and the frames of its caller are still worth collecting.
    if (ip == 0 && frameCount_ > 0) break;
    RecordFrame(ip, exact);
    // The frame that a signal interrupted holds the interrupted instruction.
    exact = unw_is_signal_frame(&cursor) > 0;
    if (unw_step(&cursor) <= 0) break;
  }
  return true;
}

void CallStackWalker::NameCollectedFrames() {
  NameFramesFromModules();
  DescribeScriptFrames();
}

// Sends one request entry per frame and matches the answers by position. Any early return leaves
// frames unnamed, which ReportCollectedFrames handles.
void CallStackWalker::NameFramesFromModules() {
  CrashText request(request_, sizeof(request_));
  bool any = false;
  for (int32_t i = 0; i < frameCount_; ++i) {
    const RawFrame& frame = frames_[i];
    const uint64_t lookup = frame.exact || frame.address == 0 ? frame.address : frame.address - 1;
    const FrameModule* module = frame.module >= 0 ? &modules_[frame.module] : nullptr;
    // A frame without a module still gets an entry, with bias 0 and an empty path; leaving it out
    // would shift every later answer to the wrong frame.
    AppendCrashSymbolRequest(request, lookup, module != nullptr ? module->loadBias : 0,
                             module != nullptr ? module->path : "");
    any = any || module != nullptr;
  }
  // Nothing is started when no frame has a module. A full buffer may have cut the request, so it
  // is not sent at all.
  if (!any || request.Full()) return;
  const long got = CrashRunProgram(GetCrashSymbolsProgram(), request.CStr(), request.Size(), symbolAnswers_,
                                   sizeof(symbolAnswers_), kCrashSymbolsTimeoutMilliseconds);
  if (got <= 0) return;
  // One answer line per frame, in order.
  size_t at = 0;
  for (int32_t i = 0; i < frameCount_ && at < static_cast<size_t>(got); ++i) {
    const char* line = symbolAnswers_ + at;
    const char* end = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(got) - at));
    // A last line without its line end may be incomplete and is dropped.
    if (end == nullptr) break;
    uint64_t displacement = 0;
    const char* name = nullptr;
    size_t nameLength = 0;
    RawFrame& frame = frames_[i];
    if (frame.module >= 0 &&
        ReadCrashSymbolAnswer(line, static_cast<size_t>(end - line), &displacement, &name, &nameLength)) {
      frame.named = true;
      // The name stays where it is in symbolAnswers_ and is kept as offset and length. It has no
      // terminator, and a new naming run overwrites it.
      frame.textOffset = static_cast<uint32_t>(name - symbolAnswers_);
      frame.textLength = static_cast<uint32_t>(nameLength);
      // The displacement of the reported address, not of the one looked up.
      frame.displacement = displacement + (frame.exact || frame.address == 0 ? 0 : 1);
    }
    at = static_cast<size_t>(end - symbolAnswers_) + 1;
  }
}

// Runs in the copy of the process, where changes to the walker would not reach the original, so
// answers go back as text through `outputFd`. Frames that get no description are skipped, which is
// why each line carries its frame's index.
void CallStackWalker::DescribeInCopy(int outputFd, void* argument) {
  CallStackWalker& walker = *static_cast<CallStackWalker*>(argument);
  char text[kCallstackTextSize];
  // The 32 extra bytes hold the index, the space and the line end around a description of full
  // length.
  char line[kCallstackTextSize + 32];
  for (int32_t i = 0; i < walker.frameCount_; ++i) {
    const RawFrame& frame = walker.frames_[i];
    if (frame.module >= 0 || frame.address == 0) continue;
    text[0] = '\0';
    if (!walker.DescribeUnknownAddress(frame.address, text, sizeof(text)) || text[0] == '\0') continue;
    CrashText answer(line, sizeof(line));
    answer.AppendUnsigned(static_cast<uint64_t>(i)).AppendChar(' ');
    // A line end inside the description would end the answer early, so it becomes a space.
    for (const char* c = text; *c != '\0'; ++c) answer.AppendChar(*c == '\n' ? ' ' : *c);
    answer.AppendChar('\n');
    CrashWriteAll(outputFd, answer.CStr(), answer.Size());
  }
}

// Starts a copy only if some frame has an address but no module. Answers are assigned by the index
// in the line, not by position.
void CallStackWalker::DescribeScriptFrames() {
  bool any = false;
  for (int32_t i = 0; i < frameCount_; ++i) any = any || (frames_[i].module < 0 && frames_[i].address != 0);
  if (!any) return;
  const long got =
      CrashRunInCopy(&DescribeInCopy, this, scriptAnswers_, sizeof(scriptAnswers_), kScriptDescribeTimeoutMilliseconds);
  if (got <= 0) return;
  // "<frame index> <text>" per described frame.
  size_t at = 0;
  while (at < static_cast<size_t>(got)) {
    const char* line = scriptAnswers_ + at;
    const char* end = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(got) - at));
    if (end == nullptr) break;
    uint64_t index = 0;
    const char* c = line;
    while (c < end && *c >= '0' && *c <= '9' && index < 1000) index = index * 10 + static_cast<uint64_t>(*c++ - '0');
    // The digit loop stops once the index reaches 1000, so it cannot overflow; of "12345" it takes
    // 1234, and the 5 where a space is due rejects the line. Empty texts, indexes past the last
    // frame and frames that have a module are refused too.
    if (c < end && *c == ' ' && c + 1 < end && index < static_cast<uint64_t>(frameCount_) &&
        frames_[index].module < 0) {
      RawFrame& frame = frames_[index];
      frame.described = true;
      frame.textOffset = static_cast<uint32_t>(c + 1 - scriptAnswers_);
      frame.textLength = static_cast<uint32_t>(end - (c + 1));
    }
    at = static_cast<size_t>(end - scriptAnswers_) + 1;
  }
}

// Reuses the one entry_ for every frame, so an override of OnCallstackEntry must copy what it
// wants to keep. One frame gives kFirst and then kLast; no frames give kLast alone.
void CallStackWalker::ReportCollectedFrames() {
  for (int32_t i = 0; i < frameCount_; ++i) {
    const RawFrame& frame = frames_[i];
    entry_.Clear();
    entry_.address = frame.address;
    if (frame.module >= 0) {
      const FrameModule& module = modules_[frame.module];
      CopyText(entry_.loadedImageName, sizeof(entry_.loadedImageName), module.path);
      CopyText(entry_.moduleName, sizeof(entry_.moduleName), FileNameOf(module.path));
      entry_.moduleBase = module.start;
      // Unnamed, the frame still says where in its module it is.
      entry_.displacement = frame.address - module.start;
    }
    if (frame.named || frame.described) {
      // The two flags exclude each other: `named` is set only on frames with a module, `described`
      // only on those without. They therefore also tell which buffer the offset belongs to.
      const char* text = (frame.named ? symbolAnswers_ : scriptAnswers_) + frame.textOffset;
      // Names longer than 2047 characters are cut to leave room for the terminator.
      const size_t length = frame.textLength < sizeof(entry_.name) ? frame.textLength : sizeof(entry_.name) - 1;
      std::memcpy(entry_.name, text, length);
      entry_.name[length] = '\0';
      entry_.displacement = frame.named ? frame.displacement : 0;
      if (frame.described) CopyText(entry_.moduleName, sizeof(entry_.moduleName), kScriptCodeModuleName);
    }
    OnCallstackEntry(i == 0 ? CallstackEntryKind::kFirst : CallstackEntryKind::kNext, entry_);
  }
  entry_.Clear();
  OnCallstackEntry(CallstackEntryKind::kLast, entry_);
}

// When collecting fails, the error has already gone to OnDebugHelpError and no entry is reported,
// not even kLast. Failed naming does not change the result.
bool CallStackWalker::ShowCallstack(const CrashContext* context) {
  if (!CollectCallstack(context)) return false;
  NameCollectedFrames();
  ReportCollectedFrames();
  return true;
}

// Formats into line_, which the other report methods share. The text handed to OnOutput is
// overwritten by the next message, here already by the system line.
void CallStackWalker::OnSymbolsInitialised(const char* searchPath, uint32_t symbolOptions, const char* userName) {
  CrashText text(line_, sizeof(line_));
  text.Append("Symbols: search path '").Append(searchPath).Append("', options 0x").AppendHex(symbolOptions);
  text.Append(", user '").Append(userName).Append("'\n");
  OnOutput(text.CStr());
  struct utsname system;
  if (uname(&system) == 0) {
    text.Clear();
    text.Append("System: ").Append(system.sysname).AppendChar(' ').Append(system.release).AppendChar(' ');
    text.Append(system.version).AppendChar(' ').Append(system.machine).AppendChar('\n');
    OnOutput(text.CStr());
  }
}

void CallStackWalker::OnLoadModule(const char* imageName, const char* moduleName, uint64_t base, uint64_t size,
                                   int32_t result, const char* symbolType, const char* symbolFile,
                                   const char* buildId) {
  CrashText text(line_, sizeof(line_));
  text.Append("Module ").Append(moduleName).Append(" (").Append(imageName).Append(") at ").AppendAddress(base);
  text.Append(", size ").AppendUnsigned(size).Append(", result ").AppendSigned(result).Append(", ");
  text.Append(symbolType).Append(" in '").Append(symbolFile).AppendChar('\'');
  if (buildId != nullptr && buildId[0] != '\0') text.Append(", build id ").Append(buildId);
  text.AppendChar('\n');
  OnOutput(text.CStr());
}

// The default prints nothing for the closing entry or for address 0. Of the three names, the last
// one that is not empty wins, the full undecorated form before the others.
void CallStackWalker::OnCallstackEntry(CallstackEntryKind kind, const CallstackEntry& entry) {
  if (kind == CallstackEntryKind::kLast || entry.address == 0) return;
  const char* name = entry.name;
  if (entry.undecoratedName[0] != '\0') name = entry.undecoratedName;
  if (entry.fullUndecoratedName[0] != '\0') name = entry.fullUndecoratedName;
  // A frame nobody named: where it lies in its module, for naming it later.
  const bool unnamed = name[0] == '\0';
  if (unnamed) name = kUnknownFunctionText;
  CrashText text(line_, sizeof(line_));
  text.AppendAddress(entry.address).AppendChar(' ');
  if (entry.sourceFile[0] != '\0') {
    text.Append(entry.sourceFile).AppendChar('(').AppendSigned(entry.lineNumber).AppendChar('+');
    text.AppendSigned(entry.lineDisplacement).Append("): ");
  } else {
    text.Append(entry.moduleName[0] != '\0' ? entry.moduleName : kUnknownModuleText).AppendChar(' ');
    text.Append(kNoSourceFileText).Append(": ");
  }
  // A nonzero base means that the displacement counts from the module's start, so the text says
  // so. With neither name nor module it is 0 and the plain form is used.
  if (unnamed && entry.moduleBase != 0)
    text.Append(name).Append(" at module offset 0x").AppendHex(entry.displacement).AppendChar('\n');
  else
    text.Append(name).Append(" + 0x").AppendHex(entry.displacement).AppendChar('\n');
  OnOutput(text.CStr());
}

void CallStackWalker::OnDebugHelpError(const char* functionName, int32_t errorCode, uint64_t address) {
  CrashText text(line_, sizeof(line_));
  text.Append("Stack walk error in ").Append(functionName).Append(": code ").AppendSigned(errorCode);
  text.Append(" at ").AppendAddress(address).AppendChar('\n');
  OnOutput(text.CStr());
}

void CallStackWalker::OnOutput(const char* text) { CrashWriteAll(STDERR_FILENO, text, std::strlen(text)); }

// Returns true only when some text is left after trimming. Both runtime functions are checked here
// because DescribeWithScriptRuntime calls them unconditionally.
bool CallStackWalker::DescribeUnknownAddress(uint64_t address, char* buffer, size_t bufferSize) {
  const ScriptRuntimeApi& api = GetScriptRuntimeApi();
  if (api.ScriptApiDescribeCodeAddress == nullptr || api.ScriptApiFree == nullptr || address == 0) return false;
  // Asking the runtime allocates and takes its locks, which a fault may
  // have left held: this runs in a copy of the process, which a fault or a
  // hang ends (CrashRunInCopy).
  DescribeCall call{address, buffer, bufferSize, false};
  DescribeWithScriptRuntime(&call);
  return call.found;
}

}  // namespace orrery
