// The per-user settings store that stands in for the system registry: one
// small file per product, in a folder under the user's settings folder
// ($XDG_CONFIG_HOME or ~/.config) made from the content's company and
// product names. Values keep the registry's shape: a name, a value type and
// the bytes, so the settings layer above keeps its value kinds and checks.
//
// File format (all numbers little-endian):
//   8 bytes   magic "ORRYSETS"
//   uint32    format version (1)
//   uint32    value count
//   per value uint32 name bytes, uint32 value type, uint32 data bytes,
//             the name (UTF-8, no terminator), the data
//   uint32    CRC-32 of every byte before it
// Values are written in byte order of their names; a name appears once.
//
// Every write is a locked read-modify-write of the whole file: the new
// contents go to a temporary file in the same folder, which is flushed to
// the disk and renamed over the old one, so a process killed at any moment
// leaves either the old or the new values. A damaged file is reported once,
// reads as no values, and is moved aside (not lost) by the next write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/LabeledString.h"

namespace orrery {

// The registry's value types that the player uses.
enum RegistryValueType : uint32_t {
  kRegistryTypeString = 1,
  kRegistryTypeExpandString = 2,
  kRegistryTypeBinary = 3,
  kRegistryTypeDword = 4,
};

struct RegistryStoredValue {
  uint32_t type = 0;
  std::vector<uint8_t> data;

  friend bool operator==(const RegistryStoredValue&, const RegistryStoredValue&) = default;
};
using RegistryValueMap = std::map<std::string, RegistryStoredValue, std::less<>>;

inline constexpr const char* kRegistrySettingsRootFolderName = "orrery-player";
inline constexpr const char* kRegistryIdentityFolderName = ".identity";
inline constexpr const char* kRegistrySettingsFileName = "values.orrs";
// Suffix of the temporary files of a write in progress (name + suffix + random).
inline constexpr const char* kRegistryTemporarySuffix = ".tmp-";
// Name a damaged file is moved to (file name + suffix).
inline constexpr const char* kRegistryDamagedSuffix = ".damaged";
// Damaged copies kept at most: <file>.damaged, <file>.damaged-2 ... -5.
inline constexpr int kRegistryDamagedCopies = 5;
inline constexpr char kRegistryFileMagic[8] = {'O', 'R', 'R', 'Y', 'S', 'E', 'T', 'S'};
inline constexpr uint32_t kRegistryFileFormatVersion = 1;
// The registry's own limit on value names.
inline constexpr size_t kMaxRegistryValueNameBytes = 16383;
inline constexpr size_t kMaxRegistryValueDataBytes = size_t{16} << 20;
inline constexpr size_t kMaxRegistryFileBytes = size_t{64} << 20;

// A company or product name made safe as one folder name: '/', '\' and
// control characters become '_', a leading '.' becomes '_' (so neither "."
// nor ".." nor a hidden name can come out), an empty name becomes "_", and
// the name is cut to 255 bytes at a character boundary.
LabeledString SanitizeSettingsFolderName(std::string_view name);

// <settings folder>/orrery-player; empty when there is no settings folder.
LabeledString GetRegistrySettingsRoot();
// The root joined with the sanitised company and product names; empty when
// there is no root.
LabeledString GetRegistrySettingsFolder(std::string_view companyName, std::string_view productName);
// The folder of the per-user values that belong to no product.
LabeledString GetRegistryIdentityFolder();

// CRC-32 (the zlib polynomial) of the bytes; the file's last four bytes.
uint32_t RegistryFileChecksum(const uint8_t* data, size_t size);

// The file's bytes for the values.
void SerializeRegistryValues(const RegistryValueMap& values, std::vector<uint8_t>& out);
// False with a short description of the first problem found.
bool ParseRegistryValues(const uint8_t* data, size_t size, RegistryValueMap& out, LabeledString& problem);

// An open settings folder: the counterpart of an open registry key.
class RegistrySettingsKey {
 public:
  RegistrySettingsKey() = default;
  RegistrySettingsKey(const RegistrySettingsKey&) = delete;
  RegistrySettingsKey& operator=(const RegistrySettingsKey&) = delete;

  // Opens the folder and reads its values. Without create, a missing folder
  // or a damaged file makes the open fail; with create, the folder is made
  // (private to the user) when missing and a damaged file reads as empty.
  bool Open(std::string_view folder, bool create);
  void Close();
  bool IsOpen() const { return open_; }
  const LabeledString& GetFolder() const { return folder_; }

  // The value as read at Open or left by this key's last write; null when
  // absent.
  const RegistryStoredValue* FindValue(std::string_view name) const;
  const RegistryValueMap& GetValues() const { return values_; }

  // Writes one value. False when the key is not open, the name or data is
  // too large, or the file cannot be written (reported).
  bool SetValue(std::string_view name, uint32_t type, const void* data, size_t size);
  // Removes the values that exist among the names; false when the key is
  // not open or the file cannot be written.
  bool DeleteValues(std::initializer_list<std::string_view> names);

 private:
  bool Modify(const std::function<bool(RegistryValueMap&)>& change);

  LabeledString folder_;
  RegistryValueMap values_;
  bool open_ = false;
};

// Removes the settings file (and any leftovers of interrupted or damaged
// writes) from the folder, then the folder itself when it is empty. False
// when the file could not be removed.
bool DeleteRegistrySettingsFolder(std::string_view folder);

// Points a test can use to stop a write as a crash would: called while the
// temporary file is partly written and once it is complete and flushed, but
// not yet renamed.
enum class RegistryWriteStage { kTemporaryFilePartlyWritten, kTemporaryFileComplete };
using RegistryWriteStageHook = void (*)(RegistryWriteStage stage);
void SetRegistryWriteStageHook(RegistryWriteStageHook hook);

}  // namespace orrery
