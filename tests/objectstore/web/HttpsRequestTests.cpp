// HTTPS: a self-signed certificate for 127.0.0.1 is made at test time
// (OpenSSL), Python's standard-library server serves over TLS with it on
// the loopback address and a port the system picks, and a request is
// refused while the certificate is not trusted, and succeeds once the test
// installs it as trusted.
#include <gtest/gtest.h>

#include <string>

#include "LoopbackHttpsServer.h"
#include "objectstore/web/WebRequest.h"

namespace orrery::https_request_tests {
namespace {

using web_test::HttpsRequestTest;

TEST_F(HttpsRequestTest, ASelfSignedCertificateIsRefusedUntilItIsTrusted) {
  {
    WebRequest* request = WebRequest::Create(Url("/garden").c_str(), nullptr, -1, {}, false, 0, 0);
    request->Retain();
    request->WaitUntilDone();
    EXPECT_EQ(request->GetResultCode(), 60);  // libcurl: the peer's certificate was not verified
    EXPECT_FALSE(request->GetErrorText().Empty());
    EXPECT_EQ(request->GetSize(), 0);
    request->Release();
  }
  SetWebExtraCaFile(certPath_);
  WebRequest* request = WebRequest::Create(Url("/garden").c_str(), nullptr, -1, {}, false, 0, 0);
  request->Retain();
  const uint8_t* data = request->GetData();
  EXPECT_TRUE(request->GetErrorText().Empty()) << request->GetErrorText().CStr();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(request->GetSize())),
            "a garden behind glass");
  request->Release();
}

}  // namespace
}  // namespace orrery::https_request_tests
