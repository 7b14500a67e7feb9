#include "core/text/GuidText.h"

#include <random>

namespace orrery {

Guid NewGuid() {
  // The library's non-deterministic device is the kernel's random source
  // (getrandom or /dev/urandom) on this platform, so the core needs no
  // operating-system header of its own for it.
  Guid guid;
  std::random_device device;
  for (uint32_t& word : guid.words) word = static_cast<uint32_t>(device());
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
