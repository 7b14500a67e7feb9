/*
 * Keeps a table of rows in memory and answers table messages about it. Poll drives it all: it
 * drains the peer's queue and picks a branch by each packet's first byte, replying through SendTo
 * on the same peer. Messages that parse are also logged in the public vectors, so a test can check
 * what arrived as well as what `rows` now holds.
 */
#include "network/standins/StandInDirectory.h"

#include <algorithm>

#include "network/library/NetNotices.h"
#include "network/library/PeerTestSupport.h"

namespace orrery::net::testing {

StandInDirectory::StandInDirectory() { ok_ = StartLoopback(peer_, 16, 16); }

NetAddress StandInDirectory::Address() const { return LoopbackAt(peer_); }

bool StandInDirectory::SendTo(const std::vector<uint8_t>& bytes, const NetAddress& to) {
  return peer_.Send(bytes.data(), bytes.size(), 1, kReliableOrdered, 0, to, false);
}

TableRow DirectoryReplyRow(int32_t id, const NetAddress& sender, const std::vector<NetTableCell>& cells,
                           const std::string& uniqueId) {
  TableRow row;
  row.push_back(NetTableCell::Number("row id", id));
  row.push_back(NetTableCell::Number("updated", 1));
  row.push_back(NetTableCell::Text("system address", sender.ToText(false)));
  row.push_back(NetTableCell::Number("system port", sender.port));
  for (const NetTableCell& cell : cells) row.push_back(cell);
  row.push_back(NetTableCell::Text("unique id", uniqueId));
  return row;
}

void StandInDirectory::Poll() {
  while (NetPacket* packet = peer_.Receive()) {
    const std::vector<uint8_t>& d = packet->data;
    const uint8_t id = d.empty() ? 0 : d[0];
    if (id == kNoticeNewIncomingConnection) {
      connected.push_back(packet->sender);
    } else if (id == kTableRowUpdate) {
      TableRowUpdate update;
      // The readers take the bytes after the id byte and return nullptr on success.
      if (ReadTableRowUpdate(d.data() + 1, d.size() - 1, update) == nullptr) {
        updates.push_back(update);
        updateSenders.push_back(packet->sender);
        // A row is replaced only if both id and sender match. The first update ever gets row 1; a
        // later one from that sender carrying id 1 replaces its cells, while one carrying id 1
        // from another sender becomes row 2.
        auto same = std::find_if(rows.begin(), rows.end(), [&](const Row& r) {
          return r.id == update.rowId && r.sender == packet->sender;
        });
        if (same == rows.end()) {
          // The update's password field fills Row::gameType, which queries are matched against.
          rows.push_back(Row{nextRow_++, update.password, packet->sender, update.cells,
                             peer_.UniqueIdOf(packet->sender).ToText()});
          // push_back may have moved the rows and invalidated `same`, so it is set again before
          // its id is read.
          same = rows.end() - 1;
        } else {
          same->cells = update.cells;
        }
        const uint32_t row = static_cast<uint32_t>(same->id);
        // The id goes out high byte first: row 258 is sent as 200, 0, 0, 1, 2.
        SendTo({200, static_cast<uint8_t>(row >> 24), static_cast<uint8_t>(row >> 16), static_cast<uint8_t>(row >> 8),
                static_cast<uint8_t>(row)},
               packet->sender);
      } else {
        SendTo({kTableUpdateRefused}, packet->sender);
      }
    } else if (id == kTableQuery) {
      TableSelector selector;
      std::string gameType;
      if (ReadTableQuery(d.data() + 1, d.size() - 1, selector, gameType) == nullptr) {
        queries.push_back(gameType);
        if (!cannedReply.empty()) {
          SendTo(cannedReply, packet->sender);
        } else {
          TableReply reply;
          // The page exists before any row is matched, so a query that matches nothing still gets
          // a reply with one empty page.
          std::vector<TableRow>& page = reply.pages.emplace_back();
          for (const Row& r : rows)
            if (r.gameType == gameType) page.push_back(DirectoryReplyRow(r.id, r.sender, r.cells, r.uniqueId));
          SendTo(WriteTableReply(reply), packet->sender);
        }
      }
    } else if (id == kTableRowRemoval) {
      std::string table, password;
      int32_t row = -1;
      if (ReadTableRowRemoval(d.data() + 1, d.size() - 1, table, password, row) == nullptr) {
        // Logged even when no row has this id; the erase then removes nothing.
        removals.push_back(row);
        rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const Row& r) { return r.id == row; }), rows.end());
      }
    }
    // Released last, because `d` refers to the packet's own bytes.
    peer_.ReleasePacket(packet);
  }
}

}  // namespace orrery::net::testing
