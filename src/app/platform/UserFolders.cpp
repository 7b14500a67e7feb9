#include "app/platform/UserFolders.h"

#include <atomic>
#include <cctype>

#include "app/platform/ApplicationIdentitySource.h"
#include "app/platform/PlatformFiles.h"
#include "app/platform/UserSystemFolders.h"
#include "core/text/PathUtilities.h"

namespace orrery {

namespace {

std::atomic<DataFolderProvider> gDataFolderProvider{nullptr};

bool IsAlphanumeric(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// Missing parent folders are made one level at a time; a file in the way,
// or a failed creation, fails.
bool CreateFolderRecursive(std::string_view path) {
  if (path.empty()) return false;
  if (IsExistingDirectory(path)) return true;
  for (size_t slash = path.find('/', 1); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    std::string_view parent = path.substr(0, slash);
    if (parent.empty() || parent.back() == '/') continue;
    if (!CreateFolder(parent)) return false;
  }
  return CreateFolder(path);
}

LabeledString CompanyProductFolderUnder(const LabeledString& base) {
  if (base.Empty()) return LabeledString();
  LabeledString earlier = GetCompanyProductFolderName(true);
  if (earlier.Empty()) return LabeledString();
  LabeledString first = PathJoin(base.View(), earlier.View());
  if (IsExistingDirectory(first.View())) return first;
  LabeledString path = PathJoin(base.View(), GetCompanyProductFolderName(false).View());
  return CreateFolderRecursive(path.View()) ? path : LabeledString();
}

}  // namespace

void SetDataFolderProvider(DataFolderProvider provider) {
  gDataFolderProvider.store(provider, std::memory_order_release);
}

LabeledString GetDataFolderPath() {
  DataFolderProvider provider = gDataFolderProvider.load(std::memory_order_acquire);
  return provider != nullptr ? provider() : LabeledString();
}

LabeledString GetDataSubfolderPath() {
  LabeledString dataFolder = GetDataFolderPath();
  if (dataFolder.Empty()) return dataFolder;
  return PathJoin(dataFolder.View(), kDataSubfolderName);
}

void SanitizeFolderName(LabeledString& text) {
  // Only the plain space counts as white space here: the other white-space
  // characters are control characters, which have no place in a folder name.
  for (size_t i = 0; i < text.Size(); ++i) {
    if (!IsAlphanumeric(text[i]) && text[i] != ' ') text[i] = '_';
  }
}

void SanitizeFolderNameEarlierForm(LabeledString& text) {
  for (size_t i = text.Size(); i-- > 0;) {
    char c = text[i];
    bool offending = !IsAlphanumeric(c) && std::isspace(static_cast<unsigned char>(c)) == 0;
    if (offending && i + 1 < text.Size()) text[i + 1] = '_';
  }
}

LabeledString GetCompanyProductFolderName(bool earlierForm) {
  LabeledString company;
  LabeledString product;
  if (!GetApplicationIdentity(company, product)) return LabeledString();
  for (LabeledString* name : {&company, &product}) {
    if (earlierForm) {
      SanitizeFolderNameEarlierForm(*name);
    } else {
      SanitizeFolderName(*name);
    }
    // An empty name, or one that names the folder itself or its parent,
    // would put the folder straight into the base folder or above it.
    if (name->Empty() || *name == "." || *name == "..") *name = "_";
  }
  return PathJoin(company.View(), product.View());
}

LabeledString GetPersistentDataFolder() { return CompanyProductFolderUnder(GetLocalAppDataFolder()); }

LabeledString GetTemporaryCacheFolder() { return CompanyProductFolderUnder(GetUserCacheFolder()); }

}  // namespace orrery
