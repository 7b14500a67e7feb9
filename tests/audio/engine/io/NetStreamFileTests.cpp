// The network stream file against the tests' own HTTP and radio server on
// 127.0.0.1: bodies with a length, chunked and read to the connection's end;
// statuses and redirects; credentials; radio metadata taken out of the audio
// and turned into tags; forward seeks; and hostile servers and addresses.
#include "audio/engine/io/NetStreamFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../../objectstore/web/LoopbackHttpsServer.h"
#include "NetStreamTestServer.h"
#include "audio/engine/codec/SoundTags.h"
#include "audio/engine/io/NetStreamNames.h"
#include "audio/engine/memory/AudioPool.h"

namespace orrery::net_stream_file_tests {
namespace {

using net_test::ConnectorScope;
using net_test::LoopbackHttpServer;
using net_test::PatternBytes;
using net_test::Route;

constexpr uint32_t kBlock = 16384;

class NetStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    poolBefore_ = GetEnginePool().GetCurrentBytes();
    ASSERT_TRUE(server_.IsListening());
  }
  void TearDown() override {
    server_.Stop();
    EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore_);
  }
  static Route Raw(const std::string& bytes, bool stall = false) {
    Route route;
    route.raw = bytes;
    route.stall = stall;
    return route;
  }
  static Route Redirect(int status, const std::string& location) {
    return Route(status, "Moved", {{"Location", location}}, "");
  }
  // Reads until the file answers something other than 0; that answer in
  // last.
  static std::string ReadAll(NetStreamFile& file, AudioResult* last, int32_t piece = 3000) {
    std::string out;
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (;;) {
      int32_t got = 0;
      const AudioResult result = file.Read(buffer.data(), 1, piece, &got);
      out.append(buffer.data(), static_cast<size_t>(got));
      if (result != kAudioOk) {
        *last = result;
        return out;
      }
    }
  }
  static std::string TagText(TagList* tags, const char* name) {
    SoundTagInfo info;
    if (tags->Get(name, 0, &info) != kAudioOk) return "<none>";
    return std::string(static_cast<const char*>(info.data));
  }
  static int32_t TagKind(TagList* tags, const char* name) {
    SoundTagInfo info;
    if (tags->Get(name, 0, &info) != kAudioOk) return -1;
    return info.kind;
  }

  ConnectorScope connector_;
  LoopbackHttpServer server_;
  uint64_t poolBefore_ = 0;
};

// ---- bodies ----

struct BodyCase {
  const char* name;
  enum { kLength, kChunked, kToTheEnd, kEmpty } kind;
  size_t size;
};

class NetStreamBodies : public NetStreams, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(NetStreamBodies, ArriveWholeAndEndWith22) {
  const BodyCase& c = GetParam();
  const std::string body = PatternBytes(c.size);
  Route route(200, "OK", {{"Content-Type", "audio/mpeg"}}, body);
  if (c.kind == BodyCase::kChunked) route.chunked = true;
  if (c.kind == BodyCase::kToTheEnd) route = Raw("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n" + body);
  server_.SetRoute("/body", route);
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  ASSERT_EQ(file.Open(server_.Url("/body").c_str(), 0, false, nullptr, 0), kAudioOk);
  EXPECT_FALSE(file.IsSeekable());
  EXPECT_EQ(file.GetKind(), kAudioFileKindNetStream);
  EXPECT_EQ(file.HttpStatus(), 200);
  const bool lengthKnown = c.kind == BodyCase::kLength || c.kind == BodyCase::kEmpty;
  EXPECT_EQ(file.GetFileSize(), lengthKnown ? static_cast<uint32_t>(c.size) : 0x7FFFFFFFu);
  AudioResult last = kAudioOk;
  const std::string got = ReadAll(file, &last);
  EXPECT_EQ(last, kAudioEndOfFile);
  ASSERT_EQ(got.size(), body.size());
  EXPECT_TRUE(got == body);
  EXPECT_EQ(file.Close(), kAudioOk);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetStreamBodies,
                         ::testing::Values(BodyCase{"ContentLength", BodyCase::kLength, 70001},
                                           BodyCase{"Chunked", BodyCase::kChunked, 50003},
                                           BodyCase{"WithoutLengthToTheConnectionsEnd", BodyCase::kToTheEnd, 41234},
                                           BodyCase{"Empty", BodyCase::kEmpty, 0}),
                         [](const ::testing::TestParamInfo<BodyCase>& i) { return std::string(i.param.name); });

// ---- statuses ----

struct StatusCase {
  const char* name;
  int status;
  AudioResult result;
};

class NetStreamStatuses : public NetStreams, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(NetStreamStatuses, MapToTheStreamsResults) {
  server_.SetRoute("/s", Route(GetParam().status, "Status", {}, "refused body"));
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  EXPECT_EQ(file.Open(server_.Url("/s").c_str(), 0, false, nullptr, 0), GetParam().result);
  EXPECT_EQ(server_.RequestCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetStreamStatuses,
    ::testing::Values(StatusCase{"Partial206", 206, kAudioOk}, StatusCase{"Unauthorised401", 401, kAudioAuthorisationRequired},
                      StatusCase{"NotFound404", 404, kAudioFileNotFound},
                      StatusCase{"ProxyAuthorisation407", 407, kAudioProxyAuthorisationRequired},
                      StatusCase{"RequestTimeout408", 408, kAudioTimedOut}, StatusCase{"ServerError500", 500, kAudioServerError},
                      StatusCase{"Unavailable503", 503, kAudioServerError}, StatusCase{"Version505", 505, kAudioServerError},
                      StatusCase{"Other506", 506, kAudioConnectionFailed}, StatusCase{"Other418", 418, kAudioConnectionFailed},
                      StatusCase{"RedirectWithoutLocation302", 302, kAudioConnectionFailed},
                      StatusCase{"UseProxy305", 305, kAudioConnectionFailed}),
    [](const ::testing::TestParamInfo<StatusCase>& i) { return std::string(i.param.name); });

TEST_F(NetStreams, A403IsTriedOnceMoreWithTheOtherAgentThenGives27) {
  server_.SetRoute("/f", Route(403, "Forbidden", {}, ""));
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  EXPECT_EQ(file.Open(server_.Url("/f").c_str(), 0, false, nullptr, 0), kAudioAuthorisationRequired);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto agent = [](const std::string& headers) {
    const size_t at = headers.find("User-Agent: ");
    return at == std::string::npos ? std::string() : headers.substr(at, headers.find("\r\n", at) - at);
  };
  EXPECT_NE(agent(requests[0].headers), "");
  EXPECT_NE(agent(requests[1].headers), "");
  EXPECT_NE(agent(requests[0].headers), agent(requests[1].headers));
}

// ---- redirects ----

class NetStreamRedirects : public NetStreams, public ::testing::WithParamInterface<int> {};

TEST_P(NetStreamRedirects, AreFollowedToTheBody) {
  const std::string body = PatternBytes(9000, 3);
  server_.SetRoute("/old", Redirect(GetParam(), "/new"));
  server_.SetRoute("/new", Route(200, "OK", {}, body));
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  ASSERT_EQ(file.Open(server_.Url("/old").c_str(), 0, false, nullptr, 0), kAudioOk);
  AudioResult last = kAudioOk;
  EXPECT_TRUE(ReadAll(file, &last) == body);
  EXPECT_EQ(last, kAudioEndOfFile);
  EXPECT_EQ(server_.RequestCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Statuses, NetStreamRedirects, ::testing::Values(301, 302, 303, 307),
                         [](const ::testing::TestParamInfo<int>& i) { return "Status" + std::to_string(i.param); });

TEST_F(NetStreams, AChainOf17RedirectsEndsAfterTheSixteenthWith26) {
  for (int i = 0; i < 17; ++i) server_.SetRoute("/r" + std::to_string(i), Redirect(302, "/r" + std::to_string(i + 1)));
  server_.SetRoute("/r17", Route(200, "OK", {}, "never reached"));
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  EXPECT_EQ(file.Open(server_.Url("/r0").c_str(), 0, false, nullptr, 0), kAudioConnectionFailed);
  // The first request and sixteen redirects.
  EXPECT_EQ(server_.RequestCount(), 17);
}

TEST_F(NetStreams, SixteenRedirectsStillReachTheBody) {
  for (int i = 0; i < 16; ++i) server_.SetRoute("/r" + std::to_string(i), Redirect(302, "/r" + std::to_string(i + 1)));
  server_.SetRoute("/r16", Route(200, "OK", {}, "the body"));
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  ASSERT_EQ(file.Open(server_.Url("/r0").c_str(), 0, false, nullptr, 0), kAudioOk);
  AudioResult last = kAudioOk;
  EXPECT_EQ(ReadAll(file, &last), "the body");
}

struct RefusedRedirect {
  const char* name;
  const char* location;
};

class NetStreamRefusedRedirects : public NetStreams, public ::testing::WithParamInterface<RefusedRedirect> {};

TEST_P(NetStreamRefusedRedirects, ToOtherSchemesGive26AndFetchNothing) {
  server_.SetRoute("/away", Redirect(302, GetParam().location));
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  EXPECT_EQ(file.Open(server_.Url("/away").c_str(), 0, false, nullptr, 0), kAudioConnectionFailed);
  EXPECT_EQ(server_.RequestCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, NetStreamRefusedRedirects,
                         ::testing::Values(RefusedRedirect{"LocalFile", "file:///etc/passwd"},
                                           RefusedRedirect{"Ftp", "ftp://127.0.0.1/x"},
                                           RefusedRedirect{"Gopher", "gopher://127.0.0.1/x"}),
                         [](const ::testing::TestParamInfo<RefusedRedirect>& i) { return std::string(i.param.name); });

// ---- credentials ----

std::string HeaderLine(const std::string& headers, const std::string& name) {
  const size_t at = headers.find(name);
  return at == std::string::npos ? std::string() : headers.substr(at, headers.find("\r\n", at) - at);
}

TEST_F(NetStreams, CredentialsInTheAddressGoBase64EncodedInTheAuthorisationHeaderAndNotInTheRequestLine) {
  server_.SetRoute("/c", Route(200, "OK", {}, "x"));
  const std::string url = "http://user:pass@127.0.0.1:" + std::to_string(server_.Port()) + "/c";
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  ASSERT_EQ(file.Open(url.c_str(), 0, false, nullptr, 0), kAudioOk);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  // base64("user:pass"), RFC 4648's alphabet.
  EXPECT_EQ(HeaderLine(requests[0].headers, "Authorization:"), "Authorization: Basic dXNlcjpwYXNz");
  EXPECT_EQ(requests[0].path, "/c");
  EXPECT_EQ(requests[0].headers.find("pass@"), std::string::npos);
}

TEST_F(NetStreams, CredentialsAreNotSentToAnotherHostAfterARedirect) {
  // "localhost" names the same server under another host name.
  server_.SetRoute("/c", Redirect(302, "http://localhost:" + std::to_string(server_.Port()) + "/landing"));
  server_.SetRoute("/landing", Route(200, "OK", {}, "landed"));
  const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server_.Port()) + "/c";
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  ASSERT_EQ(file.Open(url.c_str(), 0, false, nullptr, 0), kAudioOk);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_NE(HeaderLine(requests[0].headers, "Authorization:"), "");
  EXPECT_EQ(HeaderLine(requests[1].headers, "Authorization:"), "");
  EXPECT_EQ(requests[1].headers.find("secret"), std::string::npos);
}

// ---- addresses ----

struct AddressCase {
  const char* name;
  std::string url;
  AudioResult result;
};

class NetStreamAddresses : public NetStreams, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(NetStreamAddresses, OutsideHttpAndHttpsAreRefusedBeforeAnyRequest) {
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  EXPECT_EQ(file.Open(GetParam().url.c_str(), 0, false, nullptr, 0), GetParam().result);
  EXPECT_EQ(server_.RequestCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetStreamAddresses,
    ::testing::Values(AddressCase{"Ftp", "ftp://127.0.0.1/a.mp3", kAudioInvalidArgument},
                      AddressCase{"LocalFile", "file:///etc/passwd", kAudioInvalidArgument},
                      AddressCase{"MediaServer", "mms://127.0.0.1/a", kAudioNotSupported},
                      AddressCase{"EmptyHost", "http:///a.mp3", kAudioInvalidArgument},
                      AddressCase{"PortTooLarge", "http://127.0.0.1:65536/a", kAudioInvalidArgument},
                      AddressCase{"PortNotDecimal", "http://127.0.0.1:8x/a", kAudioInvalidArgument},
                      AddressCase{"BlankInside", "http://127.0.0.1/a b", kAudioInvalidArgument},
                      AddressCase{"LineBreakInside", "http://127.0.0.1/a\r\nX-Evil: 1", kAudioInvalidArgument},
                      AddressCase{"HostTooLong", "http://" + std::string(1100, 'h') + "/a", kAudioInvalidArgument},
                      AddressCase{"PathTooLong", "http://127.0.0.1/" + std::string(1100, 'p'), kAudioInvalidArgument}),
    [](const ::testing::TestParamInfo<AddressCase>& i) { return std::string(i.param.name); });

TEST_F(NetStreams, TrailingBlanksOfTheAddressAreCut) {
  server_.SetRoute("/t", Route(200, "OK", {}, "cut"));
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  ASSERT_EQ(file.Open((server_.Url("/t") + " \t\n").c_str(), 0, false, nullptr, 0), kAudioOk);
  ASSERT_EQ(server_.RequestCount(), 1);
  EXPECT_EQ(server_.Requests()[0].path, "/t");
}

// ---- hostile servers ----

struct HostileCase {
  const char* name;
  std::string response;
  bool stall;
  AudioResult openResult;
  AudioResult readResult;  // when the open succeeds
};

class NetStreamHostileServers : public NetStreams, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(NetStreamHostileServers, EndTheOpenOrTheReadWithAFailureAndNeverHang) {
  const HostileCase& c = GetParam();
  server_.SetRoute("/h", Raw(c.response, c.stall));
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  const AudioResult opened = file.Open(server_.Url("/h").c_str(), 0, false, nullptr, 0);
  ASSERT_EQ(opened, c.openResult);
  if (opened != kAudioOk) return;
  AudioResult last = kAudioOk;
  ReadAll(file, &last);
  EXPECT_EQ(last, c.readResult);
}

std::string ManyHeaders(int count) {
  std::string headers;
  for (int i = 0; i < count; ++i) headers += "X-Filler-" + std::to_string(i) + ": v\r\n";
  return headers;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetStreamHostileServers,
    ::testing::Values(
        HostileCase{"HugeHeaderLine", "HTTP/1.1 200 OK\r\nX-Huge: " + std::string(20000, 'a') + "\r\n\r\nbody", false,
                    kAudioInvalidArgument, kAudioOk},
        HostileCase{"TooManyHeaders", "HTTP/1.1 200 OK\r\n" + ManyHeaders(600) + "\r\nbody", false,
                    kAudioInvalidArgument, kAudioOk},
        HostileCase{"ChunkSizeOf2To40",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n10000000000\r\nxyz", false,
                    kAudioOk, kAudioBadMetadata},
        HostileCase{"ChunkSizeNotHex", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabcd\r\n", false,
                    kAudioOk, kAudioBadMetadata},
        HostileCase{"ChunkSizeLineWithoutEnd",
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(5000, '0'), false,
                    kAudioOk, kAudioBadMetadata},
        HostileCase{"MetadataIntervalTooLarge", "ICY 200 OK\r\nicy-metaint: 99999999999\r\n\r\nbody", false,
                    kAudioBadMetadata, kAudioOk},
        HostileCase{"StopsAfterTheStatusLine", "HTTP/1.1 200 OK\r\n", true, kAudioTimedOut, kAudioOk},
        HostileCase{"StopsInTheBody", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nsome", true, kAudioOk,
                    kAudioTimedOut},
        HostileCase{"BodyCutShort", "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nsome", false, kAudioOk,
                    kAudioConnectionFailed}),
    [](const ::testing::TestParamInfo<HostileCase>& i) { return std::string(i.param.name); });

TEST_F(NetStreams, AServerThatAcceptsAndSaysNothingTimesOutWith30) {
  // The gate is never opened: the server holds the connection until it
  // stops, after the test.
  Route silent(200, "OK", {}, "late");
  silent.gate = std::make_shared<std::atomic<bool>>(false);
  server_.SetRoute("/quiet", silent);
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  EXPECT_EQ(file.Open(server_.Url("/quiet").c_str(), 0, false, nullptr, 0), kAudioTimedOut);
}

TEST_F(NetStreams, AServerThatIsNotThereGives26) {
  const int port = server_.Port();
  server_.Stop();
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  EXPECT_EQ(file.Open(("http://127.0.0.1:" + std::to_string(port) + "/x").c_str(), 0, false, nullptr, 0),
            kAudioConnectionFailed);
}

TEST_F(NetStreams, WithoutAConnectorAnOpenGives26) {
  SetNetStreamConnector(nullptr);
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  EXPECT_EQ(file.Open(server_.Url("/x").c_str(), 0, false, nullptr, 0), kAudioConnectionFailed);
  InstallNetStreamWebConnector();
}

// ---- proxy ----

TEST_F(NetStreams, ThroughAProxyTheRequestNamesTheWholeAddressAndTheProxyAloneGetsItsCredentials) {
  // The loopback server plays the proxy: it sees the absolute address.
  server_.SetRoute("http://radio.invalid/live", Route(200, "OK", {}, "via the proxy"));
  ASSERT_EQ(SetNetStreamProxy("127.0.0.1", static_cast<uint16_t>(server_.Port()), "pu:pp"), kAudioOk);
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  ASSERT_EQ(file.Open("http://radio.invalid/live", 0, false, nullptr, 0), kAudioOk);
  AudioResult last = kAudioOk;
  EXPECT_EQ(ReadAll(file, &last), "via the proxy");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "http://radio.invalid/live");
  // base64("pu:pp").
  EXPECT_EQ(HeaderLine(requests[0].headers, "Proxy-Authorization:"), "Proxy-Authorization: Basic cHU6cHA=");
  EXPECT_EQ(requests[0].headers.find("\r\nAuthorization:"), std::string::npos);
}

struct ProxyCase {
  const char* name;
  const char* host;
  const char* credentials;
  AudioResult result;
};

class NetStreamProxySettings : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(NetStreamProxySettings, RefuseHostsAndCredentialsThatWouldChangeTheProxyAddress) {
  EXPECT_EQ(SetNetStreamProxy(GetParam().host, 8080, GetParam().credentials), GetParam().result);
  SetNetStreamProxy(nullptr, 0, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NetStreamProxySettings,
    ::testing::Values(ProxyCase{"Plain", "proxy.example", nullptr, kAudioOk},
                      ProxyCase{"WithCredentials", "proxy.example", "user:pw", kAudioOk},
                      ProxyCase{"Off", "", nullptr, kAudioOk},
                      ProxyCase{"HostWithAt", "evil@proxy.example", nullptr, kAudioInvalidArgument},
                      ProxyCase{"HostWithSlash", "proxy.example/x", nullptr, kAudioInvalidArgument},
                      ProxyCase{"HostWithBlank", "proxy example", nullptr, kAudioInvalidArgument},
                      ProxyCase{"CredentialsWithAt", "proxy.example", "u@x:pw", kAudioInvalidArgument},
                      ProxyCase{"CredentialsWithLineBreak", "proxy.example", "u:p\r\nX: 1", kAudioInvalidArgument}),
    [](const ::testing::TestParamInfo<ProxyCase>& i) { return std::string(i.param.name); });

// ---- seeking ----

TEST_F(NetStreams, ForwardSeeksReadAndDiscardAndBackwardSeeksGive20) {
  const std::string body = PatternBytes(100000, 5);
  server_.SetRoute("/seek", Route(200, "OK", {}, body));
  NetStreamFile file;
  file.Init(nullptr, 0, kBlock);
  ASSERT_EQ(file.Open(server_.Url("/seek").c_str(), 0, false, nullptr, 0), kAudioOk);
  char buffer[1000];
  int32_t got = 0;
  ASSERT_EQ(file.Read(buffer, 1, 1000, &got), kAudioOk);
  EXPECT_EQ(std::string(buffer, 1000), body.substr(0, 1000));
  // Past the buffered window: read and thrown away up to the target.
  ASSERT_EQ(file.Seek(70001, kAudioSeekFromStart), kAudioOk);
  ASSERT_EQ(file.Read(buffer, 1, 1000, &got), kAudioOk);
  EXPECT_EQ(std::string(buffer, 1000), body.substr(70001, 1000));
  EXPECT_EQ(file.Seek(500, kAudioSeekFromStart), kAudioCannotSeek);
  ASSERT_EQ(file.Read(buffer, 1, 1000, &got), kAudioOk);
  EXPECT_EQ(std::string(buffer, 1000), body.substr(71001, 1000));
}

// ---- internet radio ----

TEST_F(NetStreams, ARadioStreamDeliversOnlyTheAudioAndEachTitleChangeGivesArtistAndTitleTags) {
  const std::string audio = PatternBytes(8192 * 5 + 1234, 7);
  const std::vector<std::string> texts = {
      "StreamTitle='Artist One - Song One';StreamUrl='http://radio.example/one';",
      "",
      "StreamTitle='Second Artist - Second Song';",
      "StreamTitle='Unclosed title",
      "StreamTitle='No Separator';",
  };
  const std::string body = net_test::Interleave(audio, 8192, texts);
  server_.SetRoute("/radio", Raw(net_test::RadioResponse(
                                     "icy-name: Test FM\r\nicy-genre: Testing\r\nicy-metaint: 8192\r\n"
                                     "ice-audio-info: channels=2;samplerate=44100\r\n",
                                     body)));
  // Unbuffered: each read reaches the stream as it is asked, so the tags
  // can be looked at between the blocks.
  NetStreamFile file;
  file.Init(nullptr, -1, 0);
  ASSERT_EQ(file.Open(server_.Url("/radio").c_str(), -1, false, nullptr, 0), kAudioOk);
  EXPECT_EQ(file.StreamKind(), 2);
  EXPECT_EQ(file.MetaInterval(), 8192);
  TagList* tags = nullptr;
  ASSERT_EQ(file.GetTags(&tags), kAudioOk);
  EXPECT_EQ(TagText(tags, "station name"), "Test FM");
  EXPECT_EQ(TagKind(tags, "station name"), kTagKindRadioHeader);
  EXPECT_EQ(TagText(tags, "genre"), "Testing");
  EXPECT_EQ(TagText(tags, "audio info"), "channels=2;samplerate=44100");
  EXPECT_EQ(TagKind(tags, "audio info"), kTagKindStreamHeader);

  std::string got;
  std::vector<char> buffer(8192);
  const auto read = [&](int32_t n) {
    int32_t count = 0;
    EXPECT_EQ(file.Read(buffer.data(), 1, n, &count), kAudioOk);
    got.append(buffer.data(), static_cast<size_t>(count));
  };
  read(8192);
  EXPECT_EQ(TagText(tags, kNetStreamArtistTag), "<none>");
  read(1);  // the first block lies before this byte
  EXPECT_EQ(TagText(tags, kNetStreamArtistTag), "Artist One");
  EXPECT_EQ(TagText(tags, kNetStreamTitleTag), "Song One");
  EXPECT_EQ(TagText(tags, kNetStreamUrlTag), "http://radio.example/one");
  read(8191);
  read(8192);
  read(1);  // past the empty second block and the third
  EXPECT_EQ(TagText(tags, kNetStreamArtistTag), "Second Artist");
  EXPECT_EQ(TagText(tags, kNetStreamTitleTag), "Second Song");
  read(8191);
  read(1);
  // Without its closing quote or a separator: the whole text, first tag only.
  EXPECT_EQ(TagText(tags, kNetStreamArtistTag), "Unclosed title");
  AudioResult last = kAudioOk;
  got += ReadAll(file, &last);
  EXPECT_EQ(last, kAudioEndOfFile);
  EXPECT_EQ(TagText(tags, kNetStreamArtistTag), "No Separator");
  ASSERT_EQ(got.size(), audio.size());
  EXPECT_TRUE(got == audio);
}

// ---- https ----

class NetStreamsOverTls : public web_test::HttpsRequestTest {
 protected:
  ConnectorScope connector_;
};

TEST_F(NetStreamsOverTls, AnHttpsStreamIsRefusedUntilItsCertificateIsTrustedThenReadWhole) {
  const uint64_t poolBefore = GetEnginePool().GetCurrentBytes();
  {
    NetStreamFile file;
    file.Init(nullptr, 0, kBlock);
    EXPECT_EQ(file.Open(Url("/garden").c_str(), 0, false, nullptr, 0), kAudioConnectionFailed);
  }
  SetWebExtraCaFile(certPath_);
  {
    NetStreamFile file;
    file.Init(nullptr, 0, kBlock);
    ASSERT_EQ(file.Open(Url("/garden").c_str(), 0, false, nullptr, 0), kAudioOk);
    std::string body(64, '\0');
    int32_t got = 0;
    EXPECT_EQ(file.Read(body.data(), 1, 64, &got), kAudioEndOfFile);
    body.resize(static_cast<size_t>(got));
    EXPECT_EQ(body, web_test::kHttpsServerBody);
  }
  EXPECT_EQ(GetEnginePool().GetCurrentBytes(), poolBefore);
}

}  // namespace
}  // namespace orrery::net_stream_file_tests
