// The messages the package linker collects while packages are pushed and
// linked, with the context facts every part of it reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orrery::linker {

class LinkerHandle;

struct LinkMessage {
  int32_t severity = 0;
  int32_t code = 0;
  std::string text;
};

struct LinkMessageList {
  std::vector<LinkMessage> messages;
  // Target type code of the linked assembly (5 and 8 are big-endian).
  int32_t contextType = 19;
  // The context's settings block (three words), read by the link writer.
  const uint32_t* settings = nullptr;
  // Told of renumbered uids; null until the interface layer exists.
  LinkerHandle* handle = nullptr;

  void Add(int32_t severity, int32_t code, std::string text) {
    messages.push_back(LinkMessage{severity, code, std::move(text)});
  }
};

// Formats one detail into a message text with a single %s.
std::string FormatLinkText(const char* format, const std::string& detail);

}  // namespace orrery::linker
