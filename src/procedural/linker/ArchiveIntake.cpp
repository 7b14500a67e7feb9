// Archive intake: the package entries of a '7z' archive are pushed into the
// handle's linker in archive order (their bytes kept by the handle, since
// the linker reads them in place), each accepted one reported through slot
// 3, each text entry through slot 2. Entry names are only compared, never
// made into paths.
#include <cstring>
#include <string>

#include "procedural/linker/ArchiveReader.h"
#include "procedural/linker/Linker.h"
#include "procedural/linker/LinkerConstants.h"
#include "procedural/linker/LinkerHandle.h"
#include "procedural/linker/LinkerNames.h"

namespace orrery::linker {

namespace {

std::u16string Widen(const char* text) {
  std::u16string wide;
  for (const char* c = text; *c != 0; ++c) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
  return wide;
}

bool EndsWith(const std::u16string& name, const std::u16string& suffix) {
  return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The part after the last '/', less the suffix, NUL-terminated.
std::u16string ShortName(const std::u16string& name, size_t suffixLength) {
  const size_t slash = name.rfind(u'/');
  const size_t start = slash == std::u16string::npos ? 0 : slash + 1;
  const size_t end = name.size() - suffixLength;
  return start <= end ? name.substr(start, end - start) : std::u16string();
}

}  // namespace

int32_t PushArchive(LinkerHandle& handle, const uint8_t* bytes, size_t size) {
  static_assert(sizeof(char16_t) == 2);
  const std::u16string prefix = Widen(kArchiveNamePrefix);
  const std::u16string packageSuffix = Widen(kArchivePackageSuffix);
  const std::u16string textSuffix = Widen(kArchiveTextSuffix);
  Linker& linker = handle.EnsureLinker();
  ArchiveReader reader(bytes, size);
  if (!reader.IsOpen()) return kLinkerArchiveUnreadable;
  const auto packageSlot = reinterpret_cast<LinkerArchivePackageCallback>(handle.Context()->slots[kArchivePackageSlot]);
  const auto textSlot = reinterpret_cast<LinkerArchiveTextCallback>(handle.Context()->slots[kArchiveTextSlot]);
  uint32_t pushed = 0, looked = 0;
  uint64_t budget = kMaxArchiveTotalBytes;
  std::u16string name;
  while (looked < kMaxArchiveEntries && reader.NextEntry(name)) {
    ++looked;
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const bool package = EndsWith(name, packageSuffix);
    if (!package && !EndsWith(name, textSuffix)) continue;
    std::vector<uint8_t> entry;
    const uint64_t cap = budget < kMaxArchiveEntryBytes ? budget : kMaxArchiveEntryBytes;
    if (!reader.Extract(entry, cap)) entry.clear();
    budget -= entry.size();
    entry.push_back(0);
    if (package) {
      std::vector<uint8_t>& stored = handle.KeepExtracted(std::move(entry));
      if (!linker.AddPackage(stored.data(), stored.size())) return kLinkerPackageRefused;
      ++pushed;
      const std::u16string shortName = ShortName(name, packageSuffix.size());
      if (packageSlot != nullptr) {
        packageSlot(&handle, shortName.c_str(), stored.data(), static_cast<uint32_t>(stored.size()));
      }
    } else {
      entry.push_back(0);
      const std::u16string shortName = ShortName(name, textSuffix.size());
      if (textSlot != nullptr) textSlot(&handle, shortName.c_str(), reinterpret_cast<const char*>(entry.data()));
    }
  }
  return pushed == 0 ? kLinkerArchiveEmpty : kLinkerOk;
}

}  // namespace orrery::linker
