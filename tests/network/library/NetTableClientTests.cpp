// The table protocol: the requests' bytes as the protocol document gives
// them (read back here byte by byte), every message read back as written,
// and replies that lie about their counts, kinds or lengths refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/library/NetTableClient.h"

namespace orrery::net_table_client_tests {
namespace {

using net::NetTableCell;
using net::TableCellKind;

TEST(NetTable, AQueryIsTheSelectorAndThePasswordText) {
  const std::vector<uint8_t> bytes = net::WriteTableQuery(net::TableSelector{2, 0}, "abc");
  // The id 76, the table number 2 in two bytes, the selector's second value in one, then the text
  // behind a two-byte length of 3. Numbers go highest byte first.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{76, 0, 2, 0, 0, 3, 'a', 'b', 'c'}));
  net::TableSelector selector;
  std::string password;
  // The readers take what follows the id, hence the + 1 and - 1. They answer nullptr for success
  // and something else when they refuse.
  ASSERT_EQ(net::ReadTableQuery(bytes.data() + 1, bytes.size() - 1, selector, password), nullptr);
  EXPECT_EQ(selector.table, 2);
  EXPECT_EQ(password, "abc");
}

TEST(NetTable, ARowUpdateCarriesItsRowIdAndCellsWithTheirColumns) {
  const std::vector<NetTableCell> cells = {NetTableCell::Number("n", -7), NetTableCell::Text("t", "hi"),
                                           NetTableCell::Bytes("b", {1, 2})};
  const std::vector<uint8_t> bytes = net::WriteTableRowUpdate(net::TableSelector{2, 0}, "g", 0, 1, 5, cells);
  // After the selector and the text "g" come the 0, then two bytes of 1 for the flag and the mark
  // that a row id follows, the id 5 in four bytes and the cell count 3. Each cell is its kind, its
  // column name and its value; -7 is FF FF FF F9 in two's complement.
  const std::vector<uint8_t> expected = {77, 0, 2, 0, 0, 1, 'g', 0, 1, 1, 0, 0, 0, 5, 3,
                                         0, 0, 1, 'n', 0xFF, 0xFF, 0xFF, 0xF9,
                                         1, 0, 1, 't', 0, 2, 'h', 'i',
                                         2, 0, 1, 'b', 0, 2, 1, 2};
  EXPECT_EQ(bytes, expected);
  net::TableRowUpdate update;
  ASSERT_EQ(net::ReadTableRowUpdate(bytes.data() + 1, bytes.size() - 1, update), nullptr);
  EXPECT_EQ(update.rowId, 5);
  EXPECT_EQ(update.flag, 1);
  ASSERT_EQ(update.cells.size(), 3u);
  EXPECT_EQ(update.cells[0].number, -7);
  EXPECT_EQ(update.cells[1].text, "hi");
  EXPECT_EQ(update.cells[2].bytes, (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(update.cells[2].column, "b");
  // Without a row id: a new row.
  const std::vector<uint8_t> fresh = net::WriteTableRowUpdate(net::TableSelector{}, "g", 0, 1, -1, {});
  // `update` still holds row id 5 from the read above, so -1 here shows that the reader resets the
  // id when none was sent.
  ASSERT_EQ(net::ReadTableRowUpdate(fresh.data() + 1, fresh.size() - 1, update), nullptr);
  EXPECT_EQ(update.rowId, -1);
}

TEST(NetTable, ARemovalNamesTheTableAndTheRow) {
  const std::vector<uint8_t> bytes = net::WriteTableRowRemoval("g", "", 9);
  // The empty password still takes its two length bytes, both 0, ahead of the four-byte row id.
  EXPECT_EQ(bytes, (std::vector<uint8_t>{81, 0, 1, 'g', 0, 0, 0, 0, 0, 9}));
  std::string table, password;
  int32_t row = 0;
  ASSERT_EQ(net::ReadTableRowRemoval(bytes.data() + 1, bytes.size() - 1, table, password, row), nullptr);
  EXPECT_EQ(row, 9);
}

// Pages of different shapes: the first has a row of two cells and a row with none, the second a
// single cell of bytes. The empty row checks that a row without cells is kept and not skipped.
net::TableReply TwoPages() {
  net::TableReply reply;
  reply.pages.push_back({{NetTableCell::Number("", 1), NetTableCell::Text("", "a")}, {}});
  reply.pages.push_back({{NetTableCell::Bytes("", {9, 9, 9})}});
  return reply;
}

TEST(NetTable, AReplyReadsBackPageByPage) {
  const std::vector<uint8_t> bytes = net::WriteTableReply(TwoPages());
  net::TableReply read;
  ASSERT_EQ(net::ReadTableReply(bytes.data() + 1, bytes.size() - 1, read), nullptr);
  ASSERT_EQ(read.pages.size(), 2u);
  ASSERT_EQ(read.pages[0].size(), 2u);
  EXPECT_EQ(read.pages[0][0][1].text, "a");
  EXPECT_TRUE(read.pages[0][1].empty());
  EXPECT_EQ(read.pages[1][0][0].bytes, (std::vector<uint8_t>{9, 9, 9}));
}

TEST(NetTable, EveryCutReplyIsRefused) {
  const std::vector<uint8_t> bytes = net::WriteTableReply(TwoPages());
  // Tries each shorter length, from the id alone up to one byte short of the whole, so a cut
  // inside any count, length or value must be noticed.
  for (size_t size = 1; size < bytes.size(); ++size) {
    net::TableReply read;
    EXPECT_NE(net::ReadTableReply(bytes.data() + 1, size - 1, read), nullptr) << size;
  }
}

struct BadReply {
  const char* name;
  std::vector<uint8_t> bytes;  // after the id
};

// 65 empty pages: each whole, but one more than a reply may hold.
std::vector<uint8_t> SixtyFivePages() {
  std::vector<uint8_t> bytes = {0, 65};
  // Each page is just its two-byte row count of 0, giving 132 bytes in all, so the reply can't be
  // refused for being cut short.
  bytes.resize(2 + 2 * 65, 0);
  return bytes;
}

class NetTableBadReplies : public ::testing::TestWithParam<BadReply> {};

TEST_P(NetTableBadReplies, AreRefused) {
  net::TableReply read;
  EXPECT_NE(net::ReadTableReply(GetParam().bytes.data(), GetParam().bytes.size(), read), nullptr);
}

// A reply is a two-byte page count, then for each page a two-byte row count, and for each row a
// one-byte cell count. MoreRowsThanBytes thus claims 0x1000 = 4096 rows with one byte left.
// UnknownKind has four bytes behind kind 3, enough for a number, so the kind itself is at fault.
// The last case has no pages and one byte too many.
INSTANTIATE_TEST_SUITE_P(
    Table, NetTableBadReplies,
    ::testing::Values(BadReply{"MorePagesThanBytes", {0xFF, 0xFF, 0, 0}},
                      BadReply{"TooManyPages", SixtyFivePages()},
                      BadReply{"MoreRowsThanBytes", {0, 1, 0x10, 0x00, 0}},
                      BadReply{"TooManyCells", {0, 1, 0, 1, 33}},
                      BadReply{"UnknownKind", {0, 1, 0, 1, 1, 3, 0, 0, 0, 0}},
                      BadReply{"TextLongerThanItsBytes", {0, 1, 0, 1, 1, 1, 0, 9, 'a'}},
                      BadReply{"BytesAfterTheLastPage", {0, 0, 7}}),
    [](const ::testing::TestParamInfo<BadReply>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::net_table_client_tests
