/*
 * Checks UdpLink against a UdpPeer on loopback. The fixture binds the link to a port that was just
 * free, and the peer sends datagrams tagged by their first byte. drain collects answers until the
 * first empty one, so a drain can end early at a lost datagram. The tests cover order across
 * several receive batches, the end of a drain after a partial batch, the loss of an oversized
 * datagram and what close forgets.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <vector>

#include "driver/testing/udp_peer.h"
#include "driver/udp_link.h"

namespace korvane {
namespace {

// Every answered datagram, up to the first call that answers nothing.
std::vector<std::vector<uint8_t>> drain(UdpLink& link) {
  std::vector<std::vector<uint8_t>> out;
  while (const auto d = link.receive()) out.emplace_back(d->begin(), d->end());
  return out;
}

class Link : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another process may take the port in between, so open is asserted.
    port = testing::free_udp_port();
    ASSERT_TRUE(link.open(port));
  }
  void send(uint8_t first, size_t size = 1) {
    std::vector<uint8_t> bytes(size, 0);
    // A size of 0 sends an empty datagram with no tag.
    if (size > 0) bytes[0] = first;
    peer.send_to(port, bytes);
  }

  UdpLink link;
  testing::UdpPeer peer;
  uint16_t port = 0;
};

TEST_F(Link, DrainTakesEveryWaitingDatagramInOrderAcrossBatches) {
  // 19 datagrams are read in batches of 8, 8 and 3. The short last batch marks the socket empty,
  // so the drain ends without another receive call.
  constexpr int n = 2 * UdpLink::k_batch + 3;
  for (int i = 0; i < n; ++i) send(static_cast<uint8_t>(i));
  const auto got = drain(link);
  ASSERT_EQ(got.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) EXPECT_EQ(got[i][0], i);
  EXPECT_TRUE(link.peer_known());
  // peer_port is in network byte order.
  EXPECT_EQ(link.peer_port(), htons(peer.port()));
}

TEST_F(Link, ADatagramAfterAnEmptiedBatchIsTakenByTheNextDrain) {
  send(1);
  EXPECT_EQ(drain(link).size(), 1u);
  // The first drain's batch of one ended it without asking again, so this drain asks the socket,
  // finds nothing and returns empty.
  EXPECT_TRUE(drain(link).empty());
  send(2);
  send(3, 0);  // empty datagrams are datagrams
  const auto got = drain(link);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0][0], 2);
  EXPECT_TRUE(got[1].empty());
}

// One batch reads all three. The second answer is lost and ends the drain, and the next drain
// answers the third, which fits exactly at k_capacity. It then asks the socket again, because that
// batch did not mark the socket empty.
TEST_F(Link, AnOversizedDatagramIsLostAndTheOnesBehindItWaitForTheNextDrain) {
  send(1);
  send(2, UdpLink::k_capacity + 1);
  send(3, UdpLink::k_capacity);
  auto got = drain(link);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0][0], 1);
  send(4);  // arrived meanwhile: read by the same drain
  got = drain(link);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].size(), UdpLink::k_capacity);
  EXPECT_EQ(got[0][0], 3);
  EXPECT_EQ(got[1][0], 4);
}

TEST_F(Link, CloseForgetsDatagramsReadButNotAnswered) {
  send(1, UdpLink::k_capacity + 1);
  send(2);
  // Both datagrams are read in one batch, and the oversized first one ends the drain with the
  // second still unanswered.
  EXPECT_TRUE(drain(link).empty());
  link.close();
  EXPECT_FALSE(link.receive());
  ASSERT_TRUE(link.open(port));
  EXPECT_TRUE(drain(link).empty());
  // The lost datagram never set the peer, and close clears it anyway.
  EXPECT_FALSE(link.peer_known());
}

}  // namespace
}  // namespace korvane
