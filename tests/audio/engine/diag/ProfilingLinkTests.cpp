// The profiling link through real loopback sockets: a test client connects,
// subscribes and reads the reports a running system sends; hostile and
// stalled peers are dropped without holding the update; the time the link
// sees is the tests' own clock.
#include "audio/engine/diag/ProfilingLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "../TestDspUnits.h"
#include "../system/RecordingOutput.h"
#include "app/platform/LoopbackSockets.h"
#include "audio/engine/AudioEngineApi.h"
#include "audio/engine/AudioEngineGlobals.h"
#include "audio/engine/diag/ProfilerReports.h"
#include "audio/engine/io/AudioPlatform.h"
#include "audio/engine/memory/AudioPool.h"
#include "audio/engine/plugin/PluginInstances.h"
#include "audio/engine/system/AudioSystem.h"

namespace orrery::profiling_link_tests {
namespace {

// ---- the sockets the link is given: the platform's, with the listening
// port recorded and replaced by one the system picks, and sends that can be
// held back ----
std::atomic<int> gAskedPort{-1};
// While set, HeldSend acts like a socket whose buffer is full.
std::atomic<bool> gSendsBlocked{false};
std::atomic<uint64_t> gClockUs{1000000};

// Port 0 lets the system pick a free one, so tests don't collide with a port in use. Clients must
// therefore ask the link's GetPort for the number; gAskedPort holds only what the link requested.
AudioResult RecordingListen(uint16_t port, AudioSocket* listener) {
  gAskedPort = port;
  return GetLoopbackSocketFunctions()->listen(0, listener);
}
AudioResult HeldSend(AudioSocket socket, const void* data, uint32_t length, uint32_t* sent) {
  if (gSendsBlocked) {
    *sent = 0;
    // Reports that nothing was taken, so the link has to keep its data and try again at a later
    // processing.
    return kAudioWouldBlock;
  }
  return GetLoopbackSocketFunctions()->send(socket, data, length, sent);
}
uint64_t TestClock() { return gClockUs.load(); }

// Copies the platform's table and replaces two entries; accept, receive and close stay real, so
// the tests run over true connections.
AudioSocketFunctions TestSockets() {
  AudioSocketFunctions f = *GetLoopbackSocketFunctions();
  f.listen = &RecordingListen;
  f.send = &HeldSend;
  return f;
}
const AudioSocketFunctions kTestSockets = TestSockets();

// A profiling tool: a blocking socket whose reads give up after a while, so
// a failing test never hangs.
class TestClient {
 public:
  // The system completes the connection from the listener's queue, so Connected can be true before
  // the link has accepted anything. A client counts for the link only after its next processing.
  explicit TestClient(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Five seconds per read. A read that runs out returns an error, which ReadExactly and
    // SeesClose treat as a failure instead of waiting on.
    timeval limit{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  }
  ~TestClient() { Close(); }
  // Can be called twice: resetting the descriptor keeps the destructor from closing a number that
  // may by then belong to another socket.
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool Connected() const { return connected_; }
  // MSG_NOSIGNAL turns a write to a closed connection into an error result; without it the signal
  // would end the whole test program.
  void SendBytes(const std::string& bytes) { ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
  // Twelve bytes: the size in little-endian order at 0 to 3, the time at 4 to 7 left zero, and the
  // two keys at 8 and 9. The size counts the header as well as the body.
  static std::string Header(uint32_t size, uint8_t key1, uint8_t key2) {
    std::string h(12, '\0');
    for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(size >> (8 * i));
    h[8] = static_cast<char>(key1);
    h[9] = static_cast<char>(key2);
    return h;
  }
  // The 18 bytes are the 12 of the header, one for the kind, one for the second key and four for
  // the interval, lowest byte first. The header's own keys are both 0. An interval of 0 ends the
  // subscription.
  static std::string Subscription(uint8_t kind, uint8_t key2, uint32_t interval) {
    std::string m = Header(18, 0, 0);
    m += static_cast<char>(kind);
    m += static_cast<char>(key2);
    for (int i = 0; i < 4; ++i) m += static_cast<char>(interval >> (8 * i));
    return m;
  }
  void Subscribe(uint8_t kind, uint32_t interval) { SendBytes(Subscription(kind, 0, interval)); }
  // Whether bytes (or the peer's close) are waiting now.
  bool Readable() {
    // A timeout of 0 only looks and doesn't wait, and a closed connection also counts as readable.
    // A false result therefore means that neither a report nor a close has arrived.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }
  // One whole message, or empty when the link closed the connection.
  std::string ReadMessage() {
    std::string header = ReadExactly(12);
    if (header.size() < 12) return {};
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(static_cast<uint8_t>(header[i])) << (8 * i);
    // The size includes the header just read: a report of 20 bytes has 8 left to come.
    return header + ReadExactly(size - 12);
  }
  // True when the link closed the connection: reads see its end after any
  // reports still on the way.
  bool SeesClose() {
    // Throws away reports until the stream ends. A negative result, such as the receive timeout,
    // means that no orderly close was seen.
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::recv(fd_, buffer, sizeof(buffer), 0);
      if (got == 0) return true;
      if (got < 0) return false;
    }
  }

 private:
  // TCP may deliver a message in pieces, so this loops until n bytes are there. On a close or
  // timeout it returns what came, which the callers recognise by its length.
  std::string ReadExactly(size_t n) {
    std::string out(n, '\0');
    size_t at = 0;
    while (at < n) {
      const ssize_t got = ::recv(fd_, out.data() + at, n - at, 0);
      if (got <= 0) break;
      at += static_cast<size_t>(got);
    }
    out.resize(at);
    return out;
  }
  int fd_ = -1;
  bool connected_ = false;
};

// The step through uint8_t prevents sign extension: where char is signed, a byte of 0xFF would
// otherwise set all the higher bits too.
uint32_t Le32(const std::string& m, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(static_cast<uint8_t>(m[at + i])) << (8 * i);
  return v;
}

// A source that publishes one 20-byte packet of kind 9 at each processing.
class FixedSource final : public ProfilingReportSource {
 public:
  AudioResult Initialise() override { return kAudioOk; }
  // Only records the call. The tests that add a source delete it themselves once the link has been
  // stopped.
  AudioResult Destroy() override {
    destroyed = true;
    return kAudioOk;
  }
  uint32_t MemoryBytes() const override { return sizeof(*this); }
  AudioResult Send(AudioSystem*, uint32_t) override {
    uint8_t packet[20] = {20, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0};
    // Counts each call, whether or not a client is subscribed, so the number in byte 12 tells a
    // test which send it received and how many were left out before it.
    packet[12] = static_cast<uint8_t>(++sends);
    return ProfilingLink::Get()->Publish(packet);
  }
  int sends = 0;
  bool destroyed = false;
};

class ProfilingLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the link exists and compared after it is stopped, so memory the link leaves in
    // the engine's pool fails the test.
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    // Clock and sockets are put in place before Start, which already listens through them;
    // TearDown stops the link before taking them away.
    SetAudioMicrosecondSource(&TestClock);
    SetAudioSocketFunctions(&kTestSockets);
    gSendsBlocked = false;
    ASSERT_EQ(ProfilingLink::Start(0), kAudioOk);
    link_ = ProfilingLink::Get();
    ASSERT_NE(link_, nullptr);
  }
  void TearDown() override {
    EXPECT_EQ(ProfilingLink::Stop(), kAudioOk);
    SetAudioSocketFunctions(nullptr);
    SetAudioMicrosecondSource(nullptr);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  // Moves the clock and the update's own elapsed time by the same 50 ms, one full processing
  // interval, so each call runs the sources, the sends and the receives once.
  AudioResult Process() {
    gClockUs += 50000;
    return ProfilingLink::Update(nullptr, 50);
  }
  // Not owned. Stop ends the link it points to, so a test that stops and starts again has to fetch
  // it anew.
  ProfilingLink* link_ = nullptr;
  uint64_t poolBefore_ = 0;
};

TEST_F(ProfilingLinks, PortZeroListensOnTheDefaultPort) {
  EXPECT_EQ(gAskedPort.load(), kProfilingDefaultPort);
  EXPECT_NE(link_->GetPort(), 0);
}

TEST_F(ProfilingLinks, WithoutALinkUpdateGives79AndStartTwiceKeepsTheFirst) {
  // A second Start succeeds without opening another listener; the port given here has no effect.
  EXPECT_EQ(ProfilingLink::Start(1234), kAudioOk);
  EXPECT_EQ(ProfilingLink::Get(), link_);
  ASSERT_EQ(ProfilingLink::Stop(), kAudioOk);
  EXPECT_EQ(ProfilingLink::Update(nullptr, 50), kAudioNotInitialised);
  // Starts a new link so that TearDown, which expects Stop to succeed, has one to stop.
  ASSERT_EQ(ProfilingLink::Start(0), kAudioOk);
  link_ = ProfilingLink::Get();
}

TEST_F(ProfilingLinks, TheFirstUpdateProcessesAtOnceThenEvery50Ms) {
  TestClient first(link_->GetPort());
  ASSERT_TRUE(first.Connected());
  // Zero elapsed time is enough for the first processing; afterwards the times add up to 50 ms.
  ASSERT_EQ(ProfilingLink::Update(nullptr, 0), kAudioOk);
  EXPECT_EQ(link_->GetClientCount(), 1);
  TestClient second(link_->GetPort());
  // 49 ms stay one short, so the second client, though connected, isn't accepted yet. The next
  // millisecond completes the interval.
  ASSERT_EQ(ProfilingLink::Update(nullptr, 49), kAudioOk);
  EXPECT_EQ(link_->GetClientCount(), 1);
  ASSERT_EQ(ProfilingLink::Update(nullptr, 1), kAudioOk);
  EXPECT_EQ(link_->GetClientCount(), 2);
}

TEST_F(ProfilingLinks, FourClientsAreServedAndAFifthIsClosed) {
  std::vector<std::unique_ptr<TestClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<TestClient>(link_->GetPort()));
    ASSERT_TRUE(clients.back()->Connected());
    ASSERT_EQ(Process(), kAudioOk);
  }
  EXPECT_EQ(link_->GetClientCount(), 4);
  // The fifth connects like the others, since the system accepts it first; the refusal shows only
  // as a close from the link.
  EXPECT_TRUE(clients[4]->SeesClose());
  // Nothing to read and no close: turning the fifth away left the first client alone.
  EXPECT_FALSE(clients[0]->Readable());
}

TEST_F(ProfilingLinks, ASubscriberReceivesReportsAndIntervalZeroUnsubscribes) {
  // Sends are numbered from 1 by the source. Within one processing the sources run before client
  // messages are read, so a change of subscription takes effect one processing later.
  auto* source = new FixedSource();
  ASSERT_EQ(link_->AddSource(source), kAudioOk);
  TestClient client(link_->GetPort());
  ASSERT_EQ(Process(), kAudioOk);  // accepted (no subscription yet: nothing queued)
  client.Subscribe(9, 1);
  ASSERT_EQ(Process(), kAudioOk);  // the subscription is read after this processing's send
  ASSERT_EQ(Process(), kAudioOk);
  const std::string report = client.ReadMessage();
  ASSERT_EQ(report.size(), 20u);
  EXPECT_EQ(static_cast<uint8_t>(report[8]), 9);
  // Sends 1 and 2 took place before the subscription was known, so the first report to arrive
  // carries 3.
  EXPECT_EQ(static_cast<uint8_t>(report[12]), 3);  // the third send
  EXPECT_GT(Le32(report, 4), 0u);                  // the link's time
  client.Subscribe(9, 0);
  ASSERT_EQ(Process(), kAudioOk);  // this processing's report still goes
  // Takes send 4 off the socket; otherwise Readable below would find it and not show that the
  // reports have stopped.
  client.ReadMessage();
  ASSERT_EQ(Process(), kAudioOk);
  EXPECT_FALSE(client.Readable());
  // Interval 0 for a key without a subscription changes nothing.
  client.Subscribe(7, 0);
  ASSERT_EQ(Process(), kAudioOk);
  EXPECT_FALSE(client.Readable());
  EXPECT_EQ(link_->GetClientCount(), 1);
  // Stop calls the source's Destroy but doesn't free it, so it can still be examined and is
  // deleted after that.
  EXPECT_EQ(ProfilingLink::Stop(), kAudioOk);
  EXPECT_TRUE(source->destroyed);
  delete source;
  ASSERT_EQ(ProfilingLink::Start(0), kAudioOk);
  link_ = ProfilingLink::Get();
}

// A subscription has room for one waiting report. While the client takes nothing, newer reports
// are dropped, not lined up, so a slow client costs no growing memory.
TEST_F(ProfilingLinks, AReportIsNotQueuedWhileTheSlotStillHoldsOne) {
  auto* source = new FixedSource();
  ASSERT_EQ(link_->AddSource(source), kAudioOk);
  TestClient client(link_->GetPort());
  ASSERT_EQ(Process(), kAudioOk);
  client.Subscribe(9, 1);
  ASSERT_EQ(Process(), kAudioOk);
  gSendsBlocked = true;  // the client's socket takes nothing
  ASSERT_EQ(Process(), kAudioOk);  // send 3 queued
  ASSERT_EQ(Process(), kAudioOk);  // send 4 finds the slot full
  ASSERT_EQ(Process(), kAudioOk);  // send 5 as well
  gSendsBlocked = false;
  // The same steps as Process, written out because the order within this one update matters.
  gClockUs += 50000;
  // Send 6 still finds 3 in the slot (the flush comes after the sources);
  // 3 goes out.
  ASSERT_EQ(ProfilingLink::Update(nullptr, 50), kAudioOk);
  const std::string first = client.ReadMessage();
  ASSERT_EQ(first.size(), 20u);
  EXPECT_EQ(static_cast<uint8_t>(first[12]), 3);
  ASSERT_EQ(Process(), kAudioOk);
  const std::string next = client.ReadMessage();
  ASSERT_EQ(next.size(), 20u);
  // The jump from 3 to 7 shows that 4, 5 and 6 were dropped; the slot was free again only after
  // the flush that followed send 6.
  EXPECT_EQ(static_cast<uint8_t>(next[12]), 7);
  // The link still uses the source, so it has to be stopped before the source is deleted.
  ASSERT_EQ(ProfilingLink::Stop(), kAudioOk);
  delete source;
  ASSERT_EQ(ProfilingLink::Start(0), kAudioOk);
  link_ = ProfilingLink::Get();
}

struct SizeCase {
  const char* name;
  uint32_t size;
  bool kept;
};

class ProfilingMessageSizes : public ProfilingLinks, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(ProfilingMessageSizes, OutsideTheHeaderAndTheBufferDropTheClient) {
  TestClient client(link_->GetPort());
  ASSERT_EQ(Process(), kAudioOk);
  const uint32_t size = GetParam().size;
  std::string message = TestClient::Header(size, 5, 5);
  // A body is sent only for sizes the link should keep. The refused ones send the bare header, so
  // the link must decide from the size field alone, without waiting for a body.
  if (size > 12 && size <= 12 + kProfilingReceiveBytes) message += std::string(size - 12, 'p');
  client.SendBytes(message);
  ASSERT_EQ(Process(), kAudioOk);
  // One processing is enough for the decision and for removing the client from the count.
  EXPECT_EQ(link_->GetClientCount(), GetParam().kept ? 1 : 0);
  if (!GetParam().kept) {
    EXPECT_TRUE(client.SeesClose());
  }
}

// The pairs 11 and 12, and 12 and 13 plus the buffer's size, stand on either side of each limit.
// The largest 32-bit value catches a size check whose sum could wrap around.
INSTANTIATE_TEST_SUITE_P(Cases, ProfilingMessageSizes,
                         ::testing::Values(SizeCase{"BelowTheHeader", 11, false}, SizeCase{"Zero", 0, false},
                                           SizeCase{"HeaderOnly", 12, true},
                                           SizeCase{"FillsTheBuffer", 12 + kProfilingReceiveBytes, true},
                                           SizeCase{"OneByteOverTheBuffer", 13 + kProfilingReceiveBytes, false},
                                           SizeCase{"Huge", 0xFFFFFFFFu, false}),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

TEST_F(ProfilingLinks, APartialMessageIsCompletedOnALaterUpdateAndAStalledOneDropsItsClient) {
  auto* source = new FixedSource();
  ASSERT_EQ(link_->AddSource(source), kAudioOk);
  TestClient patient(link_->GetPort());
  ASSERT_EQ(Process(), kAudioOk);
  TestClient stalled(link_->GetPort());
  ASSERT_EQ(Process(), kAudioOk);
  const std::string subscription = TestClient::Subscription(9, 0, 1);
  // Seven of 18 bytes: the break falls inside the 12-byte header, so the link must keep even an
  // unfinished header between updates.
  patient.SendBytes(subscription.substr(0, 7));
  // Announces 100 bytes but delivers 15, the header and three of the 88 in the body; the rest
  // never comes.
  stalled.SendBytes(TestClient::Header(100, 1, 1) + "abc");
  // Neither update waits for the missing bytes.
  ASSERT_EQ(Process(), kAudioOk);
  ASSERT_EQ(Process(), kAudioOk);
  EXPECT_EQ(link_->GetClientCount(), 2);
  patient.SendBytes(subscription.substr(7));
  // Completes the subscription after this processing's send; the report follows with the next one.
  ASSERT_EQ(Process(), kAudioOk);
  ASSERT_EQ(Process(), kAudioOk);
  EXPECT_EQ(patient.ReadMessage().size(), 20u);
  // Past the stall limit the unfinished message drops its client.
  gClockUs += (kProfilingStallMs + 1) * 1000ull;
  ASSERT_EQ(Process(), kAudioOk);
  // The patient client stays although it is just as quiet: only an unfinished message counts as
  // stalled.
  EXPECT_EQ(link_->GetClientCount(), 1);
  EXPECT_TRUE(stalled.SeesClose());
  ASSERT_EQ(ProfilingLink::Stop(), kAudioOk);
  delete source;
  ASSERT_EQ(ProfilingLink::Start(0), kAudioOk);
  link_ = ProfilingLink::Get();
}

TEST_F(ProfilingLinks, AClientThatClosesIsRemovedAtTheEndOfThatProcessing) {
  TestClient client(link_->GetPort());
  ASSERT_EQ(Process(), kAudioOk);
  ASSERT_EQ(link_->GetClientCount(), 1);
  client.Close();
  ASSERT_EQ(Process(), kAudioOk);
  EXPECT_EQ(link_->GetClientCount(), 0);
}

// ---- reports of a running system ----

class ProfilerReportsOfASystem : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRecordingScript();
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    // Both must be in place before Init, because the network profiling flag makes Init start the
    // link.
    SetAudioMicrosecondSource(&TestClock);
    SetAudioSocketFunctions(&kTestSockets);
    gSendsBlocked = false;
    ASSERT_EQ(AudioSystem::Create(&system_), kAudioOk);
    ASSERT_EQ(SelectRecordingOutput(system_), kAudioOk);
    ASSERT_EQ(system_->Init(12, kAudioInitStreamsInUpdate | kAudioInitNetworkProfiling, nullptr), kAudioOk);
    ASSERT_NE(ProfilingLink::Get(), nullptr);
    ASSERT_EQ(system_->GetDspHead(&head_), kAudioOk);
  }
  void TearDown() override {
    // The units belong to the test and are released while their system still exists; releasing the
    // system then stops the link as well.
    for (DspNode* unit : units_) EXPECT_EQ(AudioDspRelease(unit), kAudioOk);
    if (system_ != nullptr) {
      EXPECT_EQ(system_->Release(), kAudioOk);
    }
    EXPECT_EQ(ProfilingLink::Get(), nullptr);
    SetAudioSocketFunctions(nullptr);
    SetAudioMicrosecondSource(nullptr);
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  // Updates the link directly with the system as its subject, so the reports describe the system
  // without a full system update.
  AudioResult Process() {
    gClockUs += 50000;
    return ProfilingLink::Update(system_, 50);
  }
  // Each unit is kept in units_ for TearDown to release. Creation failures are only noted and give
  // null, because an ASSERT can't be used in a function that returns a value.
  DspNode* Make(const char* name) {
    const AudioDspPublicDescription d = testing::TestGainDescription(&gain_, name);
    DspNode* unit = nullptr;
    EXPECT_EQ(system_->CreateDsp(&d, &unit), kAudioOk);
    if (unit != nullptr) units_.push_back(unit);
    return unit;
  }
  AudioSystem* system_ = nullptr;
  DspNode* head_ = nullptr;
  testing::TestGain gain_;
  std::vector<DspNode*> units_;
  uint64_t poolBefore_ = 0;
};

TEST_F(ProfilerReportsOfASystem, TheSystemsUpdateRunsTheLinkAndItsCloseStopsIt) {
  TestClient client(ProfilingLink::Get()->GetPort());
  ASSERT_TRUE(client.Connected());
  ASSERT_EQ(system_->Update(), kAudioOk);  // the first update processes at once
  EXPECT_EQ(ProfilingLink::Get()->GetClientCount(), 1);
  client.Subscribe(kProfilingKindCpu, 1);
  for (int i = 0; i < 3; ++i) {
    // 60 ms is past the 50 ms interval, so each of the three updates processes the link: the first
    // reads the subscription, and the later ones have a report to send.
    gClockUs += 60000;
    ASSERT_EQ(system_->Update(), kAudioOk);
  }
  const std::string cpu = client.ReadMessage();
  ASSERT_EQ(cpu.size(), kCpuReportBytes);
  EXPECT_EQ(static_cast<uint8_t>(cpu[8]), kProfilingKindCpu);
  for (DspNode* unit : units_) EXPECT_EQ(AudioDspRelease(unit), kAudioOk);
  // Emptying the list and clearing system_ keeps TearDown from releasing the same objects again.
  units_.clear();
  ASSERT_EQ(system_->Release(), kAudioOk);
  system_ = nullptr;
  EXPECT_EQ(ProfilingLink::Get(), nullptr);
  EXPECT_TRUE(client.SeesClose());
}

TEST_F(ProfilerReportsOfASystem, ATestClientReadsEveryReportWithItsSizeAndLayout) {
  TestClient client(ProfilingLink::Get()->GetPort());
  ASSERT_TRUE(client.Connected());
  ASSERT_EQ(Process(), kAudioOk);
  for (uint8_t kind : {kProfilingKindDspGraph, kProfilingKindCpu, kProfilingKindChannels, kProfilingKindDecoderPools})
    client.Subscribe(kind, 1);
  ASSERT_EQ(Process(), kAudioOk);
  ASSERT_EQ(Process(), kAudioOk);
  // Sorted by kind, so the order of arrival doesn't matter. Four entries after four messages also
  // prove that no kind came twice.
  std::map<int, std::string> reports;
  for (int i = 0; i < 4; ++i) {
    const std::string m = client.ReadMessage();
    ASSERT_GE(m.size(), 12u);
    reports[static_cast<uint8_t>(m[8])] = m;
  }
  ASSERT_EQ(reports.size(), 4u);
  const std::string& pools = reports[kProfilingKindDecoderPools];
  EXPECT_EQ(pools.size(), 44u);
  EXPECT_EQ(Le32(pools, 0), 44u);
  const std::string& channels = reports[kProfilingKindChannels];
  ASSERT_EQ(channels.size(), 36u);
  EXPECT_EQ(Le32(channels, 32), 12u);  // the configured channel count
  const std::string& cpu = reports[kProfilingKindCpu];
  EXPECT_EQ(cpu.size(), 28u);
  EXPECT_EQ(static_cast<uint8_t>(cpu[10]), kProfilingSubKindCpu);
  const std::string& graph = reports[kProfilingKindDspGraph];
  EXPECT_EQ(static_cast<uint8_t>(graph[10]), kProfilingSubKindDspGraph);
  // The graph report is 17 bytes followed by one record of 61 bytes per node, so even the smallest
  // has 78 and the rest divides evenly by 61.
  ASSERT_GE(graph.size(), 17u + 61u);
  EXPECT_EQ((graph.size() - 17) % 61, 0u);
  EXPECT_EQ(Le32(graph, 0), graph.size());
  // The first record is the head: its number is no address.
  uint64_t id = 0;
  for (int i = 0; i < 8; ++i) id |= static_cast<uint64_t>(static_cast<uint8_t>(graph[17 + i])) << (8 * i);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(head_)));
  EXPECT_EQ(id, head_->reportId);
  // The name field has 32 bytes; the extra zero ends the string even if the name fills the field.
  char name[33] = {};
  std::memcpy(name, graph.data() + 17 + 8, 32);
  char headName[32] = {};
  ASSERT_EQ(head_->GetInfo(headName, nullptr, nullptr, nullptr, nullptr), kAudioOk);
  EXPECT_STREQ(name, headName);
}

// The shared node can be reached through left and through right. A walk without a memory of
// visited nodes would list it and its source twice.
TEST_F(ProfilerReportsOfASystem, ANodeFeedingTwoOthersIsListedOnceAndItsInputsWalkedOnce) {
  DspNode* left = Make("left");
  DspNode* right = Make("right");
  DspNode* shared = Make("shared");
  DspNode* source = Make("source of shared");
  ASSERT_EQ(head_->Connect(left, true, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(head_->Connect(right, true, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(left->Connect(shared, true, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(right->Connect(shared, true, nullptr, nullptr, true), kAudioOk);
  ASSERT_EQ(shared->Connect(source, true, nullptr, nullptr, true), kAudioOk);
  // Placed in the engine's pool, because Destroy gives the memory back there; TearDown's
  // comparison of the pool would show a snapshot that wasn't destroyed.
  DspGraphSnapshot* snapshot = new (GetEnginePool().Alloc(sizeof(DspGraphSnapshot), __FILE__, __LINE__, 0, true))
      DspGraphSnapshot();
  ASSERT_EQ(snapshot->Initialise(), kAudioOk);
  ASSERT_EQ(snapshot->Walk(system_), kAudioOk);
  std::map<std::string, int> seen;
  for (int32_t i = 0; i < snapshot->RecordCount(); ++i) {
    // The name starts 8 bytes into the record, after the number: for record 1 that is 17 + 61 + 8
    // = 86.
    seen[std::string(reinterpret_cast<const char*>(snapshot->Packet()) + 17 + 61 * i + 8)]++;
  }
  EXPECT_EQ(seen["shared"], 1);
  EXPECT_EQ(seen["source of shared"], 1);
  EXPECT_EQ(seen["left"], 1);
  EXPECT_EQ(seen["right"], 1);
  int32_t inputs = 0;
  ASSERT_EQ(head_->GetNumInputs(&inputs, true), kAudioOk);
  // The head, its inputs' subgraphs (each node once).
  int total = 0;
  for (const auto& [name, count] : seen) total += count;
  EXPECT_EQ(total, snapshot->RecordCount());
  EXPECT_EQ(snapshot->Destroy(), kAudioOk);
}

TEST_F(ProfilerReportsOfASystem, ThreeHundredAndOneNodesGrowTheRecordsFrom300To600) {
  // A new system already has nodes of its own. Their number is measured first, so that the chain
  // below brings the total to exactly 301.
  int32_t before = 0;
  {
    DspGraphSnapshot* probe = new (GetEnginePool().Alloc(sizeof(DspGraphSnapshot), __FILE__, __LINE__, 0, true))
        DspGraphSnapshot();
    ASSERT_EQ(probe->Initialise(), kAudioOk);
    ASSERT_EQ(probe->Walk(system_), kAudioOk);
    before = probe->RecordCount();
    EXPECT_EQ(probe->RecordCapacity(), 300);
    probe->Destroy();
  }
  DspNode* chainEnd = head_;
  for (int32_t i = before; i < 301; ++i) {
    // Every unit becomes the input of the one before it, which also makes the walk nearly 300
    // nodes deep.
    DspNode* unit = Make("chain");
    ASSERT_EQ(chainEnd->Connect(unit, true, nullptr, nullptr, true), kAudioOk);
    chainEnd = unit;
  }
  DspGraphSnapshot* snapshot = new (GetEnginePool().Alloc(sizeof(DspGraphSnapshot), __FILE__, __LINE__, 0, true))
      DspGraphSnapshot();
  ASSERT_EQ(snapshot->Initialise(), kAudioOk);
  ASSERT_EQ(snapshot->Walk(system_), kAudioOk);
  EXPECT_EQ(snapshot->RecordCount(), 301);
  // Records 1 to 300 fit the first block; number 301 makes it grow to twice that.
  EXPECT_EQ(snapshot->RecordCapacity(), 600);
  // 17 + 61 * 301 = 18378 bytes, so the size field counts the records in use and not the capacity.
  EXPECT_EQ(Le32(std::string(reinterpret_cast<const char*>(snapshot->Packet()), 4), 0), 17u + 61u * 301u);
  snapshot->Destroy();
}

}  // namespace
}  // namespace orrery::profiling_link_tests
