/*
 * Checks how stack addresses become function names, and how helper processes are run to do it. A
 * small ELF image is built in memory, written to a temporary folder and loaded, first intact and
 * then with one part spoiled at a time. Next the test program looks itself up: an address gives a
 * module and a load bias, and their difference is searched in the module's file. The same lookup
 * then goes through the external symbols program as lines of text, and the last tests cover the
 * child processes themselves: cut output, time limits, faults and reaping.
 */
#include <gtest/gtest.h>

#include <elf.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/crash/CrashChildProcess.h"
#include "app/crash/CrashSafeIo.h"
#include "app/crash/CrashSymbols.h"
#include "app/crash/ElfSymbolFile.h"
#include "app/crash/StackWalk.h"
#include "app/platform/HelperProcess.h"

namespace orrery::crash_symbols_tests {
namespace {

using test::ScopedTemporaryFolder;

// --- A small ELF file made here, so that every field can be spoiled ---

constexpr uint16_t kTextSection = 3;

// The image is laid out as header, strings, symbols, section table. The strings start at 64 and
// take 29 bytes, counting the literal's own terminator; rounding 93 up to a multiple of 8 puts the
// symbols at 96. Five symbols of 24 bytes end at 216, where four section headers of 64 bytes
// follow, for 472 bytes in all.
struct SyntheticElf {
  std::vector<unsigned char> bytes;
  size_t symbolsAt = 0;
  size_t sectionsAt = 0;

  SyntheticElf() {
    const char strings[] = "\0alpha\0beta\0gamma\0undefined\0";
    const size_t stringsAt = sizeof(Elf64_Ehdr);
    const size_t stringsSize = sizeof(strings);
    symbolsAt = (stringsAt + stringsSize + 7) & ~size_t{7};
    const Elf64_Sym symbols[] = {
        {},
        Symbol(1, STT_FUNC, kTextSection, 0x1000, 0x100),   // alpha
        Symbol(7, STT_FUNC, kTextSection, 0x1100, 0),       // beta, size unknown
        Symbol(12, STT_OBJECT, kTextSection, 0x3000, 8),    // gamma: data, never a frame
        Symbol(18, STT_FUNC, SHN_UNDEF, 0x4000, 16),        // another module's
    };
    sectionsAt = symbolsAt + sizeof(symbols);
    Elf64_Shdr sections[4] = {};
    sections[1].sh_type = SHT_STRTAB;
    sections[1].sh_offset = stringsAt;
    sections[1].sh_size = stringsSize;
    sections[2].sh_type = SHT_SYMTAB;
    sections[2].sh_offset = symbolsAt;
    sections[2].sh_size = sizeof(symbols);
    // Links the symbols to section 1, whose strings the st_name offsets index: 1 is alpha, 7 beta,
    // 12 gamma, 18 undefined.
    sections[2].sh_link = 1;
    sections[2].sh_entsize = sizeof(Elf64_Sym);
    sections[3].sh_type = SHT_PROGBITS;
    sections[3].sh_addr = 0x1000;
    sections[3].sh_size = 0x1000;

    Elf64_Ehdr header = {};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_shoff = sectionsAt;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = 4;

    bytes.resize(sectionsAt + sizeof(sections));
    std::memcpy(bytes.data(), &header, sizeof(header));
    std::memcpy(bytes.data() + stringsAt, strings, stringsSize);
    std::memcpy(bytes.data() + symbolsAt, symbols, sizeof(symbols));
    std::memcpy(bytes.data() + sectionsAt, sections, sizeof(sections));
  }

  static Elf64_Sym Symbol(uint32_t name, unsigned type, uint16_t section, uint64_t value, uint64_t size) {
    Elf64_Sym symbol = {};
    symbol.st_name = name;
    symbol.st_info = ELF64_ST_INFO(STB_GLOBAL, type);
    symbol.st_shndx = section;
    symbol.st_value = value;
    symbol.st_size = size;
    return symbol;
  }

  // These accessors return references into bytes, so a spoiler can change a field in place. A
  // resize of bytes can leave earlier references dangling, and the offsets are only valid while
  // the image has its full length.
  Elf64_Ehdr& Header() { return *reinterpret_cast<Elf64_Ehdr*>(bytes.data()); }
  Elf64_Shdr& Section(int index) { return reinterpret_cast<Elf64_Shdr*>(bytes.data() + sectionsAt)[index]; }
  Elf64_Sym& SymbolAt(int index) { return reinterpret_cast<Elf64_Sym*>(bytes.data() + symbolsAt)[index]; }

  // The stream is a temporary that closes at the end of its statement, so the file is complete on
  // disk when the path is returned.
  std::string WriteTo(const std::string& folder, const char* name) const {
    std::string path = folder + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                               static_cast<std::streamsize>(bytes.size()));
    return path;
  }
};

// Gives one comparable text per lookup: "-" when no symbol matches, otherwise the name and the
// hexadecimal distance from its start, such as "beta+0x400".
std::string NameAt(const ElfSymbolFile& file, uint64_t address) {
  ElfSymbolMatch match;
  if (!file.Find(address, &match)) return "-";
  char displacement[32];
  std::snprintf(displacement, sizeof(displacement), "+0x%llx", static_cast<unsigned long long>(match.displacement));
  return match.name + displacement;
}

TEST(ElfSymbolFile, NamesTheFunctionThatHoldsAnAddress) {
  ScopedTemporaryFolder folder;
  ElfSymbolFile file;
  ASSERT_TRUE(file.Load(SyntheticElf().WriteTo(folder.Path(), "module.so").c_str()));
  EXPECT_EQ(file.SymbolCount(), 2u);  // data and undefined symbols are no frames
  struct Case {
    uint64_t address;
    const char* named;
  };
  // 0x0FFF lies just below the first symbol and 0x10FF is the last byte of alpha, which spans
  // 0x100 bytes from 0x1000. Since beta has no size, it claims whatever follows it: 0x3004 -
  // 0x1100 = 0x1f04, even though gamma, a data symbol, starts at 0x3000.
  for (const Case& c : {Case{0x0FFF, "-"}, Case{0x1000, "alpha+0x0"}, Case{0x10FF, "alpha+0xff"},
                        Case{0x1100, "beta+0x0"}, Case{0x1500, "beta+0x400"}, Case{0x3004, "beta+0x1f04"}}) {
    EXPECT_EQ(NameAt(file, c.address), c.named) << std::hex << c.address;
  }
}

// Each way of spoiling the file: it is refused whole, or (a bad name) that
// symbol alone is left out.
struct Spoiling {
  // Also becomes the suffix of the generated test's name, so it may hold only characters
  // GoogleTest accepts there, with no spaces or dashes.
  const char* name;
  void (*spoil)(SyntheticElf& elf);
  bool loads;
};

// GoogleTest calls this to print the parameter; without it a failure would show the raw bytes of
// the struct.
void PrintTo(const Spoiling& spoiling, std::ostream* out) { *out << spoiling.name; }

class ElfSymbolFileSpoiled : public ::testing::TestWithParam<Spoiling> {};

TEST_P(ElfSymbolFileSpoiled, IsRefusedOrReadOnlyAsFarAsItHolds) {
  SyntheticElf elf;
  GetParam().spoil(elf);
  ScopedTemporaryFolder folder;
  ElfSymbolFile file;
  const bool loaded = file.Load(elf.WriteTo(folder.Path(), "spoiled.so").c_str());
  EXPECT_EQ(loaded, GetParam().loads);
  if (!loaded) {
    EXPECT_EQ(file.SymbolCount(), 0u);
  }
  // Whatever it holds, a lookup stays inside what was read.
  NameAt(file, 0x1000);
}

// The wrapping offsets test the bounds arithmetic. A section table of 256 bytes at 2^64 - 17 ends,
// after overflow, at 239, and 120 bytes of symbols at 2^64 - 9 end at 111; both look as if they
// fit in 472 bytes unless the check allows for the wrap. CutShort keeps the 64-byte header whole
// but loses the section table at 216. The odd sizes 40 and 16 are those of the 32-bit ELF
// structures.
INSTANTIATE_TEST_SUITE_P(
    Files, ElfSymbolFileSpoiled,
    ::testing::Values(
        Spoiling{"NotElf", [](SyntheticElf& e) { e.bytes[1] = 'X'; }, false},
        Spoiling{"ThirtyTwoBit", [](SyntheticElf& e) { e.Header().e_ident[EI_CLASS] = ELFCLASS32; }, false},
        Spoiling{"BigEndian", [](SyntheticElf& e) { e.Header().e_ident[EI_DATA] = ELFDATA2MSB; }, false},
        Spoiling{"SectionTablePastTheEnd", [](SyntheticElf& e) { e.Header().e_shoff = e.bytes.size() - 8; }, false},
        Spoiling{"SectionTableOffsetWraps", [](SyntheticElf& e) { e.Header().e_shoff = ~uint64_t{0} - 16; }, false},
        Spoiling{"OddSectionHeaderSize", [](SyntheticElf& e) { e.Header().e_shentsize = 40; }, false},
        Spoiling{"SymbolsPastTheEnd", [](SyntheticElf& e) { e.Section(2).sh_size = uint64_t{1} << 40; }, false},
        Spoiling{"SymbolsOffsetWraps", [](SyntheticElf& e) { e.Section(2).sh_offset = ~uint64_t{0} - 8; }, false},
        Spoiling{"StringsPastTheEnd", [](SyntheticElf& e) { e.Section(1).sh_size = uint64_t{1} << 40; }, false},
        Spoiling{"StringTableLinkOutOfRange", [](SyntheticElf& e) { e.Section(2).sh_link = 400; }, false},
        Spoiling{"LinkToNoStringTable", [](SyntheticElf& e) { e.Section(2).sh_link = 3; }, false},
        Spoiling{"OddSymbolSize", [](SyntheticElf& e) { e.Section(2).sh_entsize = 16; }, false},
        Spoiling{"CutShort", [](SyntheticElf& e) { e.bytes.resize(100); }, false},
        Spoiling{"Empty", [](SyntheticElf& e) { e.bytes.clear(); }, false},
        Spoiling{"NamePastTheStrings", [](SyntheticElf& e) { e.SymbolAt(1).st_name = 4000; }, true},
        Spoiling{"NameRunsToTheEndOfTheStrings",
                 [](SyntheticElf& e) {
                   // The last string loses its terminator: the name still ends.
                   e.bytes[e.Section(1).sh_offset + e.Section(1).sh_size - 1] = 'x';
                   // Two bytes have to go, at offsets 92 and 91: the literal's implicit terminator
                   // and the one written out before it. With either left, the table would still
                   // end in a zero.
                   e.bytes[e.Section(1).sh_offset + e.Section(1).sh_size - 2] = 'x';
                 },
                 true}),
    [](const ::testing::TestParamInfo<Spoiling>& info) { return std::string(info.param.name); });

// --- The program's own files ---

// The probe's body is at least 32 bytes long in any build (an optimised
// build would otherwise make it five), so that the addresses the tests take
// inside it, a few bytes past its start, lie inside it.
__attribute__((noinline)) int SymbolProbeFunction(int value) {
  asm volatile(".fill 32, 1, 0x90" ::: "memory");
  return value * 3 + 1;
}

struct Frame {
  uint64_t address;
  LoadedModuleInfo module;
  char path[1040];
};

// Returns false when no module holds the address; on success frame has the module's load bias and
// the path of its file.
bool DescribeFrame(uint64_t address, Frame* frame) {
  frame->address = address;
  return FindModuleForAddress(address, frame->module, frame->path, sizeof(frame->path));
}

TEST(ElfSymbolFile, NamesAFunctionOfThisProgramFromItsFile) {
  Frame frame;
  const uint64_t address = reinterpret_cast<uint64_t>(&SymbolProbeFunction) + 5;
  ASSERT_TRUE(DescribeFrame(address, &frame));
  ElfSymbolFile file;
  ASSERT_TRUE(file.Load(frame.path));
  ElfSymbolMatch match;
  // Symbol values in the file do not include where the module was loaded, so the load bias is
  // taken off the running address before the search.
  ASSERT_TRUE(file.Find(address - frame.module.loadBias, &match));
  EXPECT_NE(match.name.find("SymbolProbeFunction"), std::string::npos) << match.name;
  EXPECT_EQ(match.displacement, 5u);
}

// --- The crash-symbols program, started as the crash handler starts it ---

std::string RunCrashSymbols(const std::string& input) {
  // The buffer is static and shared by successive calls, so the answer is copied into a string
  // before returning.
  static char output[65536];
  long got = CrashRunProgram(ORRERY_TEST_CRASH_SYMBOLS_PROGRAM, input.data(), input.size(), output, sizeof(output),
                             30000);
  return got < 0 ? std::string("(failed)") : std::string(output, static_cast<size_t>(got));
}

std::string RequestFor(uint64_t address) {
  Frame frame;
  if (!DescribeFrame(address, &frame)) return "no module\n";
  char line[1200];
  CrashText text(line, sizeof(line));
  AppendCrashSymbolRequest(text, address, frame.module.loadBias, frame.path);
  return text.CStr();
}

TEST(CrashSymbolsProgram, AnswersEveryFrameInOrderAndNamesWhatItCan) {
  const uint64_t probe = reinterpret_cast<uint64_t>(&SymbolProbeFunction);
  const uint64_t abortAddress = reinterpret_cast<uint64_t>(&std::abort);
  // Six requests go in and six answers must come back in the same order, so a malformed line, an
  // empty path or a missing file still has to yield a "-" line. Otherwise later names would be
  // matched to the wrong frames.
  const std::string input = RequestFor(probe + 2) + "not a frame\n" + RequestFor(abortAddress) +
                            "10 0 \n" + "20 0 /nonexistent/module.so\n" + RequestFor(probe);
  const std::string output = RunCrashSymbols(input);
  std::vector<std::string> lines;
  for (size_t start = 0; start < output.size();) {
    size_t end = output.find('\n', start);
    ASSERT_NE(end, std::string::npos) << output;
    lines.push_back(output.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 6u) << output;
  for (size_t i : {size_t{0}, size_t{5}}) {
    uint64_t displacement = 0;
    const char* name = nullptr;
    size_t nameLength = 0;
    ASSERT_TRUE(ReadCrashSymbolAnswer(lines[i].data(), lines[i].size(), &displacement, &name, &nameLength)) << lines[i];
    EXPECT_NE(std::string(name, nameLength).find("SymbolProbeFunction"), std::string::npos) << lines[i];
    EXPECT_EQ(displacement, i == 0 ? 2u : 0u);
  }
  EXPECT_EQ(lines[1], "-");
  // (A sanitizer's own abort stands in for the C library's under some builds.)
  EXPECT_NE(lines[2].find("abort"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "-");
  EXPECT_EQ(lines[4], "-");
}

TEST(CrashSymbolsProgram, RefusesMoreInputThanAStackNeeds) {
  // One unbroken run of digits, 4096 bytes past the limit.
  std::string input(kMaxCrashSymbolRequestBytes + 4096, '1');
  EXPECT_EQ(RunCrashSymbols(input), "(failed)");
}

// --- Running children from a crash handler ---

TEST(CrashChildProcess, CollectsWhatAProgramWritesAndFailsOnEveryOtherEnd) {
  static char output[256];
  struct Case {
    const char* program;
    const char* input;
    long expected;
    const char* text;
  };
  // cat returns its seven input bytes. A program that exits with a failure code, one that does not
  // exist and an empty path all give -1, and then the output text is not compared.
  for (const Case& c : {Case{"/bin/cat", "frames\n", 7, "frames\n"}, Case{"/bin/false", "", -1, ""},
                        Case{"/nonexistent/program", "", -1, ""}, Case{"", "", -1, ""}}) {
    SCOPED_TRACE(c.program);
    long got = CrashRunProgram(c.program, c.input, std::strlen(c.input), output, sizeof(output), 30000);
    EXPECT_EQ(got, c.expected);
    if (got >= 0) {
      EXPECT_STREQ(output, c.text);
    }
  }
}

TEST(CrashChildProcess, OutputBeyondTheBufferIsCutAndTheRestDrained) {
  // The program writes more than the buffer holds and ends on its own: what
  // fits is kept, the rest is read away so that the program is not stuck on
  // a full pipe.
  static char output[64];
  const std::string input(1000, 'x');
  // Of the 1000 bytes written, 63 are kept, as the last of the 64 is for the terminator. The
  // result counts what was kept, not what was written.
  EXPECT_EQ(CrashRunProgram("/bin/cat", input.data(), input.size(), output, sizeof(output), 30000),
            static_cast<long>(sizeof(output) - 1));
  EXPECT_EQ(std::string(output), input.substr(0, sizeof(output) - 1));
}

TEST(CrashChildProcess, AProgramThatDoesNotFinishInTimeIsKilled) {
  // It writes without end and is killed when the time is up. How much it
  // wrote by then depends on how soon it was scheduled: only that the
  // output stays a terminated text inside the buffer is certain.
  static char output[64];
  // Filling the buffer with a non-zero byte makes a missing terminator visible: strnlen would then
  // return the full size of 64.
  std::memset(output, 'z', sizeof(output));
  EXPECT_EQ(CrashRunProgram("/usr/bin/yes", "", 0, output, sizeof(output), 200), -1);
  EXPECT_LT(strnlen(output, sizeof(output)), sizeof(output));
  // Nothing is left behind to reap.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST(CrashChildProcess, ACopyOfTheProcessAnswersAndItsFaultOrHangEndsOnlyTheCopy) {
  static char output[128];
  struct Case {
    const char* name;
    void (*work)(int fd, void* argument);
    uint32_t timeout;
    long expected;
    const char* text;  // what was collected
  };
  const Case cases[] = {
      {"answers", [](int fd, void*) { CrashWriteAll(fd, "from the copy\n", 14); }, 30000, 14, "from the copy\n"},
      {"faults",
       [](int fd, void*) {
         // Written before the fault, so the collected text is "x" although the call's result is
         // -1.
         CrashWriteAll(fd, "x", 1);
         // volatile keeps the compiler from seeing a constant bad address and dropping or
         // rewriting the store that must fault.
         volatile uintptr_t address = 16;
         *reinterpret_cast<volatile int*>(address) = 1;
       },
       30000, -1, "x"},
      {"hangs", [](int, void*) { for (;;) pause(); }, 200, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CrashRunInCopy(c.work, nullptr, output, sizeof(output), c.timeout), c.expected);
    EXPECT_STREQ(output, c.text);
  }
  // With WNOHANG a child still running would give 0 and a finished one its process id; -1 means
  // that no child is left.
  EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace orrery::crash_symbols_tests
