/*
 * Loads the function symbols of a 64-bit little-endian ELF file, from disk or memory, and finds
 * the one covering an address. Both loaders clear the old state, wrap their input in a
 * bounds-checked Source and hand it to a common parser. That leaves a list sorted by start with
 * one symbol per start, which the lookup's binary search depends on. Names stay in the string
 * table and symbols hold offsets into it.
 */
#include "app/crash/ElfSymbolFile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace orrery {

namespace {

// Closes the descriptor on every return path. Source only borrows it, so this object must outlive
// the parse.
struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

// The bytes of a file, read where they are: a module file may be large, and
// only its headers and two tables are wanted.
class ElfSymbolFile::Source {
 public:
  Source(int fd, uint64_t size) : fd_(fd), bytes_(nullptr), size_(size) {}
  Source(const unsigned char* bytes, uint64_t size) : fd_(-1), bytes_(bytes), size_(size) {}
  uint64_t Size() const { return size_; }
  // Reads `size` bytes at `offset`, which must lie inside the source.
  bool ReadAt(uint64_t offset, uint64_t size, void* target) const {
    // Compares against the remaining bytes because offset + size could wrap around for values
    // taken from a damaged header.
    if (offset > size_ || size > size_ - offset) return false;
    if (bytes_ != nullptr) {
      if (size != 0) std::memcpy(target, bytes_ + offset, size);
      return true;
    }
    auto* bytes = static_cast<unsigned char*>(target);
    uint64_t done = 0;
    while (done < size) {
      ssize_t got = pread(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
      // Zero means the file ended early, for instance because it shrank after fstat; stopping here
      // also prevents an endless loop.
      if (got <= 0) return false;
      done += static_cast<uint64_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  const unsigned char* bytes_;
  uint64_t size_;
};

bool ElfSymbolFile::Load(const char* path) {
  // Cleared before any check, so after a failed load Find has no symbols and answers false. The
  // symbol program relies on this, as it ignores the result of Load.
  symbols_.clear();
  names_.clear();
  if (path == nullptr || path[0] == '\0') return false;
  OpenFile file;
  file.fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info;
  // Only a regular file's st_size is a usable bound for the range checks that follow.
  if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  return LoadFrom(Source(file.fd, static_cast<uint64_t>(info.st_size)));
}

bool ElfSymbolFile::LoadFromMemory(const void* bytes, size_t size) {
  symbols_.clear();
  names_.clear();
  if (bytes == nullptr) return false;
  return LoadFrom(Source(static_cast<const unsigned char*>(bytes), size));
}

bool ElfSymbolFile::LoadFrom(const Source& source) {
  const uint64_t fileSize = source.Size();
  Elf64_Ehdr header;
  if (!source.ReadAt(0, sizeof(header), &header)) return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0)
    return false;
  // Cannot overflow: e_shnum has 16 bits, so the product stays below 4 MiB.
  const uint64_t sectionBytes = uint64_t{header.e_shnum} * sizeof(Elf64_Shdr);
  if (header.e_shoff > fileSize || sectionBytes > fileSize - header.e_shoff) return false;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!source.ReadAt(header.e_shoff, sectionBytes, sections.data()))
    return false;

  // The full table when there is one: it holds the dynamic symbols too.
  const Elf64_Shdr* table = nullptr;
  // The outer loop runs over the types, so a SHT_SYMTAB anywhere in the file wins over an earlier
  // SHT_DYNSYM.
  for (uint32_t type : {uint32_t{SHT_SYMTAB}, uint32_t{SHT_DYNSYM}}) {
    for (const Elf64_Shdr& section : sections) {
      if (section.sh_type == type && section.sh_size != 0) {
        table = &section;
        break;
      }
    }
    if (table != nullptr) break;
  }
  // For a symbol table, sh_link is the index of its string table's section.
  if (table == nullptr || table->sh_link >= sections.size()) return false;
  if (table->sh_entsize != 0 && table->sh_entsize != sizeof(Elf64_Sym)) return false;
  const Elf64_Shdr& strings = sections[table->sh_link];
  if (strings.sh_type != SHT_STRTAB) return false;

  // Both sizes are checked against the file before anything is allocated.
  if (strings.sh_offset > fileSize || strings.sh_size > fileSize - strings.sh_offset) return false;
  if (table->sh_offset > fileSize || table->sh_size > fileSize - table->sh_offset) return false;
  names_.resize(strings.sh_size);
  if (!source.ReadAt(strings.sh_offset, strings.sh_size, names_.data())) return false;
  // Rounds down, so a trailing partial entry is ignored: 100 bytes hold four 24-byte entries.
  const uint64_t count = table->sh_size / sizeof(Elf64_Sym);
  std::vector<Elf64_Sym> entries(count);
  if (!source.ReadAt(table->sh_offset, count * sizeof(Elf64_Sym), entries.data())) {
    names_.clear();
    return false;
  }

  for (const Elf64_Sym& entry : entries) {
    const unsigned type = ELF64_ST_TYPE(entry.st_info);
    if (type != STT_FUNC && type != STT_GNU_IFUNC) continue;
    // Undefined symbols are imports whose code lives in another module.
    if (entry.st_shndx == SHN_UNDEF || entry.st_value == 0) continue;
    // Offset 0 means no name. The bound is tested before the extra terminator is added, so each
    // kept offset lies within the file's own table.
    if (entry.st_name == 0 || entry.st_name >= names_.size()) continue;
    symbols_.push_back(Symbol{entry.st_value, entry.st_size, entry.st_name});
  }
  // A name must end inside the table: one terminator at the end makes sure.
  names_.push_back('\0');
  // Ascending by start; of symbols that start together (aliases), the
  // largest first, so it is the one kept.
  std::sort(symbols_.begin(), symbols_.end(), [](const Symbol& a, const Symbol& b) {
    // With sizes 0 and 0x40 both at 0x1000, the 0x40 one sorts first and survives std::unique,
    // which keeps the first of each equal run.
    return a.start != b.start ? a.start < b.start : a.size > b.size;
  });
  symbols_.erase(std::unique(symbols_.begin(), symbols_.end(),
                             [](const Symbol& a, const Symbol& b) { return a.start == b.start; }),
                 symbols_.end());
  return !symbols_.empty();
}

// Takes an address relative to the module, with the load bias already subtracted. The candidate is
// the last symbol starting at or below it: for one at 0x1000 of size 0x20, 0x1010 matches with
// displacement 0x10, while 0x1020 is past its end.
bool ElfSymbolFile::Find(uint64_t address, ElfSymbolMatch* match) const {
  auto after = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                                [](uint64_t value, const Symbol& symbol) { return value < symbol.start; });
  if (after == symbols_.begin()) return false;
  const Symbol& symbol = *(after - 1);
  // A symbol of size 0 has no known end, so it matches up to the start of the next one.
  if (symbol.size != 0 && address - symbol.start >= symbol.size) return false;
  if (match != nullptr) {
    match->name = names_.c_str() + symbol.nameOffset;
    match->displacement = address - symbol.start;
  }
  return true;
}

}  // namespace orrery
