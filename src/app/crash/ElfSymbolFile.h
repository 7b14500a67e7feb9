// Names code addresses from a module's own symbol tables, read from its file
// on disk: the full symbol table when the file keeps one, else the dynamic
// one. This runs outside the crashed process (the crash-symbols program):
// it may allocate, and it trusts nothing in the file it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery {

struct ElfSymbolMatch {
  std::string name;       // as the file spells it (not demangled)
  uint64_t displacement;  // the address minus the symbol's start
};

class ElfSymbolFile {
 public:
  // Reads the function symbols of a 64-bit little-endian ELF file; false
  // (and no symbols) when the file cannot be read or is no such file.
  bool Load(const char* path);
  // The same from a file's bytes in memory.
  bool LoadFromMemory(const void* bytes, size_t size);
  // The function whose range holds `address`, an address of the module's
  // own (the run-time address minus the module's load bias); a symbol of
  // unknown size covers up to the next symbol. False when none does.
  bool Find(uint64_t address, ElfSymbolMatch* match) const;
  size_t SymbolCount() const { return symbols_.size(); }

 private:
  class Source;
  bool LoadFrom(const Source& source);

  struct Symbol {
    uint64_t start;
    uint64_t size;
    uint32_t nameOffset;
  };
  std::vector<Symbol> symbols_;  // ascending by start
  std::string names_;            // the string table the names point into
};

}  // namespace orrery
