// The session's server host texts come from the per-user settings store,
// unset by default, read in a temporary settings folder of the test.
#include <gtest/gtest.h>

#include "app/platform/ApplicationIdentitySource.h"
#include "app/settings/RegistrySettings.h"
#include "app/wiring/NetworkServices.h"
#include "network/peer/NetworkPeerManager.h"
#include "../platform/ScopedUserFolders.h"

namespace orrery::network_services_tests {
namespace {

// Gives the settings a fixed company and product, so the test does not depend on the identity of
// the program running it.
bool TestIdentity(LabeledString& company, LabeledString& product) {
  company = "Test Company";
  product = "Network Hosts";
  return true;
}

TEST(NetworkServices, HostTextsAreReadFromThePerUserSettings) {
  // Stays in scope for the whole test, because both the writes and the reads below go through the
  // user's folders.
  testing::ScopedUserFolders folders;
  SetApplicationIdentityProvider(&TestIdentity);
  InstallNetworkServices();
  for (NetworkHostKind kind : {NetworkHostKind::kDirectory, NetworkHostKind::kFacilitator, NetworkHostKind::kTester,
                               NetworkHostKind::kProxy}) {
    EXPECT_EQ(GetNetworkHostText(kind), "");
  }
  // Four different texts, so that a hook mixing up two kinds fails.
  ASSERT_TRUE(RegistrySetString(kDirectoryHostSettingName, "directory.example"));
  ASSERT_TRUE(RegistrySetString(kFacilitatorHostSettingName, "facilitator.example"));
  ASSERT_TRUE(RegistrySetString(kTesterHostSettingName, "tester.example"));
  ASSERT_TRUE(RegistrySetString(kProxyHostSettingName, "proxy.example"));
  // Nothing is installed again after the writes. The empty texts read earlier must therefore not
  // be remembered: the hook has to look in the settings at the time of the call.
  EXPECT_EQ(GetNetworkHostText(NetworkHostKind::kDirectory), "directory.example");
  EXPECT_EQ(GetNetworkHostText(NetworkHostKind::kFacilitator), "facilitator.example");
  EXPECT_EQ(GetNetworkHostText(NetworkHostKind::kTester), "tester.example");
  EXPECT_EQ(GetNetworkHostText(NetworkHostKind::kProxy), "proxy.example");
  SetNetworkHostTextHook(nullptr);
  SetApplicationIdentityProvider(nullptr);
}

}  // namespace
}  // namespace orrery::network_services_tests
