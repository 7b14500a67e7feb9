// The table client: a plug-in of the layer that asks a table server (the
// host directory) for the rows of a table, and adds, updates or removes a
// row of its own. The protocol is ours (docs/network-protocol.md, "Table
// protocol"); every integer is big-endian and byte-aligned, a text or byte
// run is a u16 length and its bytes:
//
//   id | from -> to     | after the id
//   ---+----------------+-----------------------------------------------
//   76 | client -> table| selector (u16 table, u8 flags); text password
//   77 | client -> table| selector; text password; u8 mode; u8 flag;
//      |                | u8 has row id, then u32 row id when 1; u8 cell
//      |                | count n; n cells (u8 kind, text column name,
//      |                | the value: kind 0 an i32, kind 1 a text, kind
//      |                | 2 a byte run)
//   81 | client -> table| text table name; text password; u32 row id
//   78 | table -> client| u16 page count; per page a u16 row count, per
//      |                | row a u8 cell count and its cells (kind and
//      |                | value, no column name)
//   79 | table -> client| no such table
//   80 | table -> client| the row update was refused
//
// The readers check every count and length against the bytes that remain
// before anything is taken; a reply holds at most kMaxTablePages pages,
// kMaxTableRows rows in all and kMaxTableCells cells a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "network/library/NetAddress.h"
#include "network/library/NetPeer.h"

namespace orrery::net {

enum TableMessageId : uint8_t {
  kTableQuery = 76,
  kTableRowUpdate = 77,
  kTableReply = 78,
  kTableNoSuchTable = 79,
  kTableUpdateRefused = 80,
  kTableRowRemoval = 81,
};

enum class TableCellKind : uint8_t { kNumber = 0, kText = 1, kBytes = 2 };

inline constexpr size_t kMaxTableCells = 32;
inline constexpr size_t kMaxTableRows = 1024;
inline constexpr size_t kMaxTablePages = 64;
inline constexpr size_t kMaxTableRunBytes = 4096;

struct NetTableCell {
  TableCellKind kind = TableCellKind::kNumber;
  bool set = false;  // a cell that was cleared has no value
  int32_t number = 0;
  std::string text;
  std::vector<uint8_t> bytes;
  std::string column;

  static NetTableCell Number(const std::string& column, int32_t value);
  static NetTableCell Text(const std::string& column, const std::string& value);
  static NetTableCell Bytes(const std::string& column, std::vector<uint8_t> value);
};

struct TableSelector {
  uint16_t table = 2;
  uint8_t flags = 0;
};

using TableRow = std::vector<NetTableCell>;
struct TableReply {
  std::vector<std::vector<TableRow>> pages;
};

// Writers (the client's requests and the table server's reply).
std::vector<uint8_t> WriteTableQuery(const TableSelector& selector, const std::string& password);
std::vector<uint8_t> WriteTableRowUpdate(const TableSelector& selector, const std::string& password, uint8_t mode,
                                         uint8_t flag, int32_t rowId, const std::vector<NetTableCell>& cells);
std::vector<uint8_t> WriteTableRowRemoval(const std::string& table, const std::string& password, int32_t rowId);
std::vector<uint8_t> WriteTableReply(const TableReply& reply);

// Readers of the bytes after the id: null, or why they were refused.
const char* ReadTableReply(const uint8_t* data, size_t size, TableReply& reply);
struct TableRowUpdate {
  TableSelector selector;
  std::string password;
  uint8_t mode = 0;
  uint8_t flag = 0;
  int32_t rowId = -1;
  std::vector<NetTableCell> cells;
};
const char* ReadTableQuery(const uint8_t* data, size_t size, TableSelector& selector, std::string& password);
const char* ReadTableRowUpdate(const uint8_t* data, size_t size, TableRowUpdate& update);
const char* ReadTableRowRemoval(const uint8_t* data, size_t size, std::string& table, std::string& password,
                                int32_t& rowId);

// The plug-in: sends the requests over its peer's connection to the table
// server (reliable and ordered, channel 0). It takes no packets: the
// program handles the replies.
class NetTableClient : public NetPlugin {
 public:
  void OnAttach(NetPeer& peer) override { peer_ = &peer; }
  void OnDetach(NetPeer& /*peer*/) override { peer_ = nullptr; }
  bool IsAttached() const { return peer_ != nullptr; }
  bool Query(const TableSelector& selector, const std::string& password, const NetAddress& server);
  // rowId -1: a new row.
  bool UpdateRow(const TableSelector& selector, const std::string& password, uint8_t mode, uint8_t flag,
                 int32_t rowId, const std::vector<NetTableCell>& cells, const NetAddress& server);
  bool RemoveRow(const std::string& table, const std::string& password, int32_t rowId, const NetAddress& server);

 private:
  bool SendTo(const std::vector<uint8_t>& bytes, const NetAddress& server);
  NetPeer* peer_ = nullptr;
};

}  // namespace orrery::net
