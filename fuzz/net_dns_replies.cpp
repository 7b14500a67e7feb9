// The resolver's reader of DNS replies on fuzzed input. Selector 0: the
// reply reader alone; 1: a whole resolution, every query of it answered
// with the input (so the following of aliases within and across replies
// runs on it too). The first byte is the selector.
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/log/Log.h"
#include "network/NetworkConstants.h"
#include "network/diagnostics/DnsReply.h"
#include "network/diagnostics/NetDiagnostics.h"
#include "network/diagnostics/NetPlatformFunctions.h"

using namespace orrery;
using namespace orrery::net;

namespace {

const uint8_t* gReply = nullptr;
size_t gReplySize = 0;
size_t gQueries = 0;

bool AnswerWithInput(const std::string&, uint16_t, uint32_t, uint16_t, std::vector<uint8_t>& reply, std::string&) {
  ++gQueries;
  reply.assign(gReply, gReply + gReplySize);
  return true;
}

void QuietLine(int, const char*, va_list) {}

const NetPlatformFunctions kFunctions{nullptr, &AnswerWithInput, nullptr, nullptr};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t* body = data + 1;
  const size_t length = size - 1;
  if ((data[0] & 1) == 0) {
    DnsReply reply;
    if (ReadDnsReply(body, length, reply) == DnsReplyFault::kNone) {
      // Names are within the wire limit, and no more records were kept than
      // the bytes could hold.
      if (reply.answers.size() * 11 > length) __builtin_trap();
      for (const DnsRecord& record : reply.answers) {
        if (record.name.size() > kMaxDnsNameBytes || record.alias.size() > kMaxDnsNameBytes) __builtin_trap();
      }
    }
    return 0;
  }
  SetLogLineHook(&QuietLine);
  SetNetPlatformFunctions(&kFunctions);
  gReply = body;
  gReplySize = length;
  gQueries = 0;
  const std::string text = ResolveHostToIPv4Text("www.example.org");
  // Every query but the last moved on by an alias.
  if (gQueries > kMaxAliasChain + 1) __builtin_trap();
  NetAddress address;
  if (!text.empty() && !address.Parse(text)) __builtin_trap();
  return 0;
}
