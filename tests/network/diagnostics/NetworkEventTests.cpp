// Network events reach the components of active entities only: a level of
// an active and an inactive entity, each with a recording component, on the
// object model started the way the runtime starts it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "network/diagnostics/NetDiagnostics.h"
#include "network/peer/SessionTestSupport.h"

namespace orrery::network_event_tests {
namespace {

TEST(NetworkEvents, ReachTheComponentsOfActiveEntitiesOnly) {
  StartNetworkObjectModel();
  PlacedRecorder active = PlaceRecorder("active", true);
  PlacedRecorder inactive = PlaceRecorder("inactive", false);
  net::PostNetworkEvent(kTestNetworkEvent, 42);
  net::PostNetworkEvent(kTestNetworkEvent, -5);
  net::PostNetworkEventNoArgument(kTestNetworkEventBare);
  EXPECT_EQ(active.recorder->seen,
            (std::vector<std::string>{"TestNetworkEvent:42", "TestNetworkEvent:-5", "TestNetworkEventBare:none"}));
  EXPECT_EQ(active.recorder->kinds, (std::vector<int32_t>{net::kNetworkEventArgumentKind,
                                                          net::kNetworkEventArgumentKind, kMessageArgumentNone}));
  EXPECT_TRUE(inactive.recorder->seen.empty());
  active.Destroy();
  inactive.Destroy();
}

}  // namespace
}  // namespace orrery::network_event_tests
