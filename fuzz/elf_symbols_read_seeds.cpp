// Writes the seed corpus of the elf_symbols_read fuzz target: small module
// files with a full symbol table, with a dynamic one only, and with aliases
// and symbols of unknown size, laid out as a linker lays them out.
//
// Usage: elf_symbols_read_seeds <output folder>
#include <elf.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One row of a symbol table to be written. The section is an index into the four headers
// MakeModule lays out (3 is the code section) or SHN_UNDEF for an import, and the value is an
// address, not a file offset.
struct NamedSymbol {
  const char* name;
  unsigned type;
  uint16_t section;
  uint64_t value;
  uint64_t size;
};

// Header, string table, symbol table, then the section headers: a null
// section, the strings, the symbols and a code section they point into.
std::vector<unsigned char> MakeModule(uint32_t tableType, const std::vector<NamedSymbol>& named) {
  // ELF reserves the first entry of both tables: name offset 0 is the empty string and symbol 0 is
  // null, so real names start at offset 1.
  std::string strings(1, '\0');
  std::vector<Elf64_Sym> symbols(1);
  for (const NamedSymbol& entry : named) {
    Elf64_Sym symbol = {};
    // Taken before the name is appended, so it is the offset where that name will start: "_start"
    // gets 1 and, after its six letters and terminator, "main" gets 8.
    symbol.st_name = static_cast<uint32_t>(strings.size());
    symbol.st_info = ELF64_ST_INFO(STB_GLOBAL, entry.type);
    symbol.st_shndx = entry.section;
    symbol.st_value = entry.value;
    symbol.st_size = entry.size;
    symbols.push_back(symbol);
    strings += entry.name;
    strings += '\0';
  }
  const size_t stringsAt = sizeof(Elf64_Ehdr);
  // Rounded up to the 8-byte alignment of Elf64_Sym: 42 bytes of strings after the 64-byte header
  // end at 106, so the symbols start at 112.
  const size_t symbolsAt = (stringsAt + strings.size() + 7) & ~size_t{7};
  const size_t sectionsAt = symbolsAt + symbols.size() * sizeof(Elf64_Sym);
  Elf64_Shdr sections[4] = {};
  sections[1].sh_type = SHT_STRTAB;
  sections[1].sh_offset = stringsAt;
  sections[1].sh_size = strings.size();
  sections[2].sh_type = tableType;
  sections[2].sh_offset = symbolsAt;
  sections[2].sh_size = symbols.size() * sizeof(Elf64_Sym);
  // The index of the string table that the symbols' name offsets refer to.
  sections[2].sh_link = 1;
  sections[2].sh_entsize = sizeof(Elf64_Sym);
  // Only the address range 0x1000 to 0x5000 is described; no code bytes are stored.
  sections[3].sh_type = SHT_PROGBITS;
  sections[3].sh_addr = 0x1000;
  sections[3].sh_size = 0x4000;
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
  std::vector<unsigned char> bytes(sectionsAt + sizeof(sections));
  std::memcpy(bytes.data(), &header, sizeof(header));
  std::memcpy(bytes.data() + stringsAt, strings.data(), strings.size());
  std::memcpy(bytes.data() + symbolsAt, symbols.data(), symbols.size() * sizeof(Elf64_Sym));
  std::memcpy(bytes.data() + sectionsAt, sections, sizeof(sections));
  return bytes;
}

// The file is closed even after a short write, and a failing close counts as failure because
// buffered bytes may only reach the disk then.
bool Write(const std::string& path, const std::vector<unsigned char>& bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  return std::fclose(file) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<NamedSymbol> functions = {
      {"_start", STT_FUNC, 3, 0x1000, 0x30},
      {"main", STT_FUNC, 3, 0x1040, 0x120},
      {"_ZN6orrery12CrashHandlerEv", STT_FUNC, 3, 0x1160, 0x200},
      {"memcpy", STT_GNU_IFUNC, 3, 0x1400, 0x10},
      {"table", STT_OBJECT, 3, 0x3000, 0x40},
      {"abort", STT_FUNC, SHN_UNDEF, 0, 0},
  };
  // Two names share one range at 0x2000, and "marker" has size 0, so only the next symbol at
  // 0x2400 hints at where it ends.
  const std::vector<NamedSymbol> aliases = {
      {"__malloc_stats", STT_FUNC, 3, 0x2000, 0x80},
      {"malloc_stats", STT_FUNC, 3, 0x2000, 0x80},
      {"marker", STT_FUNC, 3, 0x2100, 0},
      {"after", STT_FUNC, 3, 0x2400, 0x8},
  };
  // The first failed write skips the rest. The folder must already exist, as fopen does not create
  // it.
  bool ok = Write(folder + "/full_table", MakeModule(SHT_SYMTAB, functions)) &&
            Write(folder + "/dynamic_table", MakeModule(SHT_DYNSYM, functions)) &&
            Write(folder + "/aliases_and_unknown_sizes", MakeModule(SHT_SYMTAB, aliases));
  if (!ok) std::fprintf(stderr, "%s: the seeds could not be written\n", folder.c_str());
  return ok ? 0 : 1;
}
