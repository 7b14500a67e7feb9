/*
 * Encodes and decodes the messages of the table protocol and sends the client's requests through
 * the attached peer. The writers build one byte vector that starts with the message id; the
 * readers expect that id already taken off and walk the rest with a bounds-checked cursor, in the
 * order the writers put it. A reader returns null on success and otherwise a fixed text; by then
 * its outputs may be partly filled, so the caller must use them on null alone. A request call
 * hands its message to SendTo, which needs OnAttach to have run first.
 */
#include "network/library/NetTableClient.h"

#include "network/NetworkConstants.h"

namespace orrery::net {

namespace {

void PutU8(std::vector<uint8_t>& out, uint32_t v) { out.push_back(static_cast<uint8_t>(v)); }
void PutU16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}
// A run longer than the protocol's limit is cut to it.
void PutRun(std::vector<uint8_t>& out, const uint8_t* data, size_t size) {
  // The length written is the cut one, so prefix and bytes agree and the reader's own limit
  // accepts the run: 5000 bytes go out as length 4096 and the first 4096 bytes.
  const size_t n = size < kMaxTableRunBytes ? size : kMaxTableRunBytes;
  PutU16(out, static_cast<uint32_t>(n));
  out.insert(out.end(), data, data + n);
}
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  PutRun(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
void PutValue(std::vector<uint8_t>& out, const NetTableCell& cell) {
  switch (cell.kind) {
    // The cast keeps the bit pattern: -1 travels as four 0xFF bytes and ValueOfKind casts it back.
    case TableCellKind::kNumber: PutU32(out, static_cast<uint32_t>(cell.number)); break;
    case TableCellKind::kText: PutText(out, cell.text); break;
    case TableCellKind::kBytes: PutRun(out, cell.bytes.data(), cell.bytes.size()); break;
  }
}

// A reader over the bytes after the id; every take checks what remains.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Cannot wrap below zero: at_ moves on only after a take has compared its length with what is
  // left.
  size_t Left() const { return size_ - at_; }
  bool U8(uint32_t& v) {
    if (Left() < 1) return false;
    v = data_[at_++];
    return true;
  }
  bool U16(uint32_t& v) {
    if (Left() < 2) return false;
    v = (uint32_t{data_[at_]} << 8) | data_[at_ + 1];
    at_ += 2;
    return true;
  }
  bool U32(uint32_t& v) {
    if (Left() < 4) return false;
    v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | data_[at_ + i];
    at_ += 4;
    return true;
  }
  bool Run(std::vector<uint8_t>& out) {
    uint32_t n = 0;
    // The length is compared after its own two bytes are taken, so n counts against the payload
    // alone. A refused run leaves at_ behind the length; the readers give up at the first failure
    // and do not retry.
    if (!U16(n) || n > kMaxTableRunBytes || n > Left()) return false;
    out.assign(data_ + at_, data_ + at_ + n);
    at_ += n;
    return true;
  }
  bool Text(std::string& out) {
    std::vector<uint8_t> run;
    if (!Run(run)) return false;
    out.assign(run.begin(), run.end());
    return true;
  }
  bool Value(NetTableCell& cell) {
    uint32_t kind = 0;
    return U8(kind) && ValueOfKind(kind, cell);
  }
  // Split from Value because a row update has the column name between kind and value, while a
  // reply has the two side by side.
  bool ValueOfKind(uint32_t kind, NetTableCell& cell) {
    if (kind > 2) return false;
    cell.kind = static_cast<TableCellKind>(kind);
    cell.set = true;
    switch (cell.kind) {
      case TableCellKind::kNumber: {
        uint32_t v = 0;
        if (!U32(v)) return false;
        cell.number = static_cast<int32_t>(v);
        return true;
      }
      case TableCellKind::kText: return Text(cell.text);
      case TableCellKind::kBytes: return Run(cell.bytes);
    }
    return false;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

NetTableCell NetTableCell::Number(const std::string& column, int32_t value) {
  NetTableCell cell;
  cell.kind = TableCellKind::kNumber;
  cell.set = true;
  cell.number = value;
  cell.column = column;
  return cell;
}

NetTableCell NetTableCell::Text(const std::string& column, const std::string& value) {
  NetTableCell cell;
  cell.kind = TableCellKind::kText;
  cell.set = true;
  cell.text = value;
  cell.column = column;
  return cell;
}

NetTableCell NetTableCell::Bytes(const std::string& column, std::vector<uint8_t> value) {
  NetTableCell cell;
  cell.kind = TableCellKind::kBytes;
  cell.set = true;
  cell.bytes = std::move(value);
  cell.column = column;
  return cell;
}

std::vector<uint8_t> WriteTableQuery(const TableSelector& selector, const std::string& password) {
  std::vector<uint8_t> out;
  PutU8(out, kTableQuery);
  PutU16(out, selector.table);
  PutU8(out, selector.flags);
  PutText(out, password);
  return out;
}

std::vector<uint8_t> WriteTableRowUpdate(const TableSelector& selector, const std::string& password, uint8_t mode,
                                         uint8_t flag, int32_t rowId, const std::vector<NetTableCell>& cells) {
  std::vector<uint8_t> out;
  PutU8(out, kTableRowUpdate);
  PutU16(out, selector.table);
  PutU8(out, selector.flags);
  PutText(out, password);
  PutU8(out, mode);
  PutU8(out, flag);
  // A negative id means a new row: the flag is 0 and the u32 is left out, so the cell count
  // follows at once.
  PutU8(out, rowId >= 0 ? 1 : 0);
  if (rowId >= 0) PutU32(out, static_cast<uint32_t>(rowId));
  // Cells past the limit are dropped and the count written is the reduced one, so 40 cells go out
  // as 32 and the reader's bound still holds.
  const size_t count = cells.size() < kMaxTableCells ? cells.size() : kMaxTableCells;
  PutU8(out, static_cast<uint32_t>(count));
  for (size_t i = 0; i < count; ++i) {
    PutU8(out, static_cast<uint32_t>(cells[i].kind));
    PutText(out, cells[i].column);
    PutValue(out, cells[i]);
  }
  return out;
}

std::vector<uint8_t> WriteTableRowRemoval(const std::string& table, const std::string& password, int32_t rowId) {
  std::vector<uint8_t> out;
  PutU8(out, kTableRowRemoval);
  PutText(out, table);
  PutText(out, password);
  PutU32(out, static_cast<uint32_t>(rowId));
  return out;
}

std::vector<uint8_t> WriteTableReply(const TableReply& reply) {
  std::vector<uint8_t> out;
  PutU8(out, kTableReply);
  PutU16(out, static_cast<uint32_t>(reply.pages.size()));
  for (const std::vector<TableRow>& page : reply.pages) {
    PutU16(out, static_cast<uint32_t>(page.size()));
    for (const TableRow& row : page) {
      PutU8(out, static_cast<uint32_t>(row.size()));
      for (const NetTableCell& cell : row) {
        PutU8(out, static_cast<uint32_t>(cell.kind));
        PutValue(out, cell);
      }
    }
  }
  return out;
}

const char* ReadTableReply(const uint8_t* data, size_t size, TableReply& reply) {
  // Cleared before any check, so a refused reply leaves no rows of an earlier one behind.
  reply.pages.clear();
  if (data == nullptr) return "no reply";
  Reader in(data, size);
  uint32_t pages = 0;
  // A page costs at least its 2-byte count, a row its 1-byte count.
  if (!in.U16(pages)) return "the reply is too short for its page count";
  // Each page still needs two bytes: 3 pages with 5 bytes left are refused (6 > 5) before any is
  // stored.
  if (pages > kMaxTablePages || pages * 2u > in.Left()) return "the reply names more pages than it holds";
  size_t rowsInAll = 0;
  for (uint32_t p = 0; p < pages; ++p) {
    uint32_t rows = 0;
    if (!in.U16(rows)) return "a page is too short for its row count";
    // The row limit runs over all pages: 1000 rows followed by a page of 25 make 1025 and are
    // refused.
    if (rows > in.Left() || rowsInAll + rows > kMaxTableRows) return "a page names more rows than the reply holds";
    rowsInAll += rows;
    // The reference stays valid through the row loop, as reply.pages does not grow until the next
    // page.
    std::vector<TableRow>& page = reply.pages.emplace_back();
    for (uint32_t r = 0; r < rows; ++r) {
      uint32_t cells = 0;
      // A cell costs at least its kind byte and two bytes of value.
      if (!in.U8(cells)) return "a row is too short for its cell count";
      // A lower bound that stops a large count early: 4 cells need 12 bytes. A number takes 5, so
      // Value still checks each cell.
      if (cells > kMaxTableCells || cells * 3u > in.Left()) return "a row names more cells than the reply holds";
      TableRow& row = page.emplace_back();
      for (uint32_t c = 0; c < cells; ++c) {
        NetTableCell& cell = row.emplace_back();
        if (!in.Value(cell)) return "a cell of the reply does not decode";
      }
    }
  }
  // A complete reply uses up its bytes; a leftover means the counts and the data disagree.
  if (in.Left() != 0) return "bytes follow the reply's last page";
  return nullptr;
}

const char* ReadTableQuery(const uint8_t* data, size_t size, TableSelector& selector, std::string& password) {
  Reader in(data, size);
  uint32_t table = 0, flags = 0;
  if (!in.U16(table) || !in.U8(flags) || !in.Text(password)) return "the query does not decode";
  selector.table = static_cast<uint16_t>(table);
  selector.flags = static_cast<uint8_t>(flags);
  return in.Left() == 0 ? nullptr : "bytes follow the query";
}

const char* ReadTableRowUpdate(const uint8_t* data, size_t size, TableRowUpdate& update) {
  Reader in(data, size);
  uint32_t table = 0, flags = 0, mode = 0, flag = 0, hasRow = 0, count = 0;
  // The row flag must be exactly 0 or 1, since it decides whether four more bytes belong to the
  // id.
  if (!in.U16(table) || !in.U8(flags) || !in.Text(update.password) || !in.U8(mode) || !in.U8(flag) ||
      !in.U8(hasRow) || hasRow > 1)
    return "the row update does not decode";
  update.selector.table = static_cast<uint16_t>(table);
  update.selector.flags = static_cast<uint8_t>(flags);
  update.mode = static_cast<uint8_t>(mode);
  update.flag = static_cast<uint8_t>(flag);
  update.rowId = -1;
  if (hasRow == 1) {
    uint32_t row = 0;
    // Ids above the int32_t maximum are refused; 0xFFFFFFFF would otherwise turn into -1 and read
    // as a new row.
    if (!in.U32(row) || row > 0x7FFFFFFFu) return "the row update's row id does not decode";
    update.rowId = static_cast<int32_t>(row);
  }
  // Five bytes is the least a cell takes: kind 1, empty name 2, empty text or run 2. So 3 cells
  // need 15 bytes left.
  if (!in.U8(count) || count > kMaxTableCells || count * 5u > in.Left()) return "the row update's cells do not fit";
  update.cells.clear();
  for (uint32_t c = 0; c < count; ++c) {
    NetTableCell& cell = update.cells.emplace_back();
    uint32_t kind = 0;
    if (!in.U8(kind) || !in.Text(cell.column) || !in.ValueOfKind(kind, cell))
      return "a cell of the row update does not decode";
  }
  return in.Left() == 0 ? nullptr : "bytes follow the row update";
}

const char* ReadTableRowRemoval(const uint8_t* data, size_t size, std::string& table, std::string& password,
                                int32_t& rowId) {
  Reader in(data, size);
  uint32_t row = 0;
  if (!in.Text(table) || !in.Text(password) || !in.U32(row)) return "the row removal does not decode";
  rowId = static_cast<int32_t>(row);
  return in.Left() == 0 ? nullptr : "bytes follow the row removal";
}

// False without a peer, before attaching or after detaching; otherwise the result of the peer's
// Send. It says nothing about the table server's answer, which arrives later as a packet.
bool NetTableClient::SendTo(const std::vector<uint8_t>& bytes, const NetAddress& server) {
  if (peer_ == nullptr) return false;
  return peer_->Send(bytes.data(), bytes.size(), 1, kReliableOrdered, 0, server, false);
}

bool NetTableClient::Query(const TableSelector& selector, const std::string& password, const NetAddress& server) {
  return SendTo(WriteTableQuery(selector, password), server);
}

bool NetTableClient::UpdateRow(const TableSelector& selector, const std::string& password, uint8_t mode, uint8_t flag,
                               int32_t rowId, const std::vector<NetTableCell>& cells, const NetAddress& server) {
  return SendTo(WriteTableRowUpdate(selector, password, mode, flag, rowId, cells), server);
}

bool NetTableClient::RemoveRow(const std::string& table, const std::string& password, int32_t rowId,
                               const NetAddress& server) {
  return SendTo(WriteTableRowRemoval(table, password, rowId), server);
}

}  // namespace orrery::net
