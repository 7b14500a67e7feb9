// Web requests against the tests' own loopback server: sized and chunked
// bodies, POST with headers, redirects (with a 404 at their end),
// truncated bodies, a stalling server ended by the stall timeout, a
// trickling one ended by the request's deadline, abort
// from the main thread, hostile Content-Length values, and the requests
// refused before any transfer (schemes other than http and https, CR or LF
// in headers, the three post-argument faults).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "LoopbackHttpServer.h"
#include "objectstore/web/WebNames.h"
#include "objectstore/web/WebRequest.h"

namespace orrery::web_request_tests {
namespace {

using web_test::LoopbackHttpServer;
using web_test::Route;

// Holds a request's reference for the test's scope.
struct RequestRef {
  explicit RequestRef(WebRequest* r) : request(r) { request->Retain(); }
  ~RequestRef() { request->Release(); }
  WebRequest* operator->() const { return request; }
  WebRequest* request;
};

std::string BodyOf(WebRequest* request) {
  const uint8_t* data = request->GetData();
  const int32_t size = request->GetSize();
  return data != nullptr ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
}

std::string Pattern(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

class WebRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loopback only: no proxy of the machine's may stand between.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             kWebProxyVariable})
      ::unsetenv(name);
    ASSERT_TRUE(server_.IsListening());
  }
  void TearDown() override {
    server_.Stop();
    SetWebBodyLimit(kWebDefaultBodyLimit);
    SetWebStallSeconds(kWebDefaultStallSeconds);
    SetWebTimeoutSeconds(kWebDefaultTimeoutSeconds);
  }
  WebRequest* Get(const std::string& path) { return WebRequest::Create(server_.Url(path).c_str(), nullptr, -1, {}, false, 0, 0); }

  LoopbackHttpServer server_;
};

struct BodyCase {
  const char* name;
  size_t size;
  bool chunked;
};

class WebRequestBodies : public WebRequestTest, public ::testing::WithParamInterface<BodyCase> {};

TEST_P(WebRequestBodies, ArriveWholeWithProgressAtOneAndTheResponseHeaders) {
  const BodyCase& c = GetParam();
  Route route;
  route.body = Pattern(c.size);
  route.chunked = c.chunked;
  route.headers = {{"X-Test-Kind", "bodies"}};
  server_.SetRoute("/data.bin", route);
  RequestRef request(Get("/data.bin"));
  EXPECT_EQ(BodyOf(request.request), route.body);
  EXPECT_TRUE(request->IsDone());
  EXPECT_TRUE(request->GetErrorText().Empty()) << request->GetErrorText().CStr();
  EXPECT_TRUE(request->CheckNoError());
  EXPECT_EQ(request->GetResultCode(), 0);
  EXPECT_EQ(request->GetProgress(), 1.0f);
  EXPECT_EQ(request->GetSecondsRemaining(), 0.0);
  EXPECT_EQ(request->GetStatus(), 200);
  const LabeledString headers = request->GetResponseHeaders();
  EXPECT_EQ(headers.View().substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_NE(headers.View().find("X-Test-Kind: bodies"), std::string_view::npos);
  EXPECT_EQ(request->GetKind(), kWebRequestKindPlain);
}

INSTANTIATE_TEST_SUITE_P(Shapes, WebRequestBodies,
                         ::testing::Values(BodyCase{"Empty", 0, false}, BodyCase{"SmallSized", 1000, false},
                                           BodyCase{"LargeSized", 3 << 20, false},
                                           BodyCase{"SmallChunked", 100, true},
                                           BodyCase{"LargeChunked", (2 << 20) + 17, true}),
                         [](const ::testing::TestParamInfo<BodyCase>& info) { return std::string(info.param.name); });

TEST_F(WebRequestTest, APostSendsItsBytesAndHeadersAndAnnouncesItsLength) {
  Route route;
  route.body = "stored";
  server_.SetRoute("/scores", route);
  const std::string post = "name=Ada&score=1200";
  WebHeaderMap headers{{"X-Player", "Ada"}, {"Content-Type", "application/x-www-form-urlencoded"}};
  RequestRef request(WebRequest::Create(server_.Url("/scores").c_str(), post.data(),
                                        static_cast<int32_t>(post.size()), headers, false, 0, 0));
  EXPECT_EQ(BodyOf(request.request), "stored");
  ASSERT_EQ(server_.RequestCount(), 1);
  const web_test::RecordedRequest sent = server_.Requests()[0];
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.body, post);
  EXPECT_NE(sent.headers.find("X-Player: Ada"), std::string::npos);
  EXPECT_NE(sent.headers.find("Content-Length: 19"), std::string::npos);
  EXPECT_EQ(request->GetUploadProgress(), 1.0f);
}

TEST_F(WebRequestTest, HeadersWithAPostLengthOfZeroGoWithAPlainGet) {
  server_.SetRoute("/hello", Route{200, "OK", {}, "hi"});
  RequestRef request(WebRequest::Create(server_.Url("/hello").c_str(), nullptr, 0, {{"X-Token", "abc"}}, false, 0, 0));
  EXPECT_EQ(BodyOf(request.request), "hi");
  ASSERT_EQ(server_.RequestCount(), 1);
  EXPECT_EQ(server_.Requests()[0].method, "GET");
  EXPECT_NE(server_.Requests()[0].headers.find("X-Token: abc"), std::string::npos);
}

TEST_F(WebRequestTest, A404YieldsItsStatusAsTheErrorAndKeepsTheBody) {
  RequestRef request(Get("/missing"));
  EXPECT_EQ(BodyOf(request.request), "no such thing");
  EXPECT_STREQ(request->GetErrorText().CStr(), "404 Not Found");
  EXPECT_FALSE(request->CheckNoError());
}

TEST_F(WebRequestTest, RedirectsAreFollowedAndAFailureAtTheirEndIsAFailure) {
  server_.SetRoute("/old", Route{301, "Moved Permanently", {{"Location", "/new"}}, "moved"});
  server_.SetRoute("/new", Route{200, "OK", {}, "the new place"});
  server_.SetRoute("/gone", Route{302, "Found", {{"Location", "/nowhere"}}, ""});
  server_.SetRoute("/broken", Route{307, "Temporary Redirect", {{"Location", "/fails"}}, ""});
  server_.SetRoute("/fails", Route{503, "Service Unavailable", {}, "later"});
  {
    RequestRef request(Get("/old"));
    EXPECT_EQ(BodyOf(request.request), "the new place");
    EXPECT_TRUE(request->GetErrorText().Empty()) << request->GetErrorText().CStr();
    EXPECT_EQ(request->GetStatus(), 200);
  }
  {
    RequestRef request(Get("/gone"));
    request->WaitUntilDone();
    EXPECT_STREQ(request->GetErrorText().CStr(), "404 Not Found");
  }
  {
    RequestRef request(Get("/broken"));
    EXPECT_EQ(BodyOf(request.request), "later");
    EXPECT_STREQ(request->GetErrorText().CStr(), "503 Service Unavailable");
  }
}

TEST_F(WebRequestTest, RedirectsStopAtTheLimitAndNeverLeaveHttp) {
  // A loop of redirects.
  server_.SetRoute("/a", Route{302, "Found", {{"Location", "/b"}}, ""});
  server_.SetRoute("/b", Route{302, "Found", {{"Location", "/a"}}, ""});
  server_.SetRoute("/to-file", Route{302, "Found", {{"Location", "file:///etc/passwd"}}, ""});
  {
    RequestRef request(Get("/a"));
    request->WaitUntilDone();
    EXPECT_FALSE(request->GetErrorText().Empty());
    EXPECT_NE(request->GetResultCode(), 0);
    EXPECT_LE(server_.RequestCount(), 1 + 8);
  }
  {
    RequestRef request(Get("/to-file"));
    const std::string body = BodyOf(request.request);
    EXPECT_EQ(body.find("root:"), std::string::npos);
    EXPECT_FALSE(request->GetErrorText().Empty());
    EXPECT_NE(request->GetResultCode(), 0);
  }
}

TEST_F(WebRequestTest, ABodyCutShortIsAnError) {
  Route sized;
  sized.body = Pattern(100000);
  sized.cutAfter = 30000;
  server_.SetRoute("/cut", sized);
  Route chunked = sized;
  chunked.chunked = true;
  server_.SetRoute("/cut-chunked", chunked);
  for (const char* path : {"/cut", "/cut-chunked"}) {
    RequestRef request(Get(path));
    request->WaitUntilDone();
    EXPECT_FALSE(request->GetErrorText().Empty()) << path;
    EXPECT_NE(request->GetResultCode(), 0) << path;
    EXPECT_LE(request->GetSize(), 30000) << path;
  }
}

TEST_F(WebRequestTest, AStallingServerEndsInATimeout) {
  Route route;
  route.body = Pattern(5000);
  route.cutAfter = 1000;
  route.stall = true;
  server_.SetRoute("/stall", route);
  SetWebStallSeconds(1);
  RequestRef request(Get("/stall"));
  request->WaitUntilDone();
  EXPECT_EQ(request->GetResultCode(), 28);  // libcurl's operation timeout
  EXPECT_FALSE(request->GetErrorText().Empty());
  EXPECT_EQ(request->GetSize(), 1000);
}

// A server that trickles its body a byte at a time, fast enough for the
// stall limit: the request's deadline ends it, with libcurl's timeout and
// only part of the body.
TEST_F(WebRequestTest, ATricklingServerIsEndedByTheRequestsDeadline) {
  Route route;
  route.body = Pattern(600);
  route.trickleMilliseconds = 50;
  server_.SetRoute("/trickle", route);
  SetWebTimeoutSeconds(1);
  RequestRef request(Get("/trickle"));
  request->WaitUntilDone();
  EXPECT_EQ(request->GetResultCode(), 28);  // libcurl's operation timeout
  EXPECT_FALSE(request->GetErrorText().Empty());
  EXPECT_FALSE(request->CheckNoError());
  EXPECT_LT(request->GetSize(), 600);
}

// A caller's own deadline holds with the process-wide one at its default,
// and a caller cannot go past the process-wide one.
TEST_F(WebRequestTest, ACallersDeadlineEndsItsRequestAndNeverExceedsTheSetting) {
  Route route;
  route.body = Pattern(600);
  route.trickleMilliseconds = 50;
  server_.SetRoute("/trickle", route);
  ASSERT_EQ(GetWebTimeoutSeconds(), kWebDefaultTimeoutSeconds);
  RequestRef own(WebRequest::CreateWithLimits(server_.Url("/trickle").c_str(), nullptr, -1, {}, false, 0, 0,
                                              WebRequestLimits{0, 1}));
  own->WaitUntilDone();
  EXPECT_EQ(own->GetResultCode(), 28);
  EXPECT_LT(own->GetSize(), 600);

  SetWebTimeoutSeconds(1);
  RequestRef longer(WebRequest::CreateWithLimits(server_.Url("/trickle").c_str(), nullptr, -1, {}, false, 0, 0,
                                                 WebRequestLimits{0, 3600}));
  longer->WaitUntilDone();
  EXPECT_EQ(longer->GetResultCode(), 28);
  EXPECT_LT(longer->GetSize(), 600);
}

// The default limits are documented figures far below what the 32-bit
// counts reach, and a caller's body limit ends a body past it.
TEST_F(WebRequestTest, TheDefaultLimitsAreFarBelowTwoGigabytesAndACallersBodyLimitHolds) {
  EXPECT_EQ(GetWebBodyLimit(), kWebDefaultBodyLimit);
  EXPECT_LE(GetWebBodyLimit(), 256u << 20);
  EXPECT_EQ(GetWebTimeoutSeconds(), kWebDefaultTimeoutSeconds);
  Route route;
  route.body = Pattern(200 * 1024);
  route.chunked = true;
  server_.SetRoute("/big", route);
  RequestRef request(WebRequest::CreateWithLimits(server_.Url("/big").c_str(), nullptr, -1, {}, false, 0, 0,
                                                  WebRequestLimits{64 * 1024, 0}));
  request->WaitUntilDone();
  EXPECT_NE(request->GetErrorText().View().find("larger than"), std::string_view::npos)
      << request->GetErrorText().CStr();
  EXPECT_LE(request->GetSize(), 64 * 1024);
}

TEST_F(WebRequestTest, AbortFromTheMainThreadEndsTheTransferWithTheAbortMessage) {
  Route route;
  route.body = Pattern(5000);
  route.cutAfter = 100;
  route.stall = true;
  server_.SetRoute("/stall", route);
  RequestRef request(Get("/stall"));
  // Wait for the first bytes (the transfer is under way), then abort.
  while (request->GetSizeNoWait() < 100 && !request->IsDone()) std::this_thread::yield();
  request->Abort();
  request->WaitUntilDone();
  EXPECT_TRUE(request->IsDone());
  EXPECT_STREQ(request->GetErrorText().CStr(), kWebAbortedText);
  EXPECT_NE(request->GetResultCode(), 0);
}

struct LengthCase {
  const char* name;
  const char* contentLength;
  size_t bodySize;
  bool fails;
  // The whole body arrives (a lying length may cut it; it never sizes it).
  bool whole;
};

class HostileContentLength : public WebRequestTest, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(HostileContentLength, NeverSizesTheBufferAndEndsWithAnErrorWhenWrong) {
  const LengthCase& c = GetParam();
  SetWebBodyLimit(1 << 20);
  Route route;
  route.body = Pattern(c.bodySize);
  route.contentLength = c.contentLength;
  route.cutAfter = static_cast<long>(c.bodySize);
  server_.SetRoute("/liar", route);
  RequestRef request(Get("/liar"));
  request->WaitUntilDone();
  EXPECT_EQ(!request->GetErrorText().Empty(), c.fails) << request->GetErrorText().CStr();
  EXPECT_LE(request->GetSize(), 1 << 20);
  if (c.whole) {
    EXPECT_EQ(BodyOf(request.request), route.body);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, HostileContentLength,
    ::testing::Values(LengthCase{"FourGigabytes", "4294967296", 100, true, false},
                      LengthCase{"JustAboveTheLimit", "1048577", 100, true, false},
                      LengthCase{"Negative", "-5", 100, true, false},
                      // libcurl takes the leading digits; the connection's
                      // close ends the body at what they announce.
                      LengthCase{"Garbage", "12abc", 100, false, false},
                      LengthCase{"LongerThanTheBody", "5000", 100, true, false},
                      LengthCase{"Exact", "", 5000, false, true}),
    [](const ::testing::TestParamInfo<LengthCase>& info) { return std::string(info.param.name); });

TEST_F(WebRequestTest, ABodyLargerThanTheLimitWithoutALengthEndsTheTransfer) {
  SetWebBodyLimit(64 * 1024);
  Route route;
  route.body = Pattern(200 * 1024);
  route.chunked = true;
  server_.SetRoute("/big", route);
  RequestRef request(Get("/big"));
  request->WaitUntilDone();
  EXPECT_NE(request->GetErrorText().View().find("larger than"), std::string_view::npos)
      << request->GetErrorText().CStr();
  EXPECT_LE(request->GetSize(), 64 * 1024);
}

struct RefusedCase {
  const char* name;
  const char* url;
  const char* post;
  int32_t postLength;
  WebHeaderMap headers;
  const char* message;
};

class RefusedRequests : public WebRequestTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRequests, AreDoneAtOnceWithoutATransfer) {
  const RefusedCase& c = GetParam();
  server_.SetRoute("/x", Route{200, "OK", {}, "x"});
  std::string url = c.url;
  const std::string base = server_.Url("");
  if (url.rfind("LOCAL", 0) == 0) url = base + url.substr(5);
  RequestRef request(WebRequest::Create(url.c_str(), c.post, c.postLength, c.headers, false, 0, 0));
  EXPECT_TRUE(request->IsDone());
  EXPECT_EQ(request->GetResultCode(), -1);
  EXPECT_STREQ(request->GetErrorText().CStr(), c.message);
  EXPECT_EQ(request->GetProgress(), 1.0f);
  EXPECT_EQ(request->GetSize(), 0);
  EXPECT_EQ(server_.RequestCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedRequests,
    ::testing::Values(
        RefusedCase{"PostLengthWithoutBytes", "LOCAL/x", nullptr, 5, {}, kWebPostWithoutDataText},
        RefusedCase{"HeadersWithoutPostLength", "LOCAL/x", nullptr, -1, {{"X-A", "1"}}, kWebHeadersWithoutPostText},
        RefusedCase{"BytesWithPostLengthZero", "LOCAL/x", "abc", 0, {}, kWebEmptyPostText},
        RefusedCase{"FileScheme", "file:///etc/passwd", nullptr, -1, {}, kWebBadUrlText},
        RefusedCase{"FtpScheme", "ftp://127.0.0.1/x", nullptr, -1, {}, kWebBadUrlText},
        RefusedCase{"NoScheme", "127.0.0.1/x", nullptr, -1, {}, kWebBadUrlText},
        RefusedCase{"LineBreakInUrl", "LOCAL/x\r\nX-Evil: 1", nullptr, -1, {}, kWebBadUrlText},
        RefusedCase{"LineBreakInHeaderValue", "LOCAL/x", nullptr, 0, {{"X-A", "1\r\nX-Evil: 2"}}, kWebBadHeaderText},
        RefusedCase{"ColonInHeaderName", "LOCAL/x", nullptr, 0, {{"X-A: b", "1"}}, kWebBadHeaderText},
        RefusedCase{"EmptyHeaderName", "LOCAL/x", nullptr, 0, {{"", "1"}}, kWebBadHeaderText}),
    [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

TEST(WebRequestTexts, ProxyCredentialsNeverReachTheLogText) {
  EXPECT_EQ(ProxyTextForLog("http://alice:secret@proxy.example:3128"), "http://***@proxy.example:3128");
  EXPECT_EQ(ProxyTextForLog("alice:secret@proxy:8080"), "***@proxy:8080");
  EXPECT_EQ(ProxyTextForLog("proxy:8080"), "proxy:8080");
}

TEST(WebRequestTexts, StatusAndLengthLinesAreReadStrictly) {
  int32_t status = 0;
  std::string reason;
  EXPECT_TRUE(ParseStatusLine("HTTP/1.1 404 Not Found\r\n", status, reason));
  EXPECT_EQ(status, 404);
  EXPECT_EQ(reason, "404 Not Found");
  EXPECT_TRUE(ParseStatusLine("HTTP/2 200\r\n", status, reason));
  EXPECT_EQ(status, 200);
  EXPECT_FALSE(ParseStatusLine("Server: HTTP/1.1 500 x\r\n", status, reason));
  EXPECT_FALSE(ParseStatusLine("HTTP/1.1 4x4 Odd\r\n", status, reason));
  uint64_t length = 0;
  EXPECT_TRUE(ParseContentLengthLine("content-length: 1234\r\n", length));
  EXPECT_EQ(length, 1234u);
  EXPECT_FALSE(ParseContentLengthLine("Content-Length: -1\r\n", length));
  EXPECT_FALSE(ParseContentLengthLine("Content-Length: 99999999999999999999\r\n", length));
  EXPECT_FALSE(ParseContentLengthLine("Content-Lengthy: 5\r\n", length));
}

}  // namespace
}  // namespace orrery::web_request_tests

namespace orrery::web_request_tests {
namespace {

struct SystemProxyCase {
  const char* name;
  const char* text;
  const char* proxy;
};

class SystemProxyTexts : public ::testing::TestWithParam<SystemProxyCase> {};

TEST_P(SystemProxyTexts, GiveTheirHttpEntryOnly) {
  EXPECT_EQ(ProxyFromSystemText(GetParam().text), GetParam().proxy);
}

INSTANTIATE_TEST_SUITE_P(
    WebRequestTexts, SystemProxyTexts,
    ::testing::Values(SystemProxyCase{"HttpAlone", "http=proxy.example:3128", "proxy.example:3128"},
                      SystemProxyCase{"HttpAfterHttps", "https=secure:443;http=plain:8080", "plain:8080"},
                      SystemProxyCase{"HttpBeforeOthers", "http=plain:8080;ftp=files:21;", "plain:8080"},
                      SystemProxyCase{"SpacesAroundEntries", " https=a:1 ; http=b:2 ", "b:2"},
                      SystemProxyCase{"WithCredentials", "http=alice:secret@proxy:3128", "alice:secret@proxy:3128"},
                      SystemProxyCase{"OtherSchemesOnly", "https=secure:443;ftp=files:21", ""},
                      SystemProxyCase{"NoSchemes", "proxy.example:3128", ""},
                      SystemProxyCase{"KeyInsideAnotherName", "xhttp=evil:1", ""},
                      SystemProxyCase{"EmptyEntry", "http=;https=a:1", ""},
                      SystemProxyCase{"SpaceInside", "http=a b:1", ""},
                      SystemProxyCase{"LineBreakInside", "http=a\nInjected: yes", ""},
                      SystemProxyCase{"Empty", "", ""}),
    [](const ::testing::TestParamInfo<SystemProxyCase>& info) { return std::string(info.param.name); });

std::string& SystemProxyText() {
  static std::string text;
  return text;
}
int& SystemProxyAsked() {
  static int count = 0;
  return count;
}

class SystemProxy : public WebRequestTest {
 protected:
  void SetUp() override {
    WebRequestTest::SetUp();
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    SystemProxyAsked() = 0;
    SetWebSystemProxySource([] {
      ++SystemProxyAsked();
      return SystemProxyText();
    });
    // The loopback server stands in for the proxy: it answers the absolute
    // address a proxy is asked for.
    server_.SetRoute("http://lamp.invalid/oil", Route(200, "OK", {}, "Lamp oil"));
  }
  void TearDown() override {
    SetWebSystemProxySource(nullptr);
    ::unsetenv(kWebProxyVariable);
    WebRequestTest::TearDown();
  }
  std::string Through() { return "127.0.0.1:" + std::to_string(server_.Port()); }
};

TEST_F(SystemProxy, CarriesRequestsThroughItsHttpEntry) {
  SystemProxyText() = "https=127.0.0.1:1;http=" + Through();
  RequestRef request(WebRequest::Create("http://lamp.invalid/oil", nullptr, -1, {}, false, 0, 0));
  EXPECT_EQ(BodyOf(request.request), "Lamp oil") << request->GetErrorText().CStr();
  EXPECT_EQ(SystemProxyAsked(), 1);
  const std::vector<web_test::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "http://lamp.invalid/oil");
}

TEST_F(SystemProxy, IsNotAskedWhenTheProxyVariableNamesOne) {
  SystemProxyText() = "http=127.0.0.1:1";
  ::setenv(kWebProxyVariable, ("http://" + Through()).c_str(), 1);
  RequestRef request(WebRequest::Create("http://lamp.invalid/oil", nullptr, -1, {}, false, 0, 0));
  EXPECT_EQ(BodyOf(request.request), "Lamp oil") << request->GetErrorText().CStr();
  EXPECT_EQ(SystemProxyAsked(), 0);
}

TEST_F(SystemProxy, WithoutAnHttpEntrySetsNoProxy) {
  SystemProxyText() = "https=" + Through();
  RequestRef request(Get("/missing-route"));
  request->WaitUntilDone();
  EXPECT_EQ(SystemProxyAsked(), 1);
  // Straight to the server, not as a proxy request.
  const std::vector<web_test::RecordedRequest> requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/missing-route");
}

}  // namespace
}  // namespace orrery::web_request_tests
