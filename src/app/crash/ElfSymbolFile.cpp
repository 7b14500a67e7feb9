#include "app/crash/ElfSymbolFile.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace orrery {

namespace {

// Reads `size` bytes at `offset`, which must lie inside the file.
bool ReadAt(int fd, uint64_t fileSize, uint64_t offset, uint64_t size, void* target) {
  if (offset > fileSize || size > fileSize - offset) return false;
  auto* bytes = static_cast<unsigned char*>(target);
  uint64_t done = 0;
  while (done < size) {
    ssize_t got = pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
    if (got <= 0) return false;
    done += static_cast<uint64_t>(got);
  }
  return true;
}

struct OpenFile {
  int fd = -1;
  ~OpenFile() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

bool ElfSymbolFile::Load(const char* path) {
  symbols_.clear();
  names_.clear();
  if (path == nullptr || path[0] == '\0') return false;
  OpenFile file;
  file.fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info;
  if (file.fd < 0 || fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const uint64_t fileSize = static_cast<uint64_t>(info.st_size);

  Elf64_Ehdr header;
  if (!ReadAt(file.fd, fileSize, 0, sizeof(header), &header)) return false;
  if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
      header.e_ident[EI_DATA] != ELFDATA2LSB || header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shnum == 0)
    return false;
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  if (!ReadAt(file.fd, fileSize, header.e_shoff, uint64_t{header.e_shnum} * sizeof(Elf64_Shdr), sections.data()))
    return false;

  // The full table when there is one: it holds the dynamic symbols too.
  const Elf64_Shdr* table = nullptr;
  for (uint32_t type : {uint32_t{SHT_SYMTAB}, uint32_t{SHT_DYNSYM}}) {
    for (const Elf64_Shdr& section : sections) {
      if (section.sh_type == type && section.sh_size != 0) {
        table = &section;
        break;
      }
    }
    if (table != nullptr) break;
  }
  if (table == nullptr || table->sh_link >= sections.size()) return false;
  if (table->sh_entsize != 0 && table->sh_entsize != sizeof(Elf64_Sym)) return false;
  const Elf64_Shdr& strings = sections[table->sh_link];
  if (strings.sh_type != SHT_STRTAB) return false;

  // Both sizes are checked against the file before anything is allocated.
  if (strings.sh_offset > fileSize || strings.sh_size > fileSize - strings.sh_offset) return false;
  if (table->sh_offset > fileSize || table->sh_size > fileSize - table->sh_offset) return false;
  names_.resize(strings.sh_size);
  if (!ReadAt(file.fd, fileSize, strings.sh_offset, strings.sh_size, names_.data())) return false;
  const uint64_t count = table->sh_size / sizeof(Elf64_Sym);
  std::vector<Elf64_Sym> entries(count);
  if (!ReadAt(file.fd, fileSize, table->sh_offset, count * sizeof(Elf64_Sym), entries.data())) {
    names_.clear();
    return false;
  }

  for (const Elf64_Sym& entry : entries) {
    const unsigned type = ELF64_ST_TYPE(entry.st_info);
    if (type != STT_FUNC && type != STT_GNU_IFUNC) continue;
    if (entry.st_shndx == SHN_UNDEF || entry.st_value == 0) continue;
    if (entry.st_name == 0 || entry.st_name >= names_.size()) continue;
    symbols_.push_back(Symbol{entry.st_value, entry.st_size, entry.st_name});
  }
  // A name must end inside the table: one terminator at the end makes sure.
  names_.push_back('\0');
  // Ascending by start; of symbols that start together (aliases), the
  // largest first, so it is the one kept.
  std::sort(symbols_.begin(), symbols_.end(), [](const Symbol& a, const Symbol& b) {
    return a.start != b.start ? a.start < b.start : a.size > b.size;
  });
  symbols_.erase(std::unique(symbols_.begin(), symbols_.end(),
                             [](const Symbol& a, const Symbol& b) { return a.start == b.start; }),
                 symbols_.end());
  return !symbols_.empty();
}

bool ElfSymbolFile::Find(uint64_t address, ElfSymbolMatch* match) const {
  auto after = std::upper_bound(symbols_.begin(), symbols_.end(), address,
                                [](uint64_t value, const Symbol& symbol) { return value < symbol.start; });
  if (after == symbols_.begin()) return false;
  const Symbol& symbol = *(after - 1);
  if (symbol.size != 0 && address - symbol.start >= symbol.size) return false;
  if (match != nullptr) {
    match->name = names_.c_str() + symbol.nameOffset;
    match->displacement = address - symbol.start;
  }
  return true;
}

}  // namespace orrery
