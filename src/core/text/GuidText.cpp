#include "core/text/GuidText.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace orrery {

Guid NewGuid() {
  Guid guid;
  unsigned char bytes[sizeof(guid.words)];
  size_t have = 0;
  while (have < sizeof(bytes)) {
    const ssize_t got = ::getrandom(bytes + have, sizeof(bytes) - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  if (have < sizeof(bytes)) {
    // A kernel without getrandom: the library's device reads /dev/urandom.
    std::random_device device;
    for (uint32_t& word : guid.words) word = static_cast<uint32_t>(device());
    return guid;
  }
  std::memcpy(guid.words, bytes, sizeof(bytes));
  return guid;
}

LabeledString GuidToHexText(const Guid& guid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  char text[32];
  for (int word = 0; word < 4; ++word) {
    for (int nibble = 0; nibble < 8; ++nibble) {
      text[word * 8 + nibble] = kDigits[(guid.words[word] >> (28 - 4 * nibble)) & 0xF];
    }
  }
  return LabeledString(text, sizeof(text));
}

}  // namespace orrery
