// A TLS server of the tests' own on 127.0.0.1 and a port the system picks:
// a self-signed certificate for 127.0.0.1 is made at test time (OpenSSL) and
// Python's standard-library server serves one fixed body over TLS with it.
// A client refuses it until the certificate is installed as trusted.
#pragma once

#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "objectstore/web/WebNames.h"
#include "objectstore/web/WebRequest.h"

namespace orrery::web_test {

namespace fs = std::filesystem;

// The body every path of the server answers with.
inline constexpr const char* kHttpsServerBody = "a garden behind glass";

// Run with python3 -c, so sys.argv[1] is the certificate path and sys.argv[2] the key path. The
// socket is bound and listening before the port is printed, so a client that connects at once
// waits in the backlog. The flush matters: standard output is a pipe here, and a buffered line
// would leave SetUp blocked in its read.
inline const char* const kHttpsServerScript = R"PY(
import http.server, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"a garden behind glass"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(sys.argv[1], sys.argv[2])
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

// A self-signed certificate for IP 127.0.0.1 and its key, as PEM files.
inline bool MakeCertificate(const std::string& certPath, const std::string& keyPath) {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  if (key == nullptr) return false;
  X509* cert = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 47);
  // Valid from one hour before now until 86400 seconds, one day, after now.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // Issuer and subject are the same name, which together with signing by its own key makes the
  // certificate self-signed.
  X509_set_issuer_name(cert, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  bool ok = true;
  // Clients connect by address, so the address has to appear as an IP alternative name; CA:TRUE
  // lets the certificate serve as its own trusted root.
  for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                   std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    // X509_add_ext stores a copy, so the extension is freed on each pass; freeing null is
    // harmless.
    ok = ok && extension != nullptr && X509_add_ext(cert, extension, -1) == 1;
    X509_EXTENSION_free(extension);
  }
  // Signing comes after every field and extension is set, because the signature covers them all.
  // It returns the signature's length, hence the test for more than zero.
  ok = ok && X509_sign(cert, key, EVP_sha256()) > 0;
  std::FILE* certFile = std::fopen(certPath.c_str(), "wb");
  std::FILE* keyFile = std::fopen(keyPath.c_str(), "wb");
  // The key is written without a cipher, so the server can load it without asking for a
  // passphrase.
  ok = ok && certFile != nullptr && keyFile != nullptr && PEM_write_X509(certFile, cert) == 1 &&
       PEM_write_PrivateKey(keyFile, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (certFile != nullptr) std::fclose(certFile);
  if (keyFile != nullptr) std::fclose(keyFile);
  X509_free(cert);
  EVP_PKEY_free(key);
  return ok;
}

// Each test gets its own certificate, key and server process; the server is ready once SetUp has
// read its port.
class HttpsRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy",
                             kWebProxyVariable})
      ::unsetenv(name);
    // The process id keeps test processes running at the same time out of each other's folders.
    folder_ = fs::temp_directory_path() / ("orrery-https-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    certPath_ = (folder_ / "server.pem").string();
    const std::string keyPath = (folder_ / "server.key").string();
    ASSERT_TRUE(MakeCertificate(certPath_, keyPath));
    int output[2];
    ASSERT_EQ(::pipe(output), 0);
    // The child's standard output becomes the pipe. If python3 can't be started, the child leaves
    // through _exit, without running the test program's exit handlers.
    server_ = ::fork();
    ASSERT_GE(server_, 0);
    if (server_ == 0) {
      ::dup2(output[1], 1);
      ::close(output[0]);
      ::execlp("python3", "python3", "-c", kHttpsServerScript, certPath_.c_str(), keyPath.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(output[1]);
    // The server prints its port once it listens.
    std::string line;
    char ch = 0;
    while (::read(output[0], &ch, 1) == 1 && ch != '\n') line.push_back(ch);
    ::close(output[0]);
    // The parent closed its own write end, so a child that dies early ends the read with an empty
    // line instead of a hang.
    ASSERT_FALSE(line.empty()) << "the HTTPS server did not start";
    port_ = std::stoi(line);
  }
  void TearDown() override {
    SetWebExtraCaFile("");
    // TearDown also runs after a failed SetUp, when server_ may still be -1; kill with -1 would
    // signal every process the user may signal.
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      int status = 0;
      ::waitpid(server_, &status, 0);
    }
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  std::string Url(const char* path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

  fs::path folder_;
  std::string certPath_;
  pid_t server_ = -1;
  int port_ = 0;
};


}  // namespace orrery::web_test
