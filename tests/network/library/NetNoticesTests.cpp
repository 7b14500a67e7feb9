/*
 * Checks which message ids IsLayerNoticeId claims for the network layer, over every byte value,
 * and the text of one notice.
 */
#include "network/library/NetNotices.h"

#include <gtest/gtest.h>

namespace orrery::net::net_notices_tests {
namespace {

TEST(NetNotices, TheLayersIdsAreExactlyTheReservedOnes) {
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int id = 0; id < 256; ++id) {
    const bool reserved = id == 1 || (id >= 14 && id <= 23) || id == 26 || id == 28 || id == 69 || id == 71 ||
                          id == 73 || id == 74;
    EXPECT_EQ(IsLayerNoticeId(static_cast<uint8_t>(id)), reserved) << id;
  }
  // The program's own message ids are never taken for notices.
  for (int id : {11, 27, 127, 128, 129, 135, 200}) EXPECT_FALSE(IsLayerNoticeId(static_cast<uint8_t>(id)));
  EXPECT_STREQ(NoticeText(kNoticeInvalidPassword), "wrong password");
}

}  // namespace
}  // namespace orrery::net::net_notices_tests
