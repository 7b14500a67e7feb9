// A stand-in host directory on 127.0.0.1 (a test fixture, never shipped): a
// peer of the layer speaking our table protocol. A row update adds a row
// (or replaces the sender's row of that id) and is answered with 200 and
// the row id; a query is answered with 78, one page of the rows of that
// game type (the four leading cells: row id, update time, the sender's
// address text and port; the eight registered cells; the sender's unique
// id as the last); a removal drops the row. Polled by the test's own pump;
// a test may also send what it likes from the directory's peer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "network/library/NetPeer.h"
#include "network/library/NetTableClient.h"

namespace orrery::net::testing {

class StandInDirectory {
 public:
  StandInDirectory();
  bool Ok() const { return ok_; }
  NetAddress Address() const;
  void Poll();
  // To a connected system, reliable and ordered.
  bool SendTo(const std::vector<uint8_t>& bytes, const NetAddress& to);
  // The table reply to a query: the stored rows, or these bytes when set.
  std::vector<uint8_t> cannedReply;

  struct Row {
    int32_t id = 0;
    std::string gameType;
    NetAddress sender;
    std::vector<NetTableCell> cells;
    std::string uniqueId;
  };
  std::vector<Row> rows;
  std::vector<TableRowUpdate> updates;
  std::vector<NetAddress> updateSenders;
  std::vector<std::string> queries;
  std::vector<int32_t> removals;
  std::vector<NetAddress> connected;

 private:
  NetPeer peer_;
  bool ok_ = false;
  int32_t nextRow_ = 1;
};

// A reply row as the stand-in writes it.
TableRow DirectoryReplyRow(int32_t id, const NetAddress& sender, const std::vector<NetTableCell>& cells,
                           const std::string& uniqueId);

}  // namespace orrery::net::testing
