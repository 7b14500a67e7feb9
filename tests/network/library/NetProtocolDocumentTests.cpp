/*
 * Ties the mapping from reliability numbers to ENet flags to both the function that computes it
 * and the protocol document, which is read as text from a path set at build time. A change to the
 * mapping or to a row's wording has to be made in the code, the document and the table here
 * together.
 */
#include <enet/enet.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "network/library/NetPeer.h"

namespace orrery::net::net_protocol_document_tests {
namespace {

struct DeliveryRow {
  int32_t reliability;
  uint32_t enetFlags;
  const char* documentRow;
};

// The delivery table as ENet's own flags, and the row of the protocol
// document that states it.
constexpr DeliveryRow kDelivery[] = {
    {3, ENET_PACKET_FLAG_RELIABLE, "| 3 | reliable (ENet's reliable packets are ordered) |"},
    {2, ENET_PACKET_FLAG_RELIABLE, "| 2 | reliable, the same (ordered: a stronger promise than asked) |"},
    {1, 0, "| 1 | unreliable sequenced (a later packet is never followed by an earlier one) |"},
    {0, ENET_PACKET_FLAG_UNSEQUENCED, "| 0 | unsequenced |"},
};

TEST(NetProtocolDocument, DeliveryTableMatchesTheLayerAndTheDocument) {
  std::ifstream file(ORRERY_PROTOCOL_DOCUMENT);
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  for (const DeliveryRow& row : kDelivery) {
    // Starts at a value that no row expects, so a call that answers true without writing the flags
    // fails, even for reliability 1, whose flags are 0.
    uint32_t flags = 0xFFFFFFFFu;
    ASSERT_TRUE(EnetFlagsForReliability(row.reliability, flags));
    EXPECT_EQ(flags, row.enetFlags) << row.reliability;
    EXPECT_NE(text.str().find(row.documentRow), std::string::npos) << row.documentRow;
  }
  uint32_t flags = 0;
  EXPECT_FALSE(EnetFlagsForReliability(4, flags));
  EXPECT_FALSE(EnetFlagsForReliability(-1, flags));
}

}  // namespace
}  // namespace orrery::net::net_protocol_document_tests
