// The host diagnostics: resolution through the platform's resolver library
// pointed at the stand-in name server on 127.0.0.1, and the address table,
// public-address test, outgoing address and echo worker over platform
// functions the tests fill.
#include "network/diagnostics/NetDiagnostics.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/platform/NetworkPlatform.h"
#include "core/log/Log.h"
#include "core/threads/ThreadIds.h"
#include "network/diagnostics/EchoJob.h"
#include "network/diagnostics/NetPlatformFunctions.h"
#include "network/library/NetNotices.h"
#include "network/library/NetPeer.h"
#include "network/library/PeerTestSupport.h"
#include "network/standins/StandInNameServer.h"

namespace orrery::net::net_diagnostics_tests {
namespace {

using testing::Collector;
using testing::kLoopback;
using testing::StandInNameServer;
using testing::StartLoopback;
using testing::WaitFor;

// Puts the first part in the highest byte: Ip(10, 1, 2, 3) is 0x0A010203. Each part must be below
// 256, or it would run into its neighbour.
constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }

// The platform functions of a test: the real ones, with parts replaced.
std::vector<uint32_t> gAddresses;
// The platform functions are plain function pointers and carry no state, so the fake reads its
// list and its failure switch from these globals. TearDown puts both back.
bool gAddressesFail = false;
// On failure it fills the error text and leaves the list as it was, so a caller has to go by the
// returned value.
bool FakeAddresses(std::vector<uint32_t>& addresses, std::string& error) {
  if (gAddressesFail) {
    error = "the test's table fails";
    return false;
  }
  addresses = gAddresses;
  return true;
}

class Diagnostics : public ::testing::Test {
 protected:
  // Installs a copy of the real functions by its address. A test can therefore replace a member
  // afterwards, and the code under test uses the replacement without a second install.
  void SetUp() override {
    SetLogLineHook(&testing::RecordLogLine);
    functions = *GetNetworkPlatformFunctions();
    SetNetPlatformFunctions(&functions);
  }
  void TearDown() override {
    // The installed pointer aims into this fixture, which is destroyed after the test, so it has
    // to be withdrawn here. The name server and probe settings also outlive a test and are put
    // back for the next one.
    SetNetPlatformFunctions(nullptr);
    SetResolutionNameServer(0, 0);
    SetOutgoingProbeAddress(0, 80);
    gAddresses.clear();
    gAddressesFail = false;
    SetLogLineHook(nullptr);
    // The tests compare exact numbers of log lines, so none may be left over for the next test.
    testing::ClearLogLines();
  }
  // The test's own copy: changing it does not touch the platform's table, which
  // GetNetworkPlatformFunctions still returns.
  NetPlatformFunctions functions;
};

// ---- Resolution, against the stand-in name server ----

struct ResolveCase {
  const char* name;
  std::string host;
  bool wholeChain;
  std::string expected;                // empty: not resolved
  std::vector<std::string> queries;    // what the stand-in was asked, in order
  std::string logged;                  // a text the log holds
};

void PrintTo(const ResolveCase& c, std::ostream* os) { *os << c.name; }

// Takes the set-up from Diagnostics and the parameter from WithParamInterface, as TestWithParam
// would bring in a second test base.
class Resolution : public Diagnostics, public ::testing::WithParamInterface<ResolveCase> {};

TEST_P(Resolution, FollowsAliasesThroughTheResolverLibrary) {
  StandInNameServer server;
  ASSERT_TRUE(server.Ok());
  // A record is an address or, with address 0, the name it is an alias of.
  server.Set("plain.test", {Ip(10, 1, 2, 3), ""});
  server.Set("first.test", {0, "second.test"});
  server.Set("second.test", {0, "final.test"});
  server.Set("final.test", {Ip(192, 0, 2, 44), ""});
  server.Set("loop-a.test", {0, "loop-b.test"});
  server.Set("loop-b.test", {0, "loop-a.test"});
  server.Set("dangling.test", {0, "nowhere.test"});
  // Makes the aliases chain0 to chain(cap + 1), with an address at chain(cap + 2). For a cap of 4
  // that is chain0 to chain5 as aliases and the address at chain6. As the chain does end in an
  // address, an empty result comes from the cap and not from a missing name.
  for (size_t i = 0; i <= kMaxAliasChain + 1; ++i) {
    server.Set("chain" + std::to_string(i) + ".test", {0, "chain" + std::to_string(i + 1) + ".test"});
  }
  server.Set("chain" + std::to_string(kMaxAliasChain + 2) + ".test", {Ip(1, 2, 3, 4), ""});
  server.SetAnswerWholeChain(GetParam().wholeChain);
  SetResolutionNameServer(kLoopback, server.Port());
  EXPECT_EQ(ResolveHostToIPv4Text(GetParam().host), GetParam().expected);
  // Compares names, order and number, so an extra or repeated question fails the case even when
  // the address is right.
  EXPECT_EQ(server.Queries(), GetParam().queries);
  if (!GetParam().logged.empty()) {
    // Exactly one line: a failure must be reported, but not once for each step of the chain.
    EXPECT_EQ(testing::LogLinesWith(GetParam().logged), 1u) << GetParam().logged;
  }
}

std::vector<std::string> ChainQueries() {
  std::vector<std::string> names;
  for (size_t i = 0; i <= kMaxAliasChain; ++i) names.push_back("chain" + std::to_string(i) + ".test");
  return names;
}

// The alias and loop cases come in pairs that differ in wholeChain, since a chain inside one reply
// and a chain over several replies must end in the same result. An empty list of queries proves
// that dotted text and refused names never reach the server.
INSTANTIATE_TEST_SUITE_P(
    Table, Resolution,
    ::testing::Values(
        ResolveCase{"PlainName", "plain.test", true, "10.1.2.3", {"plain.test"}, ""},
        ResolveCase{"NamesAreCaseBlind", "PLAIN.Test", true, "10.1.2.3", {"plain.test"}, ""},
        ResolveCase{"AliasOfAnAliasInOneReply", "first.test", true, "192.0.2.44", {"first.test"}, ""},
        ResolveCase{"AliasOfAnAliasAskedAgain", "first.test", false, "192.0.2.44",
                    {"first.test", "second.test", "final.test"}, ""},
        ResolveCase{"LoopInOneReply", "loop-a.test", true, "", {"loop-a.test"}, "form a loop"},
        ResolveCase{"LoopAskedAgain", "loop-a.test", false, "", {"loop-a.test", "loop-b.test"}, "form a loop"},
        ResolveCase{"MissingName", "missing.test", true, "", {"missing.test"}, "could not be resolved"},
        ResolveCase{"AliasToAMissingName", "dangling.test", false, "", {"dangling.test", "nowhere.test"},
                    "could not be resolved"},
        ResolveCase{"ChainLongerThanTheCap", "chain0.test", false, "", ChainQueries(), "run longer than"},
        ResolveCase{"DottedTextIsNotLookedUp", "127.0.0.1", true, "127.0.0.1", {}, ""},
        ResolveCase{"TooLongANameIsNotLookedUp", std::string(300, 'a'), true, "", {}, "not a host name"},
        ResolveCase{"EmptyIsNotLookedUp", "", true, "", {}, "not a host name"}),
    [](const ::testing::TestParamInfo<ResolveCase>& info) { return std::string(info.param.name); });

TEST_F(Diagnostics, WithoutPlatformFunctionsNoNameIsLookedUp) {
  SetNetPlatformFunctions(nullptr);
  EXPECT_EQ(ResolveHostToIPv4Text("plain.test"), "");
  EXPECT_EQ(testing::LogLinesWith("cannot be resolved on this platform"), 1u);
  // Dotted text needs no lookup and so works without any platform functions.
  EXPECT_EQ(ResolveHostToIPv4Text("10.0.0.9"), "10.0.0.9");
}

TEST_F(Diagnostics, ResolveHostAddressKeepsAValueAndReportsWithTheCallersText) {
  StandInNameServer server;
  ASSERT_TRUE(server.Ok());
  server.Set("plain.test", {Ip(10, 1, 2, 3), ""});
  SetResolutionNameServer(kLoopback, server.Port());
  NetAddress held{Ip(10, 9, 9, 9), 77};
  EXPECT_TRUE(ResolveHostAddress(held, "plain.test", "the caller's text"));
  EXPECT_EQ(held, (NetAddress{Ip(10, 9, 9, 9), 77}));
  EXPECT_TRUE(server.Queries().empty());
  NetAddress empty;
  // With only the port set the address counts as missing; the lookup fills it in and keeps port
  // 5000.
  empty.port = 5000;
  EXPECT_TRUE(ResolveHostAddress(empty, "plain.test", "the caller's text"));
  EXPECT_EQ(empty, (NetAddress{Ip(10, 1, 2, 3), 5000}));
  NetAddress missing;
  EXPECT_FALSE(ResolveHostAddress(missing, "missing.test", "the caller's own failure text"));
  // A failed lookup leaves the target unassigned, so the caller can tell it from a resolved one.
  EXPECT_EQ(missing, NetAddress::Unassigned());
  EXPECT_GE(testing::LogLinesWith("the caller's own failure text"), 1u);
}

TEST_F(Diagnostics, PeersConnectAndPingByName) {
  StandInNameServer names;
  ASSERT_TRUE(names.Ok());
  // The server's name is an alias, so both calls below have to follow a chain before they can send
  // anything.
  names.Set("server.test", {0, "loopback.test"});
  names.Set("loopback.test", {kLoopback, ""});
  SetResolutionNameServer(kLoopback, names.Port());
  NetPeer server, client;
  Collector serverSeen(server), clientSeen(client);
  ASSERT_TRUE(StartLoopback(server, 2, 1));
  ASSERT_TRUE(StartLoopback(client, 1, 0));
  ASSERT_TRUE(client.Ping("server.test", server.OwnAddress().port));
  ASSERT_TRUE(client.Connect("server.test", server.OwnAddress().port, nullptr, 0));
  // The ping and the connection finish in no fixed order, so the wait is for both notices
  // together.
  ASSERT_TRUE(WaitFor({&serverSeen, &clientSeen},
                      [&] { return clientSeen.Has(kNoticeConnectionAccepted) && clientSeen.Has(kNoticePong); }, 8000));
  // The connection is known by its resolved address and port; the name plays no part in it.
  EXPECT_TRUE(client.IsConnected(NetAddress{kLoopback, server.OwnAddress().port}));
  // An unknown name fails in the call itself, without a later notice. A port written into the host
  // text is refused as well, since the port has its own argument.
  EXPECT_FALSE(client.Connect("missing.test", 9, nullptr, 0));
  EXPECT_FALSE(client.Connect("server.test:9", 9, nullptr, 0));
}

// ---- The address table and the public-address test ----

struct TableCase {
  const char* name;
  std::vector<uint32_t> addresses;
  // The texts expected in the used slots, in order; their number is also the expected count.
  std::vector<std::string> slots;
  bool isPublic;
};

void PrintTo(const TableCase& c, std::ostream* os) { *os << c.name; }

class AddressTable : public Diagnostics, public ::testing::WithParamInterface<TableCase> {};

std::vector<uint32_t> Twelve() {
  std::vector<uint32_t> list;
  for (uint32_t i = 1; i <= 12; ++i) list.push_back(Ip(10, 0, 0, i));
  return list;
}

TEST_P(AddressTable, KeepsTenSlotsWithoutTheExcludedAddress) {
  functions.listIPv4Addresses = &FakeAddresses;
  gAddresses = GetParam().addresses;
  LocalAddressTable table;
  // Filled with a visible character first, so that a byte the function fails to clear shows up in
  // the comparison below.
  for (auto& slot : table) slot.fill('?');
  const int32_t count = GetLocalIPv4Addresses(table);
  ASSERT_EQ(count, static_cast<int32_t>(GetParam().slots.size()));
  for (size_t i = 0; i < kLocalAddressSlots; ++i) {
    // Slots past the count are expected empty, which makes the next loop check each of their bytes
    // for zero.
    const std::string expected = i < GetParam().slots.size() ? GetParam().slots[i] : "";
    EXPECT_EQ(std::string(table[i].data()), expected) << "slot " << i;
    for (size_t j = expected.size(); j < kLocalAddressSlotBytes; ++j) EXPECT_EQ(table[i][j], 0) << i << "," << j;
  }
  EXPECT_EQ(HasPublicIPv4Address(), GetParam().isPublic);
}

INSTANTIATE_TEST_SUITE_P(
    Table, AddressTable,
    ::testing::Values(
        TableCase{"None", {}, {}, false},
        TableCase{"OnlyTheExcluded", {kLoopback}, {}, false},
        TableCase{"ExcludedSlotReused", {Ip(10, 0, 0, 1), kLoopback, Ip(192, 168, 1, 2)}, {"10.0.0.1", "192.168.1.2"}, false},
        TableCase{"Twelve", Twelve(),
                  {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8",
                   "10.0.0.9", "10.0.0.10"},
                  false},
        TableCase{"PrivateThenPublic", {Ip(192, 168, 0, 5), Ip(203, 0, 113, 9)}, {"192.168.0.5", "203.0.113.9"}, true},
        TableCase{"PublicThenPrivate", {Ip(203, 0, 113, 9), Ip(192, 168, 0, 5)}, {"203.0.113.9", "192.168.0.5"}, true},
        TableCase{"TenNetworkEdges", {Ip(10, 0, 0, 0), Ip(10, 255, 255, 255)}, {"10.0.0.0", "10.255.255.255"}, false},
        TableCase{"OtherLoopback", {Ip(127, 0, 0, 2)}, {"127.0.0.2"}, false},
        TableCase{"LinkLocalAndPrivateEdges",
                  {Ip(169, 254, 0, 0), Ip(172, 16, 0, 0), Ip(172, 31, 255, 255), Ip(192, 168, 255, 255)},
                  {"169.254.0.0", "172.16.0.0", "172.31.255.255", "192.168.255.255"},
                  false},
        TableCase{"JustOutsideThePrivateRanges", {Ip(172, 32, 0, 0)}, {"172.32.0.0"}, true},
        TableCase{"JustBelowTheRange", {Ip(172, 15, 255, 255)}, {"172.15.255.255"}, true}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return std::string(info.param.name); });

TEST_F(Diagnostics, AFailingTableGivesNoAddressesWithALogLine) {
  functions.listIPv4Addresses = &FakeAddresses;
  gAddressesFail = true;
  LocalAddressTable table;
  EXPECT_EQ(GetLocalIPv4Addresses(table), 0);
  // Counted before the next call, which needs the addresses again, so the one line belongs to the
  // first call.
  EXPECT_EQ(testing::LogLinesWith("the test's table fails"), 1u);
  EXPECT_FALSE(HasPublicIPv4Address());
}

TEST_F(Diagnostics, TheRealTableListsWhatGetifaddrsLists) {
  std::vector<uint32_t> expected;
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs also lists interfaces without an address and those of other families; reading
    // either as sockaddr_in would give nonsense.
    if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET) {
      // The system holds the address in network byte order; ntohl turns it into the form that Ip
      // makes.
      expected.push_back(ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr));
    }
  }
  // Freed before the next ASSERT, which would leave the test at once on a failure.
  freeifaddrs(list);
  std::vector<uint32_t> got;
  std::string error;
  ASSERT_TRUE(GetNetworkPlatformFunctions()->listIPv4Addresses(got, error)) << error;
  EXPECT_EQ(got, expected);
}

TEST_F(Diagnostics, OutgoingAddressFromTheProbeTheTableOrTheDefault) {
  // Unset: the first address outside 127/8, else the default.
  functions.listIPv4Addresses = &FakeAddresses;
  gAddresses = {kLoopback, Ip(127, 0, 0, 5), Ip(10, 4, 5, 6), Ip(10, 7, 7, 7)};
  EXPECT_EQ(GetOutgoingLocalAddress(), "10.4.5.6");
  gAddresses = {kLoopback};
  EXPECT_EQ(GetOutgoingLocalAddress(), "0.0.0.0");
  // Set: a UDP socket connected to the probe (no packet leaves the machine).
  SetOutgoingProbeAddress(kLoopback, 9);
  // Connecting a UDP socket only makes the system choose a local address, so nothing has to listen
  // on port 9. Towards loopback the choice is 127.0.0.1.
  EXPECT_EQ(GetOutgoingLocalAddress(), "127.0.0.1");
  SetNetPlatformFunctions(nullptr);
  // The probe address is still set here, yet without platform functions the default comes back.
  EXPECT_EQ(GetOutgoingLocalAddress(), "0.0.0.0");
}

// ---- The echo job and worker ----

TEST(EchoJob, TheLastReleaseFreesIt) {
  // A new job starts with one reference, which belongs to its creator; the last Release deletes
  // it, so the pointer must not be used after that.
  EchoJob* job = new EchoJob("127.0.0.1");
  EXPECT_EQ(job->RefCount(), 1);
  // -1 stands for no result, which leaves 0 free as a real round trip of under a millisecond.
  EXPECT_EQ(job->GetResult(), -1);
  EXPECT_FALSE(job->IsDone());
  EXPECT_EQ(job->GetHost(), "127.0.0.1");
  job->AddRef();
  job->AddRef();
  EXPECT_EQ(job->RefCount(), 3);
  job->Release();
  job->Release();
  EXPECT_EQ(job->RefCount(), 1);
  job->SetResult(12);
  job->SetDone(true);
  EXPECT_EQ(job->GetResult(), 12);
  EXPECT_TRUE(job->IsDone());
  job->Release();  // freed here: the address sanitizer build sees no leak
}

// A release from a thread that is not the main one (the script runtime's
// finaliser) leaves the job alone until the main thread makes it.
TEST(EchoJob, AReleaseFromAnotherThreadIsMadeOnTheMainThread) {
  // The main thread's id is shared by the whole process: it is set to the test's thread here and
  // put back at the end for the tests that follow.
  const ThreadId before = GetMainThreadId();
  SetMainThreadId(GetCurrentThreadId());
  EchoJob* job = new EchoJob("127.0.0.1");
  job->AddRef();  // the test's own reference
  std::thread finaliser([job] { ReleaseEchoJobOnMainThread(job); });
  // Joined first, so the hand-over is complete before the count is read: it is still 2, with one
  // release waiting.
  finaliser.join();
  EXPECT_EQ(job->RefCount(), 2);
  EXPECT_EQ(HandedOverEchoJobReleases(), 1u);
  // Makes the waiting release on this thread, which takes the count from 2 to 1; the test's own
  // reference keeps the job alive for the checks.
  ReleaseHandedOverEchoJobs();
  EXPECT_EQ(job->RefCount(), 1);
  EXPECT_EQ(HandedOverEchoJobReleases(), 0u);
  // On the main thread the release is made at once (the job is freed here).
  ReleaseEchoJobOnMainThread(job);
  EXPECT_EQ(HandedOverEchoJobReleases(), 0u);
  SetMainThreadId(before);
}

// The fake echo runs on the worker thread and leaves what it saw in these globals. The outcome and
// the payload are not atomic: tests may touch them only before Start and after Wait.
std::atomic<int> gEchoCalls{0};
std::atomic<uint32_t> gEchoTarget{0};
EchoOutcome gEchoOutcome = EchoOutcome::kReply;
std::vector<uint8_t> gEchoPayload;

EchoOutcome FakeEcho(uint32_t target, const uint8_t* payload, size_t size, uint32_t timeoutMs, uint32_t& roundTripMs,
                     std::string& error) {
  gEchoCalls.fetch_add(1);
  gEchoTarget.store(target);
  // Copied, because the caller's buffer need not outlive the call.
  gEchoPayload.assign(payload, payload + size);
  switch (gEchoOutcome) {
    // The one outcome that sets the round trip; the other two leave the caller's value alone.
    case EchoOutcome::kReply: roundTripMs = 3; break;
    case EchoOutcome::kNoReply:
      // Swallows the request: waits out the time-out as a real echo would.
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
      break;
    case EchoOutcome::kNoSocket: error = "the test has no socket"; break;
  }
  return gEchoOutcome;
}

class Echo : public Diagnostics {
 protected:
  void SetUp() override {
    // The base has to run first: it copies the real functions over the whole table and would
    // overwrite a fake installed before it.
    Diagnostics::SetUp();
    functions.echo = &FakeEcho;
    gEchoCalls = 0;
    gEchoOutcome = EchoOutcome::kReply;
  }
  // Runs one echo on the worker thread; waits for it within the bound.
  bool Run(EchoJob* job, uint32_t boundMs = 5000) {
    // A refused start ends the run at once. Otherwise the worker is polled every 5 ms until it
    // stops or the bound passes.
    if (!worker.Start(job)) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    while (worker.IsRunning() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Past the bound it returns false instead of entering Wait, which has no limit of its own; the
    // caller's ASSERT then fails.
    if (worker.IsRunning()) return false;
    // Called although the worker has already stopped running, so that the thread is finished with
    // before the job is read or started again.
    worker.Wait();
    return true;
  }
  EchoWorkerThread worker;
};

TEST_F(Echo, AReplyGivesDoneAndTheRoundTrip) {
  EchoJob* job = new EchoJob("127.0.0.1");
  ASSERT_TRUE(Run(job));
  EXPECT_TRUE(job->IsDone());
  EXPECT_EQ(job->GetResult(), 3);
  EXPECT_EQ(job->RefCount(), 1);  // the worker released its reference
  EXPECT_EQ(gEchoTarget.load(), kLoopback);
  // Round brackets matter here: they make kEchoPayloadBytes copies of the payload byte, where
  // braces would make a vector of two elements.
  EXPECT_EQ(gEchoPayload, std::vector<uint8_t>(kEchoPayloadBytes, kEchoPayloadByte));
  job->Release();
}

TEST_F(Echo, NoAnswerLeavesMinusOneAndNotDoneAfterAboutASecond) {
  gEchoOutcome = EchoOutcome::kNoReply;
  EchoJob* job = new EchoJob("127.0.0.1");
  const auto start = std::chrono::steady_clock::now();
  // The bound has to be longer than the echo's time-out, or Run would give up first.
  ASSERT_TRUE(Run(job, 4000));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The fake sleeps for the time-out it was handed, so this also shows that the worker passes at
  // least kEchoTimeoutMs on.
  EXPECT_GE(elapsed, std::chrono::milliseconds(kEchoTimeoutMs));
  EXPECT_FALSE(job->IsDone());
  EXPECT_EQ(job->GetResult(), -1);
  EXPECT_EQ(testing::LogLinesWith("no echo reply"), 1u);
  job->Release();
}

TEST_F(Echo, NoSocketIsLoggedAndTriedAgainOnTheNextRun) {
  gEchoOutcome = EchoOutcome::kNoSocket;
  EchoJob* job = new EchoJob("127.0.0.1");
  ASSERT_TRUE(Run(job));
  // The same job is run a second time. Two calls and two log lines show that the failure is not
  // remembered and the socket is tried anew.
  ASSERT_TRUE(Run(job));
  EXPECT_EQ(gEchoCalls.load(), 2);
  EXPECT_EQ(testing::LogLinesWith("the test has no socket"), 2u);
  EXPECT_FALSE(job->IsDone());
  job->Release();
}

struct TargetCase {
  const char* name;
  std::string host;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class EchoTargets : public Echo, public ::testing::WithParamInterface<TargetCase> {};

// The worker takes the job, so Run succeeds; the refusal shows in the log line, the untouched
// result and the fake's count of zero.
TEST_P(EchoTargets, AreRefusedWithOneReportAndNoEcho) {
  EchoJob* job = new EchoJob(GetParam().host);
  ASSERT_TRUE(Run(job));
  EXPECT_EQ(gEchoCalls.load(), 0);
  EXPECT_EQ(testing::LogLinesWith("not the dotted text of one IPv4 host"), 1u);
  EXPECT_EQ(job->GetResult(), -1);
  job->Release();
}

INSTANTIATE_TEST_SUITE_P(Table, EchoTargets,
                         ::testing::Values(TargetCase{"Name", "localhost"}, TargetCase{"AnyAddress", "0.0.0.0"},
                                           TargetCase{"Broadcast", "255.255.255.255"},
                                           TargetCase{"Multicast", "224.0.0.1"}, TargetCase{"WithPort", "127.0.0.1:7"},
                                           TargetCase{"Empty", ""}),
                         [](const ::testing::TestParamInfo<TargetCase>& info) { return std::string(info.param.name); });

TEST_F(Diagnostics, ALiveEchoTo127001) {
  // Real echoes need no replaced functions, so the platform's own table is installed in place of
  // the fixture's copy; TearDown withdraws it just the same.
  SetNetPlatformFunctions(GetNetworkPlatformFunctions());
  EchoWorkerThread worker;
  EchoJob* job = new EchoJob("127.0.0.1");
  ASSERT_TRUE(worker.Start(job));
  worker.Wait();
  // Some systems allow ICMP sockets only to privileged users, which says nothing about the code,
  // so the test is skipped. The job is released before that because GTEST_SKIP returns from the
  // test.
  if (testing::LogLinesWith("no socket for echo requests") != 0) {
    job->Release();
    GTEST_SKIP() << "this machine lets the test open neither an ICMP socket nor a raw one";
  }
  EXPECT_TRUE(job->IsDone());
  // 0 is a valid round trip on loopback; the check tells it from the -1 of a job without an
  // answer.
  EXPECT_GE(job->GetResult(), 0);
  job->Release();
}

}  // namespace
}  // namespace orrery::net::net_diagnostics_tests
