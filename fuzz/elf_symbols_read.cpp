// The crash-symbols program's reader of module files (ElfSymbolFile): a
// module's file, as named by the crashed process's loader or by hand, is
// read as it is. The first eight bytes also give an address to look up.
#include <cstdint>
#include <cstring>

#include "app/crash/ElfSymbolFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orrery::ElfSymbolFile file;
  if (!file.LoadFromMemory(data, size)) return 0;
  uint64_t address = 0;
  std::memcpy(&address, data, size < sizeof(address) ? size : sizeof(address));
  orrery::ElfSymbolMatch match;
  for (uint64_t probe : {address, address & 0xFFFFFF, uint64_t{0x1000}, ~uint64_t{0}}) file.Find(probe, &match);
  return 0;
}
