// Writes the seed corpus of net_directory_replies: table replies as the stand-in directory writes them (its reply rows, with
// used and unused rows and address slots of several lengths), for the reader
// alone (selector 0) and for the client's handler (selector 1, id 78), and
// the directory's row id, redirect and text messages (selectors 4 to 6 pick
// 200, 201 and 202).
//
// Usage: net_directory_replies_seeds <output folder>
#include <string>
#include <vector>

#include "FuzzSeedFile.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetTableClient.h"
#include "network/standins/StandInDirectory.h"

using namespace orrery;
using net::NetTableCell;

namespace {

std::vector<uint8_t> Slots(const std::vector<std::string>& texts, size_t extra = 0) {
  std::vector<uint8_t> bytes;
  for (const std::string& t : texts) {
    uint8_t slot[16] = {};
    for (size_t i = 0; i < t.size() && i < 16; ++i) slot[i] = static_cast<uint8_t>(t[i]);
    bytes.insert(bytes.end(), slot, slot + 16);
  }
  bytes.resize(bytes.size() + extra, 0);
  return bytes;
}

std::vector<NetTableCell> Cells(const std::string& name, std::vector<uint8_t> addresses, int32_t port) {
  return {NetTableCell::Number("NAT", 1),          NetTableCell::Text("game name", name),
          NetTableCell::Number("players", 2),      NetTableCell::Number("player limit", 8),
          NetTableCell::Number("has password", 0), NetTableCell::Bytes("addresses", std::move(addresses)),
          NetTableCell::Number("port", port),      NetTableCell::Text("comment", "seed")};
}

std::vector<uint8_t> Reply(const std::vector<std::vector<NetTableCell>>& rows, size_t pages = 1) {
  net::TableReply reply;
  int32_t id = 1;
  for (size_t p = 0; p < pages; ++p) {
    std::vector<net::TableRow>& page = reply.pages.emplace_back();
    for (const auto& cells : rows)
      page.push_back(net::testing::DirectoryReplyRow(id++, net::NetAddress{0x7F000001u, 4000}, cells, "77"));
  }
  return net::WriteTableReply(reply);
}

// A message (its id first) under the selector: the target puts the id back.
void Seed(const std::string& folder, const std::string& name, uint8_t selector, const std::vector<uint8_t>& message) {
  fuzz::WriteSeedFile(folder, name.c_str(), selector, message.data() + 1, message.size() - 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string folder = argv[1];
  std::vector<std::vector<uint8_t>> replies = {
      Reply({Cells("Harbour", Slots({"10.0.0.1", "192.168.1.7"}), 4000)}),
      Reply({Cells("Cove", Slots({"10.0.0.1", "", "10.0.0.3"}), 4001), Cells("", Slots({"10.0.0.2"}), 4002)}),
      Reply({Cells("Bay", Slots({"10.0.0.1"}, 4), 4003)}, 2),
      Reply({Cells("Reef", {}, 0)}),
      Reply({}),
  };
  int n = 0;
  for (const std::vector<uint8_t>& reply : replies) {
    Seed(folder, "reply-read-" + std::to_string(n), 0, reply);
    Seed(folder, "reply-handled-" + std::to_string(n), 6, reply);  // 6 % 6 = 0: id 78
    ++n;
  }
  Seed(folder, "row-id", 3, {200, 0, 0, 0, 9});
  std::vector<uint8_t> redirect = {201};
  net::AppendMessageAddress(redirect, net::NetAddress{0x7F000001u, 23467});
  net::AppendMessageAddress(redirect, net::NetAddress{0x7F000001u, 50006});
  Seed(folder, "redirect", 4, redirect);
  Seed(folder, "text", 5, {202, 0, 0, 0, 3, 'h', 'i', '\n'});
  Seed(folder, "no-table", 1, {79});
  Seed(folder, "refused", 2, {80});
  return 0;
}
