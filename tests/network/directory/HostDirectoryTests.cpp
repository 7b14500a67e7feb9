// The host directory client with the stand-in directory on 127.0.0.1: the
// registration row, its refusals and refreshes (the calendar clock moved by
// the test), the host list and the reply rules, the directory's own
// messages and who may send them, unregistration, the idle shutdown of the
// own peer and the quit hook.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/platform/NetworkPlatform.h"
#include "core/log/Log.h"
#include "core/objects/InstanceIdTable.h"
#include "core/objects/ManagerTable.h"
#include "core/objects/ProduceObject.h"
#include "network/NetworkConstants.h"
#include "network/NetworkNames.h"
#include "network/diagnostics/NetPlatformFunctions.h"
#include "network/directory/NetworkServiceManager.h"
#include "network/library/NetNamedCall.h"
#include "network/library/NetPeer.h"
#include "network/library/NetTableClient.h"
#include "network/library/PeerTestSupport.h"
#include "network/peer/NetworkPeerManager.h"
#include "network/peer/RawPlayerSupport.h"
#include "network/peer/SessionTestSupport.h"
#include "network/standins/StandInDirectory.h"

namespace orrery::host_directory_tests {
namespace {

using net::NetAddress;
using net::NetTableCell;
using net::TableCellKind;
using net::testing::LogLinesWith;
using net::testing::StandInDirectory;

// The calendar time in seconds that the manager sees. Tests move it forward by hand, so intervals
// of many seconds pass without waiting; the network itself still runs in real time. It is a global
// because the clock is handed over as a plain function.
double gClock = 1000.0;
double Clock() { return gClock; }

// The machine's addresses as the registration sees them.
bool TwoAddresses(std::vector<uint32_t>& addresses, std::string& /*error*/) {
  addresses = {0x0A000005u, 0xC0A80107u};
  return true;
}

class HostDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    StartNetworkObjectModel();
    SetLogLineHook(&net::testing::RecordLogLine);
    // TearDown leaves the recorded lines in place, so they are cleared here before any test counts
    // them.
    net::testing::ClearLogLines();
    gClock = 1000.0;
    SetNetworkCalendarClock(&Clock);
    functions = *GetNetworkPlatformFunctions();
    // Replaced in the fixture's copy before that copy is installed, so the registration never sees
    // the real machine's addresses.
    functions.listIPv4Addresses = &TwoAddresses;
    net::SetNetPlatformFunctions(&functions);
    listener = PlaceRecorder("listener", true);
    peers = MakePeerManager();
    SetManagerByIndex(kManagerSlotNetworkPeers, peers);
    services = ProduceObjectOfClass<NetworkServiceManager>();
    SetManagerByIndex(kManagerSlotNetworkServices, services);
    ASSERT_TRUE(directory.Ok());
    ASSERT_TRUE(services->SetDirectoryAddressText("127.0.0.1"));
    services->SetDirectoryPort(directory.Address().port);
  }
  // Undoes SetUp from the users to the used: the service manager goes before the peer manager, and
  // each slot is emptied before its object is destroyed, so that nothing can find a dead manager
  // through the table. The clock and the platform functions are withdrawn only after both.
  void TearDown() override {
    SetManagerByIndex(kManagerSlotNetworkServices, nullptr);
    DestroyObjectAndFree(services);
    SetManagerByIndex(kManagerSlotNetworkPeers, nullptr);
    DestroyPeerManager(peers);
    listener.Destroy();
    SetNetworkCalendarClock(nullptr);
    net::SetNetPlatformFunctions(nullptr);
    SetLogLineHook(nullptr);
  }
  bool Pump(const std::function<bool()>& done) {
    return PumpUntil({peers}, [&] {
      services->Update();
      directory.Poll();
      return done();
    }, 5000);
  }
  // Keeps pumping for a while (where a test checks that nothing comes).
  void Settle() {
    // The condition is never met, so the loop runs for its whole limit and anything wrongly sent
    // has time to arrive.
    PumpUntil({peers}, [&] {
      services->Update();
      directory.Poll();
      return false;
    }, 300);
  }
  // Compares whole texts: "DirectoryEvent:1" does not count an event "DirectoryEvent:15".
  size_t Heard(const std::string& text) const {
    const auto& seen = listener.recorder->seen;
    return static_cast<size_t>(std::count(seen.begin(), seen.end(), text));
  }
  // A server registered with the directory (row id given, event heard).
  void StartAndRegister(const std::string& name = "Harbour") {
    // The server has to run first: without it RegisterHost gives DirectoryEvent:2 and sends
    // nothing. Its limit of four players appears as 5 in the row, because a server that is not
    // dedicated counts itself.
    ASSERT_EQ(peers->InitializeServer(4, 0, false), 0);
    services->RegisterHost("orrery-test", name, "bring a boat");
    ASSERT_TRUE(Pump([&] { return Heard("DirectoryEvent:3") == 1; }));
  }

  // Installed by address in SetUp, so it must stay alive until TearDown withdraws it.
  net::NetPlatformFunctions functions;
  StandInDirectory directory;
  PlacedRecorder listener;
  // Both managers are made in SetUp and destroyed in TearDown; tests only borrow them.
  NetworkPeerManager* peers = nullptr;
  NetworkServiceManager* services = nullptr;
};

struct ExpectedCell {
  // The column is compared for each cell, the number only for number cells and the text only for
  // text cells. The address cell is compared separately, as it holds raw bytes.
  const char* column;
  TableCellKind kind;
  int32_t number;
  const char* text;
};

TEST_F(HostDirectory, TheRegistrationRowGoesOverTheServersPeerAndItsRowIdComesBack) {
  StartAndRegister();
  ASSERT_EQ(directory.updates.size(), 1u);
  const net::TableRowUpdate& update = directory.updates[0];
  EXPECT_EQ(update.password, "orrery-test");
  EXPECT_EQ(update.selector.table, 2);
  EXPECT_EQ(update.selector.flags, 0);
  EXPECT_EQ(update.mode, 0);
  EXPECT_EQ(update.flag, 1);
  // -1 asks for a new row, since the directory has given no id yet; later updates carry the id
  // that came back.
  EXPECT_EQ(update.rowId, -1);
  // The directory saw the game server's own address.
  EXPECT_EQ(directory.updateSenders[0].port, peers->OwnPort());
  const ExpectedCell expected[8] = {
      {"NAT", TableCellKind::kNumber, 0, nullptr},
      {"game name", TableCellKind::kText, 0, "Harbour"},
      {"players", TableCellKind::kNumber, 1, nullptr},       // none yet, and the server itself
      {"player limit", TableCellKind::kNumber, 5, nullptr},  // four, and the server itself
      {"has password", TableCellKind::kNumber, 0, nullptr},
      {"addresses", TableCellKind::kBytes, 0, nullptr},
      {"port", TableCellKind::kNumber, peers->OwnPort(), nullptr},
      {"comment", TableCellKind::kText, 0, "bring a boat"},
  };
  // An ASSERT, because the loop below indexes eight cells and would run past a shorter row.
  ASSERT_EQ(update.cells.size(), 8u);
  for (size_t i = 0; i < 8; ++i) {
    const NetTableCell& cell = update.cells[i];
    EXPECT_EQ(cell.column, expected[i].column) << i;
    EXPECT_EQ(cell.kind, expected[i].kind) << i;
    if (expected[i].kind == TableCellKind::kNumber) {
      EXPECT_EQ(cell.number, expected[i].number) << i;
    }
    if (expected[i].kind == TableCellKind::kText) {
      EXPECT_EQ(cell.text, expected[i].text) << i;
    }
  }
  // The local addresses in zero-padded 16-byte slots.
  std::vector<uint8_t> slots(32, 0);
  const std::string first = "10.0.0.5", second = "192.168.1.7";
  std::copy(first.begin(), first.end(), slots.begin());
  std::copy(second.begin(), second.end(), slots.begin() + 16);
  EXPECT_EQ(update.cells[5].bytes, slots);
  // The id has made the round trip: given by the directory, sent back in its reply and kept by the
  // manager.
  EXPECT_EQ(services->RegisteredRowId(), directory.rows[0].id);
  EXPECT_TRUE(services->IsRegistered());
}

TEST_F(HostDirectory, ADedicatedServerWithAPasswordDoesNotCountItself) {
  // Both settings come before the registration, because the row is built from the state at that
  // moment.
  services->SetDedicatedServer(true);
  peers->SetIncomingPassword("secret");
  StartAndRegister();
  const std::vector<NetTableCell>& cells = directory.updates[0].cells;
  // Zero players and a limit of 4, where a server that plays along gives 1 and 5. The password
  // itself is not in the row, only the 1 that says there is one.
  EXPECT_EQ(cells[2].number, 0);
  EXPECT_EQ(cells[3].number, 4);
  EXPECT_EQ(cells[4].number, 1);
}

TEST_F(HostDirectory, TwoRegistrationsWithinTwoSecondsSendOne) {
  StartAndRegister();
  // At 1001 the second call comes one second after the first and is dropped, not put off: its
  // comment "again" never reaches the directory. At 1003, three seconds after the first, the next
  // call goes out. Both times are too early for a refresh, so the second update can only come from
  // that call.
  gClock += 1.0;
  services->RegisterHost("orrery-test", "Harbour", "again");
  Settle();
  EXPECT_EQ(directory.updates.size(), 1u);
  gClock += 2.0;
  services->RegisterHost("orrery-test", "Harbour", "later");
  ASSERT_TRUE(Pump([&] { return directory.updates.size() == 2; }));
  EXPECT_EQ(directory.updates[1].cells[7].text, "later");
}

struct Refusal {
  const char* name;
  const char* gameType;
  const char* gameName;
  bool server;
  const char* event;
};

class HostDirectoryRefusals : public HostDirectory, public ::testing::WithParamInterface<Refusal> {};

// Each case spoils one precondition and leaves the others in order, so the event names the right
// cause.
TEST_P(HostDirectoryRefusals, AreReportedWithTheirEvent) {
  if (GetParam().server) {
    ASSERT_EQ(peers->InitializeServer(4, 0, false), 0);
  }
  services->RegisterHost(GetParam().gameType, GetParam().gameName, "");
  // Checked before any pumping: a refusal is reported inside RegisterHost itself. Settle then
  // shows that no row goes out later either.
  EXPECT_EQ(Heard(GetParam().event), 1u);
  Settle();
  EXPECT_TRUE(directory.updates.empty());
  EXPECT_FALSE(services->IsRegistered());
}

INSTANTIATE_TEST_SUITE_P(Table, HostDirectoryRefusals,
                         ::testing::Values(Refusal{"NoGameType", "", "Harbour", true, "DirectoryEvent:0"},
                                           Refusal{"NoGameName", "orrery-test", "", true, "DirectoryEvent:1"},
                                           Refusal{"NotAServer", "orrery-test", "Harbour", false, "DirectoryEvent:2"}),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(HostDirectory, TheRegistrationIsRefreshedAfterTheIntervalWithItsRowId) {
  StartAndRegister();
  // At 1009 the refresh is not due and at 1011 it is, so the interval lies between nine and eleven
  // seconds after the registration.
  gClock += 9.0;
  Settle();
  EXPECT_EQ(directory.updates.size(), 1u);
  gClock += 2.0;
  ASSERT_TRUE(Pump([&] { return directory.updates.size() == 2; }));
  // The refresh names its row, so the directory updates that row; with -1 there would be a second
  // one.
  EXPECT_EQ(directory.updates[1].rowId, services->RegisteredRowId());
  EXPECT_EQ(directory.rows.size(), 1u);
}

TEST_F(HostDirectory, AOneCharacterNameOrAnIntervalOfZeroIsNeverRefreshed) {
  // Thirty seconds are well past the interval, so it is the name of one character that holds the
  // refresh back.
  StartAndRegister("H");
  gClock += 30.0;
  Settle();
  EXPECT_EQ(directory.updates.size(), 1u);
  // Now the name is long enough and the interval is what stops the refresh. The call at 1033 still
  // sends its row, as zero turns off only the repetition; the next thirty seconds bring nothing
  // more.
  services->SetRefreshInterval(0);
  gClock += 3.0;
  services->RegisterHost("orrery-test", "Harbour", "");
  ASSERT_TRUE(Pump([&] { return directory.updates.size() == 2; }));
  gClock += 30.0;
  Settle();
  EXPECT_EQ(directory.updates.size(), 2u);
}

TEST_F(HostDirectory, TheHostListComesOverTheOwnPeerAndARequestWhilePendingDoesNothing) {
  StartAndRegister();
  // The request is pending as soon as the call returns. The second call finds it so and sends
  // nothing, which the single query below confirms.
  services->RequestHostList("orrery-test");
  EXPECT_TRUE(services->IsHostListPending());
  services->RequestHostList("orrery-test");
  ASSERT_TRUE(Pump([&] { return Heard("DirectoryEvent:4") == 1; }));
  EXPECT_EQ(directory.queries.size(), 1u);
  const std::vector<DirectoryHostRecord> hosts = services->PollHostList();
  ASSERT_EQ(hosts.size(), 1u);
  const DirectoryHostRecord& host = hosts[0];
  EXPECT_EQ(host.gameType, "orrery-test");
  EXPECT_EQ(host.gameName, "Harbour");
  // The figures are those of the row, so the server is counted in both: one player and a limit of
  // five.
  EXPECT_EQ(host.connectedPlayers, 1);
  EXPECT_EQ(host.playerLimit, 5);
  EXPECT_EQ(host.port, peers->OwnPort());
  EXPECT_EQ(host.passwordProtected, 0);
  EXPECT_EQ(host.comment, "bring a boat");
  // The address bytes come back as texts, one for each used slot, without the zero padding.
  EXPECT_EQ(host.addresses, (std::vector<std::string>{"10.0.0.5", "192.168.1.7"}));
  EXPECT_EQ(host.uniqueIdText, peers->Peer().OwnUniqueId().ToText());
  // Polling hands out the list without emptying it; it is cleared on request.
  services->ClearHostList();
  EXPECT_TRUE(services->PollHostList().empty());
}

struct ReplyCase {
  const char* name;
  std::vector<uint8_t> reply;
  // The number of usable rows, which can be smaller than the number of rows in the reply.
  size_t hosts;
  std::vector<std::string> addresses;  // of the first host
  const char* report;                  // null: none
};

// A row with the column order of a real registration, so the cases can replace a cell by its
// index: 1 is the game name, 6 the port. The numbers are unlike the defaults, so a field that was
// not read shows up.
std::vector<NetTableCell> GoodCells(std::vector<uint8_t> addresses) {
  return {NetTableCell::Number("NAT", 1),        NetTableCell::Text("game name", "Cove"),
          NetTableCell::Number("players", 2),    NetTableCell::Number("player limit", 8),
          NetTableCell::Number("has password", 1), NetTableCell::Bytes("addresses", std::move(addresses)),
          NetTableCell::Number("port", 4000),    NetTableCell::Text("comment", "")};
}

// Zero-padded slots of sixteen bytes. An empty text gives a slot of zeros, and a text of sixteen
// characters or more fills its slot without a closing zero.
std::vector<uint8_t> Slots(const std::vector<std::string>& texts) {
  std::vector<uint8_t> bytes;
  for (const std::string& t : texts) {
    uint8_t slot[16] = {};
    for (size_t i = 0; i < t.size() && i < 16; ++i) slot[i] = static_cast<uint8_t>(t[i]);
    bytes.insert(bytes.end(), slot, slot + 16);
  }
  return bytes;
}

std::vector<uint8_t> ReplyOf(std::vector<std::vector<NetTableCell>> rows) {
  net::TableReply reply;
  // The reference stays valid because no further page is added to the reply.
  std::vector<net::TableRow>& page = reply.pages.emplace_back();
  int32_t id = 1;
  // Row ids count up from 1; the rows share one sender address and the unique id "1234", which the
  // test looks for.
  for (const auto& cells : rows)
    page.push_back(net::testing::DirectoryReplyRow(id++, NetAddress{0x7F000001u, 4000}, cells, "1234"));
  return net::WriteTableReply(reply);
}

std::vector<ReplyCase> ReplyCases() {
  std::vector<ReplyCase> cases;
  cases.push_back({"UsedRow", ReplyOf({GoodCells(Slots({"10.0.0.1", "10.0.0.2"}))}), 1, {"10.0.0.1", "10.0.0.2"},
                   nullptr});
  cases.push_back({"SlotsUpToTheFirstEmpty", ReplyOf({GoodCells(Slots({"10.0.0.1", "", "10.0.0.3"}))}), 1,
                   {"10.0.0.1"}, nullptr});
  // Sixteen bytes stretched to twenty are no whole number of slots. The host is still listed, but
  // with no addresses and a report, although its first slot would be readable.
  std::vector<uint8_t> twenty = Slots({"10.0.0.1"});
  twenty.resize(20, 0);
  cases.push_back({"AddressBytesOfTwenty", ReplyOf({GoodCells(twenty)}), 1, {}, net::kDirectoryBadAddressesReport});
  std::vector<NetTableCell> noName = GoodCells(Slots({"10.0.0.1"}));
  noName[1] = NetTableCell::Text("game name", "");
  cases.push_back({"NoGameName", ReplyOf({noName, GoodCells(Slots({"10.0.0.9"}))}), 1, {"10.0.0.9"},
                   net::kDirectoryBadRowReport});
  std::vector<NetTableCell> noPort = GoodCells(Slots({"10.0.0.1"}));
  noPort[6] = NetTableCell::Number("port", 0);
  cases.push_back({"NoPort", ReplyOf({noPort}), 0, {}, net::kDirectoryBadRowReport});
  // Without its last three bytes the reply cannot be parsed. The event still comes, with an empty
  // list, so a listener is not left waiting.
  std::vector<uint8_t> cut = ReplyOf({GoodCells(Slots({"10.0.0.1"}))});
  cut.resize(cut.size() - 3);
  cases.push_back({"ThatDoesNotParse", cut, 0, {}, nullptr});
  return cases;
}

class HostDirectoryReplies : public HostDirectory, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(HostDirectoryReplies, FollowTheUsedRowRules) {
  directory.cannedReply = GetParam().reply;
  services->RequestHostList("orrery-test");
  ASSERT_TRUE(Pump([&] { return Heard("DirectoryEvent:4") == 1; }));
  const std::vector<DirectoryHostRecord> hosts = services->PollHostList();
  ASSERT_EQ(hosts.size(), GetParam().hosts);
  if (!hosts.empty()) {
    EXPECT_EQ(hosts[0].addresses, GetParam().addresses);
    EXPECT_EQ(hosts[0].natEnabled, 1);
    EXPECT_EQ(hosts[0].connectedPlayers, 2);
    EXPECT_EQ(hosts[0].playerLimit, 8);
    EXPECT_EQ(hosts[0].passwordProtected, 1);
    EXPECT_EQ(hosts[0].uniqueIdText, "1234");
  }
  if (GetParam().report != nullptr) {
    EXPECT_EQ(LogLinesWith(GetParam().report), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Table, HostDirectoryReplies, ::testing::ValuesIn(ReplyCases()),
                         [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(HostDirectory, UnregisteringRemovesTheRow) {
  StartAndRegister();
  // Saved first, because unregistering sets the manager's id back to -1.
  const int32_t row = services->RegisteredRowId();
  services->UnregisterHost();
  ASSERT_TRUE(Pump([&] { return directory.removals.size() == 1; }));
  EXPECT_EQ(directory.removals[0], row);
  EXPECT_TRUE(directory.rows.empty());
  EXPECT_EQ(services->RegisteredRowId(), -1);
  EXPECT_FALSE(services->IsRegistered());
}

TEST_F(HostDirectory, TheOwnPeerShutsDownAfterTwentyIdleSeconds) {
  services->RequestHostList("orrery-test");
  ASSERT_TRUE(Pump([&] { return Heard("DirectoryEvent:4") == 1; }));
  EXPECT_TRUE(services->OwnPeer().IsActive());
  // The clock stands at 1019, then at 1021, so the twenty seconds pass between the two checks.
  // Update is called directly: the shutdown depends on the clock alone and needs no traffic.
  gClock += 19.0;
  services->Update();
  EXPECT_TRUE(services->OwnPeer().IsActive());
  gClock += 2.0;
  services->Update();
  EXPECT_FALSE(services->OwnPeer().IsActive());
}

// The directory's own messages count only from the directory: a player of
// the server sending them is not taken for it.
TEST_F(HostDirectory, ADirectoryMessageFromAPlayerChangesNothing) {
  StartAndRegister();
  const int32_t row = services->RegisteredRowId();
  net::testing::RawPlayer raw;
  ASSERT_TRUE(net::testing::JoinRawPlayer(*peers, {peers}, raw));
  // A well-formed message 200 that gives row id 99 in four bytes, high byte first. Had it been
  // believed, the registered row id would now be 99.
  const uint8_t rowId[] = {200, 0, 0, 0, 99};
  ASSERT_TRUE(raw.peer.Send(rowId, sizeof rowId, 1, net::kReliableOrdered, 0, net::testing::ServerAt(*peers), false));
  // Waits for the log line about the message, so the checks below run after it has arrived and not
  // merely before.
  ASSERT_TRUE(Pump([&] { return LogLinesWith("id 200") >= 1; }));
  EXPECT_EQ(services->RegisteredRowId(), row);
  // The one event is from the registration itself.
  EXPECT_EQ(Heard("DirectoryEvent:3"), 1u);
}

// Message 201 carries two addresses: first the new directory, then the facilitator. Swapping them
// would register the server with the wrong one.
std::vector<uint8_t> Redirect(const NetAddress& a, const NetAddress& b) {
  std::vector<uint8_t> bytes = {201};
  net::AppendMessageAddress(bytes, a);
  net::AppendMessageAddress(bytes, b);
  return bytes;
}

TEST_F(HostDirectory, ARedirectToANonUnicastAddressIsRefused) {
  StartAndRegister();
  const NetAddress server{0x7F000001u, static_cast<uint16_t>(peers->OwnPort())};
  for (uint32_t ip : {0u, 0xFFFFFFFFu, 0xE0000001u}) {
    ASSERT_TRUE(directory.SendTo(Redirect(NetAddress{ip, 5000}, NetAddress{0x7F000001u, 5001}), server));
  }
  ASSERT_TRUE(Pump([&] { return LogLinesWith(net::kDirectoryBadRedirectReport) == 3; }));
  // A refused redirect is dropped as a whole: the directory stays the same and the registration
  // stands.
  EXPECT_EQ(services->GetDirectoryPort(), directory.Address().port);
  EXPECT_TRUE(services->IsRegistered());
}

TEST_F(HostDirectory, ARedirectMovesTheServersRegistrationAndTheFacilitator) {
  StartAndRegister();
  StandInDirectory moved;
  ASSERT_TRUE(moved.Ok());
  const NetAddress oldDirectory = directory.Address();
  const NetAddress facilitator{0x7F000001u, 5999};
  const NetAddress server{0x7F000001u, static_cast<uint16_t>(peers->OwnPort())};
  ASSERT_TRUE(directory.SendTo(Redirect(moved.Address(), facilitator), server));
  // Pump polls only the fixture's directory, so this loop polls both. It ends at two events: the
  // first registration and the one answered by the new directory.
  ASSERT_TRUE(PumpUntil({peers}, [&] {
    services->Update();
    directory.Poll();
    moved.Poll();
    return moved.updates.size() == 1 && Heard("DirectoryEvent:3") == 2;
  }, 5000));
  EXPECT_EQ(services->GetDirectoryPort(), moved.Address().port);
  EXPECT_EQ(peers->GetFacilitatorAddress(), facilitator);
  // The manager kept the registration's data and sent the row again by itself; the test calls
  // RegisterHost only once.
  EXPECT_EQ(moved.updates[0].cells[1].text, "Harbour");
  (void)oldDirectory;
}

TEST_F(HostDirectory, ADirectoryTextIsLoggedWithItsControlCharactersEscaped) {
  StartAndRegister();
  const NetAddress server{0x7F000001u, static_cast<uint16_t>(peers->OwnPort())};
  const std::string text = "line\nforged";
  // Message 202 is a four-byte length, high byte first, and the text. The length here is 11, which
  // fits the last byte; this way of writing it works for texts up to 255 bytes.
  std::vector<uint8_t> bytes = {202, 0, 0, 0, static_cast<uint8_t>(text.size())};
  bytes.insert(bytes.end(), text.begin(), text.end());
  ASSERT_TRUE(directory.SendTo(bytes, server));
  // A length beyond the bytes is dropped.
  ASSERT_TRUE(directory.SendTo({202, 0, 0, 1, 0, 'x'}, server));
  // The second message claims 0x00000100 = 256 bytes and holds one, so it must be dropped without
  // reading past its end.
  ASSERT_TRUE(Pump([&] { return LogLinesWith("names more bytes than it holds") == 1; }));
  // The line feed is logged as the four characters \x0a, so a text from the network cannot start a
  // log line of its own.
  EXPECT_EQ(LogLinesWith("the host directory says: line\\x0aforged"), 1u);
}

TEST_F(HostDirectory, TheQuitHookForgetsEverything) {
  StartAndRegister();
  // Moved away from its default first, so that the check below can tell a reset from a value that
  // never changed.
  services->SetRefreshInterval(40);
  services->QuitHook();
  EXPECT_EQ(services->GetDirectoryPort(), net::kDefaultDirectoryPort);
  EXPECT_EQ(services->GetDirectoryAddressText(), "");
  EXPECT_EQ(services->GetRefreshInterval(), net::kDefaultDirectoryRefreshSeconds);
  EXPECT_EQ(services->RegisteredRowId(), -1);
  EXPECT_FALSE(services->IsRegistered());
  EXPECT_FALSE(services->IsRegistrationPending());
  EXPECT_FALSE(services->IsHostListPending());
  EXPECT_TRUE(services->PollHostList().empty());
  EXPECT_FALSE(services->OwnPeer().IsActive());
}

struct HandlerRow {
  const char* name;
  uint8_t id;
  bool server;
  // The full event text with its number; null means that none of the three directory events may be
  // heard.
  const char* event;  // null: none
  const char* log;
  // Whether the packet ends a pending host list request. Where it does not, the request must still
  // be pending afterwards.
  bool clearsHostList;
};

class HostDirectoryHandler : public HostDirectory, public ::testing::WithParamInterface<HandlerRow> {};

// Every row of the packet handler, with a packet as the layer hands it over
// from the directory.
TEST_P(HostDirectoryHandler, HandlesTheRow) {
  const HandlerRow& row = GetParam();
  // Id 20 is handled differently on a server, so the role has to be set before the packet is
  // given.
  if (row.server) {
    ASSERT_EQ(peers->InitializeServer(4, 0, false), 0);
  }
  // Makes a request pending, because otherwise the last check could not see whether the packet
  // clears it.
  services->RequestHostList("orrery-test");
  ASSERT_TRUE(services->IsHostListPending());
  net::NetPacket packet;
  packet.sender = directory.Address();
  packet.data = {row.id};
  // Called directly, without the network, so the events and log lines are there as soon as it
  // returns.
  services->HandlePacket(packet);
  for (const char* event : {"DirectoryConnectFailed:", "DirectoryDisconnected:", "DirectoryEvent:"}) {
    const std::string heard = std::string(event) + std::to_string(row.id);
    // Tries each event name with the packet's id: the expected one must be heard once and the
    // others not at all. The null test comes first because a string must not be compared with a
    // null pointer.
    EXPECT_EQ(Heard(heard), row.event != nullptr && heard == row.event ? 1u : 0u) << heard;
  }
  EXPECT_GE(LogLinesWith(row.log), 1u) << row.log;
  EXPECT_EQ(services->IsHostListPending(), !row.clearsHostList);
}

// The two rows for id 20 show the split: a client reports the loss and gives up its host list,
// while a server raises no event, registers again and keeps the request.
INSTANTIATE_TEST_SUITE_P(
    Rows, HostDirectoryHandler,
    ::testing::Values(
        HandlerRow{"Failed15", 15, false, "DirectoryConnectFailed:15", net::kDirectoryConnectReport, false},
        HandlerRow{"AlreadyConnected16", 16, false, "DirectoryConnectFailed:16", "already connected", true},
        HandlerRow{"Closed19", 19, false, "DirectoryDisconnected:19", "closed the connection", true},
        HandlerRow{"LostOnAClient20", 20, false, "DirectoryDisconnected:20", net::kDirectoryLostReport, true},
        HandlerRow{"LostOnAServer20", 20, true, nullptr, "registering again", false},
        HandlerRow{"Banned22", 22, false, "DirectoryConnectFailed:22", net::kDirectoryBannedReport, false},
        HandlerRow{"NoSuchTable79", 79, false, nullptr, net::kDirectoryNoTableReport, false},
        HandlerRow{"UpdateRefused80", 80, false, nullptr, net::kDirectoryUpdateRefusedReport, false},
        HandlerRow{"AnythingElse", 99, false, nullptr, "is not one the host directory client takes", false}),
    [](const ::testing::TestParamInfo<HandlerRow>& info) { return std::string(info.param.name); });

// A directory that does not answer gives the layer's 15 after its attempts,
// and the registration waits no more.
TEST_F(HostDirectory, ConnectFailuresGiveTheirCodes) {
  ASSERT_EQ(peers->InitializeServer(4, 0, false), 0);
  services->SetDirectoryPort(1);  // nothing listens there
  services->RegisterHost("orrery-test", "Harbour", "");
  EXPECT_TRUE(services->IsRegistrationPending());
  // The limit is three times the usual one, because the peer has to use up its connection attempts
  // before the failure is known.
  ASSERT_TRUE(PumpUntil({peers}, [&] { return Heard("DirectoryConnectFailed:15") == 1; }, 15000));
  EXPECT_FALSE(services->IsRegistrationPending());
  EXPECT_FALSE(services->IsRegistered());
}

// The server's peer refuses a second connect to the directory while its
// first attempt is under way: the registration after a lost connection
// gives -5 with a report.
TEST_F(HostDirectory, AServerPeerThatRefusesTheConnectGivesMinusFive) {
  ASSERT_EQ(peers->InitializeServer(4, 0, false), 0);
  services->SetDirectoryPort(1);  // nothing listens there: the attempt goes on
  services->RegisterHost("orrery-test", "Harbour", "");
  ASSERT_TRUE(services->IsRegistrationPending());
  // A hand-made packet 20 from the directory's address makes the server register again while its
  // first connect is still under way, which a real loss could not bring about on demand.
  net::NetPacket lost;
  lost.sender = NetAddress{0x7F000001u, 1};
  lost.data = {20};
  services->HandlePacket(lost);
  // The code is -5 and not the packet's 20: it stands for the refused second connect, and it is
  // reported within HandlePacket, before any pumping.
  EXPECT_EQ(Heard("DirectoryConnectFailed:-5"), 1u);
  EXPECT_EQ(LogLinesWith(net::kDirectoryServerConnectReport), 1u);
}

}  // namespace
}  // namespace orrery::host_directory_tests
