// The user's proxy setting file (the counterpart of the system's proxy
// setting): its first line in the settings root, nothing without it, and
// never more than the read limit of a file that a user or a program made
// far too long.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ScopedUserFolders.h"
#include "app/platform/RegistrySettingsStore.h"
#include "app/platform/SystemWebProxy.h"

namespace orrery::system_web_proxy_tests {
namespace {

using orrery::testing::ScopedUserFolders;

class SystemWebProxyFile : public ::testing::Test {
 protected:
  void Write(const std::string& text) {
    const std::string root = GetRegistrySettingsRoot().CStr();
    std::filesystem::create_directories(root);
    std::ofstream(root + "/" + kSystemWebProxyFileName, std::ios::binary) << text;
  }
  ScopedUserFolders folders_;
};

TEST_F(SystemWebProxyFile, IsEmptyWithoutTheFile) { EXPECT_EQ(ReadSystemWebProxy(), ""); }

TEST_F(SystemWebProxyFile, GivesItsFirstLine) {
  Write("http=proxy.example:3128;https=proxy.example:3129\r\nhttp=second.example:1\n");
  EXPECT_EQ(ReadSystemWebProxy(), "http=proxy.example:3128;https=proxy.example:3129");
}

TEST_F(SystemWebProxyFile, ReadsNoMoreThanItsLimit) {
  Write("http=" + std::string(kSystemWebProxyReadLimit * 4, 'a'));
  EXPECT_EQ(ReadSystemWebProxy().size(), kSystemWebProxyReadLimit);
}

}  // namespace
}  // namespace orrery::system_web_proxy_tests
