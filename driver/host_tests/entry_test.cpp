// The built library, loaded as the host loads it: its export, Init and a first exchange with a server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "driver/testing/driver_library.h"
#include "driver/testing/feedback_scenes.h"
#include "driver/testing/fixtures.h"
#include "driver/testing/isolated.h"
#include "driver/testing/poses_writer.h"
#include "driver/testing/test_host.h"
#include "driver/testing/udp_peer.h"

namespace korvane {
namespace {

using testing::run_isolated;

// The factory hands out a provider only for the exact name "IServerTrackedDeviceProvider_004", and
// returns the same pointer each time; an older version, an empty name or a device interface name
// gets null.
TEST(DriverLibrary, FactoryHandsOutOneProviderForItsInterfaceName) {
  run_isolated([] {
    testing::DriverLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    // 12345 is a sentinel. If the factory wrote a code on success, the next expectation would
    // catch it.
    int code = 12345;
    void* first = library.factory("IServerTrackedDeviceProvider_004", &code);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(code, 12345) << "the return code is left alone";
    // A null code pointer is accepted here, and again below for an unknown name.
    EXPECT_EQ(library.factory("IServerTrackedDeviceProvider_004", nullptr), first);

    for (const char* name : {"IServerTrackedDeviceProvider_003", "", "ITrackedDeviceServerDriver_005"}) {
      code = 0;
      EXPECT_EQ(library.factory(name, &code), nullptr) << name;
      EXPECT_EQ(code, vr::VRInitError_Init_InterfaceNotFound) << name;
    }
    EXPECT_EQ(library.factory("nope", nullptr), nullptr);

    auto* provider = static_cast<vr::IServerTrackedDeviceProvider*>(first);
    const char* const* versions = provider->GetInterfaceVersions();
    int count = 0;
    while (versions[count]) ++count;
    // The list ends in a null pointer, so the count stops there. 12 is the number of names before
    // that null in k_InterfaceVersions.
    EXPECT_EQ(count, 12);
    EXPECT_STREQ(versions[0], "IVRSettings_003");
    // The provider does not block standby, and both standby calls only need to return.
    EXPECT_FALSE(provider->ShouldBlockStandbyMode());
    provider->EnterStandby();
    provider->LeaveStandby();
  });
}

TEST(DriverLibrary, InitWithoutTheHostInterfaceAnswers105) {
  run_isolated([] {
    testing::DriverLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    testing::TestHost host;
    // Without the server driver host, Init answers 105 before anything is logged, so the log stays
    // empty.
    host.remove_interface("IVRServerDriverHost_006");
    EXPECT_EQ(library.provider()->Init(host.context()), vr::VRInitError_Init_InterfaceNotFound);
    EXPECT_TRUE(host.logs.empty());
  });
}

TEST(DriverLibrary, InitOnABusyPortAnswers200) {
  run_isolated([] {
    testing::DriverLibrary library;
    ASSERT_TRUE(library.loaded()) << library.error();
    // holder keeps a UDP port bound for the whole test. Init is pointed at that port through the
    // "driver_korvane" "port" setting, cannot open it, and answers 200 with exactly one log line.
    testing::UdpPeer holder;
    testing::TestHost host;
    host.set_int32("driver_korvane", "port", holder.port());
    EXPECT_EQ(library.provider()->Init(host.context()), vr::VRInitError_Driver_Failed);
    EXPECT_EQ(host.logs, std::vector<std::string>{"[Korvane] Could not open UDP port " + std::to_string(holder.port()) +
                                                  " (is it in use?)"});
  });
}

// Every POSES version is read; the answer to each is the feedback of the host's poses, byte for byte.
TEST(DriverLibrary, ReadsEveryPosesVersionAndAnswersWithTheHostsPoses) {
  // Each scene prepares the host's poses in its own way and names the fixture file that holds the
  // exact feedback bytes expected for them.
  for (const testing::FeedbackScene& scene : testing::k_feedback_scenes) {
    SCOPED_TRACE(scene.fixture);
    run_isolated([&] {
      testing::DriverSession driver;
      scene.setup(driver.host);
      ASSERT_TRUE(driver.start());
      auto& [library, host, server, port, provider] = driver;
      EXPECT_TRUE(host.has_log("[Korvane] Listening for the Korvane server on 127.0.0.1:" + std::to_string(port)));

      const std::vector<uint8_t> expected = testing::read_bytes(testing::link_fixtures_dir() / scene.fixture);
      // Each version carries the same two records with timestamps 1000, 2000, 3000 and 4000. One
      // RunFrame must read the message and send back exactly one answer.
      for (uint8_t version = 1; version <= 4; ++version) {
        testing::PosesMessage m{.version = version, .smoothing_ms = 5, .timestamp = 1000u * version};
        m.records = {testing::PosesRecord{.row = 0, .extra = {0, -0.1f, -0.1f}}, testing::PosesRecord{.row = 1}};
        server.send_to(port, testing::write_poses(m));
        provider->RunFrame();
        auto answers = server.receive_all();
        ASSERT_EQ(answers.size(), 1u) << int{version};
        EXPECT_EQ(answers[0], expected) << int{version};
      }
      // No message of any version was ignored. The "first message" log counts the two records sent
      // with version 1.
      EXPECT_EQ(host.count_logs("Ignored"), 0u);
      EXPECT_TRUE(host.has_log("[Korvane] Receiving poses from the server: 2 body points in the first message"));
      provider->Cleanup();
    });
  }
}

}  // namespace
}  // namespace korvane
