/*
 * Drives a real provider against a test host and a loopback UDP peer, with a clock the fixture
 * moves by hand. Each test sends POSES datagrams built by write_poses, runs frames, then inspects
 * host logs, added devices, settings writes and pose updates, or the provider's stream state,
 * feedback count and link. The tests of Init and the port setting build their own host and
 * provider.
 */
#include "driver/device_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <string>

#include "driver/testing/poses_writer.h"
#include "driver/testing/test_host.h"
#include "driver/testing/udp_peer.h"

namespace korvane {
namespace {

using testing::PosesMessage;
using testing::PosesRecord;
using testing::write_poses;

constexpr int64_t k_second = 1'000'000'000;

// A provider in this process with a clock that the test moves, a test host and a real loopback link.
class Provider : public ::testing::Test {
 protected:
  void SetUp() override {
    // The port goes through the host's settings, so Init finds it the way read_link_port does.
    host.set_int32("driver_korvane", "port", port);
    ASSERT_EQ(provider.Init(host.context()), vr::VRInitError_None);
  }
  // One host frame, `seconds` after the previous one.
  void frame(double seconds = 0.011) {
    // Moving now before RunFrame gives that frame an elapsed time of `seconds`, which the provider
    // then clamps.
    now += static_cast<int64_t>(seconds * 1e9);
    provider.RunFrame();
  }
  void send(const PosesMessage& message) { server.send_to(port, write_poses(message)); }
  double local_time() const { return static_cast<double>(now - start) / 1e9; }

  // local_time mirrors the provider's, which counts from the clock reading taken at construction,
  // equal to start.
  const int64_t start = 50 * k_second;
  int64_t now = start;
  testing::TestHost host;
  testing::UdpPeer server;
  uint16_t port = testing::free_udp_port();
  // The lambda reads now through this, so each frame() move is seen by the next RunFrame.
  DeviceProvider provider{[this] { return now; }};
};

TEST_F(Provider, InitListensOnTheConfiguredPort) {
  EXPECT_TRUE(host.has_log("[Korvane] Listening for the Korvane server on 127.0.0.1:" + std::to_string(port)));
  EXPECT_TRUE(provider.link().is_open());
  // The version list has the provider interface at index 5 and ends with a null at index 12.
  EXPECT_STREQ(provider.GetInterfaceVersions()[5], "IServerTrackedDeviceProvider_004");
  EXPECT_EQ(provider.GetInterfaceVersions()[12], nullptr);
  EXPECT_FALSE(provider.ShouldBlockStandbyMode());
}

// With any one of these interfaces removed, Init fails with InterfaceNotFound before writing a log
// line or opening the link.
TEST(ProviderInit, MissingInterfacesFailWithoutALogLine) {
  const char* required[] = {"IVRServerDriverHost_006", "IVRSettings_003", "IVRDriverLog_001", "IVRDriverManager_001",
                            "IVRResources_001"};
  for (const char* name : required) {
    SCOPED_TRACE(name);
    testing::TestHost host;
    host.remove_interface(name);
    DeviceProvider provider{[] { return int64_t{1}; }};
    EXPECT_EQ(provider.Init(host.context()), vr::VRInitError_Init_InterfaceNotFound);
    EXPECT_TRUE(host.logs.empty());
    EXPECT_FALSE(provider.link().is_open());
  }
  DeviceProvider provider{[] { return int64_t{1}; }};
  EXPECT_EQ(provider.Init(nullptr), vr::VRInitError_Init_InterfaceNotFound);

  // The properties interface is not needed to start.
  testing::TestHost host;
  host.remove_interface("IVRProperties_001");
  host.set_int32("driver_korvane", "port", testing::free_udp_port());
  EXPECT_EQ(provider.Init(host.context()), vr::VRInitError_None);
}

TEST(ProviderInit, BusyPortFailsWithItsLogLine) {
  // The holder's socket keeps the port busy, so opening fails and the single log line names that
  // port.
  testing::UdpPeer holder;
  testing::TestHost host;
  host.set_int32("driver_korvane", "port", holder.port());
  DeviceProvider provider{[] { return int64_t{1}; }};
  EXPECT_EQ(provider.Init(host.context()), vr::VRInitError_Driver_Failed);
  EXPECT_EQ(host.logs, std::vector<std::string>{"[Korvane] Could not open UDP port " + std::to_string(holder.port()) +
                                                " (is it in use?)"});
}

TEST(ProviderInit, PortSetting) {
  struct Case {
    std::optional<int32_t> value;
    uint16_t port;
  };
  // No setting, 0, negatives and anything above 65535 fall back to 21110; the bounds 1 and 65535
  // are kept.
  const Case cases[] = {{std::nullopt, 21110}, {0, 21110}, {-5, 21110},    {70000, 21110},
                        {65536, 21110},        {1, 1},     {65535, 65535}, {9000, 9000}};
  for (const Case& c : cases) {
    testing::TestHost host;
    if (c.value) host.set_int32("driver_korvane", "port", *c.value);
    EXPECT_EQ(read_link_port(host.settings()), c.port) << (c.value ? *c.value : -1);
  }
}

TEST_F(Provider, FrameTimeDrivesTheLagAndDatagramsShareTheFrameTime) {
  frame(0);  // first frame: dt = 0
  EXPECT_EQ(provider.stream_clock().lag, 0.0);
  PosesMessage first{.smoothing_ms = 10, .timestamp = 1'000, .flags = 1};
  PosesMessage second{.smoothing_ms = 30, .timestamp = 6'000, .flags = 2};
  send(first);
  send(second);
  frame(0.5);  // a stall: dt is clamped to 0.1
  // Both datagrams at the same local time: the first maps, the second is 5 ms "early".
  EXPECT_TRUE(provider.stream_clock().mapped);
  // Both datagrams arrive at one local time with timestamps 5,000 apart, so server time sits 0.005
  // s ahead of local time.
  EXPECT_NEAR(provider.stream_clock().server_time, local_time() + 0.005, 1e-12);
  // The lag starts at −0.005, and the clamped 0.1 s step of this frame adds 0.001 × 0.1.
  EXPECT_NEAR(provider.stream_clock().lag, -0.005 + 0.001 * 0.1, 1e-12);
  // The options of the later datagram stay.
  EXPECT_FALSE(provider.stream_options().fluid);
  // The test expects flags 2 of the second datagram to clear fluid and set adaptive, and its 30 ms
  // to become 0.030 s.
  EXPECT_TRUE(provider.stream_options().adaptive);
  EXPECT_NEAR(provider.stream_options().smoothing, 0.030, 1e-12);

  const double lag = provider.stream_clock().lag;
  frame(0.02);
  // A 0.02 s frame grows the lag by 0.001 × 0.02.
  EXPECT_NEAR(provider.stream_clock().lag, lag + 0.001 * 0.02, 1e-12);
  now -= k_second;  // a clock that went back gives dt = 0
  // now fell by a second, so the elapsed time is negative, dt clamps to 0 and the lag stays.
  provider.RunFrame();
  EXPECT_NEAR(provider.stream_clock().lag, lag + 0.001 * 0.02, 1e-12);
}

TEST_F(Provider, RefusedDatagramsAreLoggedFiveTimes) {
  std::vector<uint8_t> bad = write_poses({});
  // Byte 4 carries the version; 5 differs from the driver's 4, so the 16-byte datagram is refused.
  bad[4] = 5;
  for (int i = 0; i < 3; ++i) server.send_to(port, bad);
  server.send_to(port, {'K', 'R', 'V'});
  server.send_to(port, {});
  server.send_to(port, bad);
  frame();
  // Six refused datagrams give five lines after the listening line; the sixth is counted but not
  // logged.
  EXPECT_EQ(host.logs.size(), 6u);  // the listening line and five
  EXPECT_EQ(
      host.logs[1],
      "[Korvane] Ignored a datagram that is not a POSES message (16 bytes, version 5; this driver speaks version 4)");
  EXPECT_EQ(
      host.logs[4],
      "[Korvane] Ignored a datagram that is not a POSES message (3 bytes, version 0; this driver speaks version 4)");
  EXPECT_EQ(
      host.logs[5],
      "[Korvane] Ignored a datagram that is not a POSES message (0 bytes, version 0; this driver speaks version 4)");
  // Refused datagrams change no stream state, yet their sender is the peer.
  EXPECT_TRUE(provider.stream_options().fluid);
  // fluid stays at its default true and the clock stays unmapped, while the link has still learnt
  // the sender.
  EXPECT_FALSE(provider.stream_clock().mapped);
  EXPECT_TRUE(provider.link().peer_known());
}

TEST_F(Provider, FirstMessageWithRecordsIsLoggedOnce) {
  send({});
  frame();
  // An empty message does not use up the once-only line.
  EXPECT_EQ(host.count_logs("Receiving poses"), 0u);
  PosesMessage m;
  // The count of 3 includes rows 0 and 25, which get no tracker; the second message does not log
  // again.
  m.records = {PosesRecord{.row = 0}, PosesRecord{.row = 2}, PosesRecord{.row = 25}};
  send(m);
  send(m);
  frame();
  EXPECT_EQ(host.count_logs("Receiving poses"), 1u);
  EXPECT_TRUE(host.has_log("[Korvane] Receiving poses from the server: 3 body points in the first message"));
}

TEST_F(Provider, HeadRecordSetsTheOffsetAndNonFiniteOnesAreLoggedFiveTimes) {
  PosesMessage m;
  m.records = {PosesRecord{.row = 0, .extra = {0, -0.1f, -0.2f}}};
  send(m);
  frame();
  ASSERT_TRUE(provider.head_anchor().offset_known());
  m.records[0].extra[0] = std::numeric_limits<float>::quiet_NaN();
  // Seven NaN head records give five refusal lines, and the offset keeps its last finite y.
  for (int i = 0; i < 7; ++i) send(m);
  frame();
  EXPECT_EQ(host.count_logs("Ignored a head record"), 5u);
  EXPECT_EQ(provider.head_anchor().offset().y, static_cast<double>(-0.1f));
}

TEST_F(Provider, FeedbackStartsWithTheFirstDatagramAndGoesEveryFrame) {
  host.raw_poses[0] = testing::tracking_pose({0, 1.5f, 0});
  host.push_event(100);
  host.push_event(101);
  frame();
  // Events are drained every frame with or without a server, and nothing is answered before a
  // datagram arrives.
  EXPECT_EQ(host.events_left(), 0u) << "events are drained without a server";
  EXPECT_FALSE(server.receive());
  EXPECT_EQ(provider.feedback_sends(), 0u);

  send({});
  frame();
  auto datagrams = server.receive_all();
  ASSERT_EQ(datagrams.size(), 1u);
  // The first valid datagram gets one 40-byte answer in the same frame.
  EXPECT_EQ(datagrams[0].size(), 40u);
  EXPECT_EQ(datagrams[0][8], 1);
  frame();
  frame();
  // Later frames answer once each without new datagrams, since the peer is known.
  EXPECT_EQ(server.receive_all().size(), 2u);
}

TEST_F(Provider, ControllerHandsAreReadEveryNinetySends) {
  send({});
  frame();
  // The first send reads controller properties; the next 89 frames must not read them again.
  const int reads_after_first = host.property_reads;
  EXPECT_GT(reads_after_first, 0);
  // A controller that appears after the refresh is sent from the next refresh on.
  host.add_controller(3, vr::TrackedControllerRole_LeftHand, {0, 1, 0});
  for (int i = 1; i < 90; ++i) frame();
  EXPECT_EQ(host.property_reads, reads_after_first);
  server.receive_all();
  // This is the 91st send (n = 90), which refreshes the hands, so the answer grows to 72 bytes
  // with the new controller.
  frame();  // send 91
  EXPECT_GT(host.property_reads, reads_after_first);
  auto last = server.receive();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->size(), 72u);
  EXPECT_EQ((*last)[41], 1);
}

TEST_F(Provider, OversizedDatagramIsLostAndEndsTheDrain) {
  std::vector<uint8_t> big(2049, 0);
  // The 2049-byte datagram is lost and ends this frame's drain, so the datagram behind it waits
  // for the next frame and no peer is learnt yet.
  server.send_to(port, big);
  send({.smoothing_ms = 40});
  frame();
  EXPECT_EQ(provider.stream_options().smoothing, 0.0);
  EXPECT_FALSE(provider.link().peer_known());
  EXPECT_FALSE(server.receive());
  frame();
  EXPECT_NEAR(provider.stream_options().smoothing, 0.040, 1e-12);
  EXPECT_TRUE(server.receive());

  // 2048 bytes still fit.
  PosesMessage fits;
  // 44-byte records after a 16-byte header give 2040 bytes; padding to 2048 tests the largest size
  // that still fits.
  fits.records.resize(46);  // 16 + 46 * 44 = 2040 bytes
  std::vector<uint8_t> bytes = write_poses(fits);
  bytes.resize(2048);
  server.send_to(port, bytes);
  frame();
  // The padded datagram is parsed without a refusal line.
  EXPECT_EQ(host.count_logs("Ignored a datagram"), 0u);
}

TEST_F(Provider, PeerFollowsTheLatestSenderAndIsForgottenByCleanup) {
  send({});
  frame();
  server.receive_all();
  testing::UdpPeer other;
  // A datagram from another socket moves the peer, so the next answer goes there and not to
  // server.
  other.send_to(port, {});
  frame();
  EXPECT_FALSE(server.receive());
  EXPECT_TRUE(other.receive());

  // Cleanup closes the link; Init reopens the same port with no peer until a datagram arrives.
  provider.Cleanup();
  EXPECT_FALSE(provider.link().is_open());
  ASSERT_EQ(provider.Init(host.context()), vr::VRInitError_None);
  frame();
  EXPECT_FALSE(other.receive()) << "no peer until the next datagram";
  send({});
  frame();
  EXPECT_TRUE(server.receive());
}

TEST_F(Provider, PointsCreateAndAnnounceTheirTrackers) {
  PosesMessage m;
  // Only rows 2 and 9 are published; rows 0, 20 and 25 get no device, and the second row-2 point
  // reuses its tracker.
  m.records = {PosesRecord{.row = 0},  PosesRecord{.row = 2},  PosesRecord{.row = 9},
               PosesRecord{.row = 20}, PosesRecord{.row = 25}, PosesRecord{.row = 2}};
  send(m);
  frame();
  ASSERT_EQ(host.added.size(), 2u);
  EXPECT_EQ(host.added[0].serial, "KORVNE-WAIST");
  EXPECT_EQ(host.added[0].device_class, vr::TrackedDeviceClass_GenericTracker);
  EXPECT_EQ(host.added[1].serial, "KORVNE-NECK");
  // Only the waist has a role, so only its settings entry is written.
  ASSERT_EQ(host.settings_written.size(), 1u);
  EXPECT_EQ(host.settings_written[0].section, "trackers");
  EXPECT_EQ(host.settings_written[0].key, "/devices/korvane/KORVNE-WAIST");
  EXPECT_EQ(host.settings_written[0].value, "TrackerRole_Waist");
  EXPECT_TRUE(host.has_log("[Korvane] Added tracker KORVNE-WAIST as TrackerRole_Waist"));
  EXPECT_TRUE(host.has_log("[Korvane] Added tracker KORVNE-NECK (no SteamVR role)"));
  EXPECT_EQ(provider.device(0), nullptr);
  EXPECT_EQ(provider.device(2)->filter().count(), 1) << "both points of row 2 in one datagram: one sample replaced";
  // Direct calls agree: unpublished rows give null, and row 2 returns the existing device without
  // a new announcement.
  EXPECT_EQ(provider.get_or_add_tracker(0), nullptr);
  EXPECT_EQ(provider.get_or_add_tracker(20), nullptr);
  EXPECT_EQ(provider.get_or_add_tracker(2), provider.device(2));
  EXPECT_EQ(host.added.size(), 2u);
}

TEST_F(Provider, RefusedTrackersAreAnnouncedAgainWithTheirNextPoint) {
  // The host refuses seven announcements; each frame's point retries, so the eighth succeeds.
  host.refuse_next_devices(7);
  PosesMessage m;
  m.records = {PosesRecord{.row = 3}};
  for (int i = 0; i < 8; ++i) {
    send(m);
    frame();
  }
  // Every attempt announces and writes the role, eight of each, while the refusal line stops at
  // five.
  EXPECT_EQ(host.added.size(), 8u);
  EXPECT_EQ(host.settings_written.size(), 8u);
  EXPECT_EQ(host.count_logs("SteamVR refused tracker KORVNE-LEFT-KNEE as TrackerRole_LeftKnee"), 5u);
  EXPECT_TRUE(host.has_log("[Korvane] Added tracker KORVNE-LEFT-KNEE as TrackerRole_LeftKnee"));
  ASSERT_NE(provider.device(3), nullptr);
  EXPECT_EQ(host.added.back().driver, provider.device(3));
}

TEST_F(Provider, EveryPointGetsTheDatagramsHeadPoint) {
  PosesMessage m;
  // The head record last: the anchored point before it is still held relative to it.
  m.records = {PosesRecord{.row = 1, .flags = 1 | 4, .position = {0, 1.3f, 0}},
               PosesRecord{.row = 0, .position = {0, 1.7f, 0}, .extra = {0, -0.1f, 0}}};
  send(m);
  frame();
  ASSERT_NE(provider.device(1), nullptr);
  EXPECT_TRUE(provider.device(1)->filter().anchored());
  // The held head point is 1.7 + (−0.1) = 1.6, so the point got the datagram's head point though
  // the head record came after it.
  EXPECT_NEAR(provider.device(1)->filter().sample(0).head.y, 1.6, 1e-6);
}

TEST_F(Provider, TrackersPublishEveryFrameAndGoInvalidAfterASecond) {
  PosesMessage m;
  m.records = {PosesRecord{.row = 5, .position = {0.2f, 0.1f, 0}}};
  send(m);
  frame();
  host.activate_all();
  for (int i = 0; i < 5; ++i) frame(0.011);
  ASSERT_EQ(host.pose_updates.size(), 5u);
  EXPECT_TRUE(host.pose_updates.back().pose.poseIsValid);
  EXPECT_NEAR(host.pose_updates.back().pose.vecPosition[0], 0.2, 1e-6);
  // Frames go on without data: one second after the point's arrival the tracker turns invalid once.
  while (now - start < k_second + 100'000'000) frame(0.011);
  // Frames ran until 1.1 s after start, past one second after the point's arrival; the tracker
  // must report invalid exactly once.
  const auto invalid = std::count_if(host.pose_updates.begin(), host.pose_updates.end(),
                                     [](const testing::PoseUpdate& u) { return !u.pose.poseIsValid; });
  EXPECT_EQ(invalid, 1);
  EXPECT_FALSE(host.pose_updates.back().pose.poseIsValid);
  EXPECT_TRUE(provider.device(5)->stale());
}

}  // namespace
}  // namespace korvane
