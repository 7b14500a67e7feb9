/*
 * Takes one bounded block from the proxy file on each call and cuts it at the first line break, so
 * an edited file counts from the next call.
 */
#include "app/platform/SystemWebProxy.h"

#include <cstdio>

#include "app/platform/RegistrySettingsStore.h"
#include "core/text/PathUtilities.h"

namespace orrery {

std::string ReadSystemWebProxy() {
  const LabeledString root = GetRegistrySettingsRoot();
  if (root.Empty()) return std::string();
  const LabeledString path = PathJoin(root.View(), kSystemWebProxyFileName);
  std::FILE* file = std::fopen(path.CStr(), "rb");
  if (file == nullptr) return std::string();
  std::string text(kSystemWebProxyReadLimit, '\0');
  // The count from fread trims the zero filling; an empty file gives an empty text.
  text.resize(std::fread(text.data(), 1, text.size(), file));
  std::fclose(file);
  const size_t lineEnd = text.find_first_of("\r\n");
  if (lineEnd != std::string::npos) text.resize(lineEnd);
  return text;
}

}  // namespace orrery
