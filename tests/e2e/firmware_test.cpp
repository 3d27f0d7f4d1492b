// The firmware side of `motion-tracker --simulate`, seen from the page: the firmware view inside
// "state" over the simulated devices, updates over the three bootloader kinds, a dock batch with its
// rescue and retry, a failed recovery, and a pairing run. Real time: every step waits for its end
// state, so the whole run lasts as long as the simulated downloads and writes (about a minute).
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/motion_tracker.h"

namespace korvane::e2e {
namespace {

class SimulatedFirmware : public MotionTracker {
 protected:
  // The next "state" whose firmware view satisfies `match`; every firmware view seen on the way goes
  // to `seen` when given.
  std::optional<Json> wait_for_firmware(const std::function<bool(const Json&)>& match,
                                        std::chrono::milliseconds timeout, std::vector<Json>* seen = nullptr) {
    auto state = wait_for_type(
        "state",
        [&](const Json& s) {
          const Json& fw = s["firmware"];
          if (!fw.is_object()) return false;
          if (seen) seen->push_back(fw);
          return match(fw);
        },
        timeout);
    if (!state) return std::nullopt;
    return (*state)["firmware"];
  }

  static std::map<std::string, std::string> statuses(const Json& fw) {
    std::map<std::string, std::string> out;
    for (const auto& d : fw["devices"]) out[d["id"]] = d["status"];
    return out;
  }

  // The job on `device` has ended (done or failed).
  static std::function<bool(const Json&)> job_ended(std::string device) {
    return [device](const Json& fw) {
      const Json& job = fw["job"];
      return job.is_object() && job["device"] == device && (job["stage"] == "done" || job["stage"] == "failed");
    };
  }

  static bool batch_ended(const Json& fw) {
    const Json& batch = fw["batch"];
    if (!batch.is_array() || batch.empty()) return false;
    for (const auto& row : batch) {
      if (row["stage"] != "done" && row["stage"] != "failed") return false;
    }
    return true;
  }

  static std::vector<std::string> row_devices(const Json& fw) {
    std::vector<std::string> out;
    for (const auto& row : fw["batch"]) out.push_back(row["device"]);
    return out;
  }

  // Within each stage of the job on `device`, progress never falls and takes more than one value.
  static void expect_rising_progress(const std::vector<Json>& views, const std::string& device,
                                     const std::vector<std::string>& stages) {
    std::map<std::string, std::vector<double>> by_stage;
    for (const auto& fw : views) {
      const Json& job = fw["job"];
      if (job.is_object() && job["device"] == device) by_stage[job["stage"]].push_back(job["progress"]);
    }
    for (const auto& stage : stages) {
      const auto& values = by_stage[stage];
      EXPECT_TRUE(std::ranges::is_sorted(values)) << stage;
      ASSERT_FALSE(values.empty()) << stage;
      EXPECT_GT(values.back(), values.front()) << stage;
    }
  }
};

TEST_F(SimulatedFirmware, ScanUpdateDockRecoveryAndPairingOverTheWebSocket) {
  // The first view: the published list read, the USB devices and dock receivers scanned.
  auto fw =
      wait_for_firmware([](const Json& fw) { return fw["latest"].is_object() && fw["devices"].size() == 5; }, 15s);
  ASSERT_TRUE(fw) << "no firmware view with five devices";
  EXPECT_EQ((*fw)["enabled"], true);
  EXPECT_EQ((*fw)["latest"], (Json{{"tracker", "0.7.0"}, {"receiver", "0.11.0"}}));
  EXPECT_EQ(statuses(*fw), (std::map<std::string, std::string>{{"SIM-TRACKER", "update"},
                                                               {"SIM-RECEIVER", "update"},
                                                               {"SIM-HOLYIOT", "up_to_date"},
                                                               {"SIM-DOCK-RX-1", "update"},
                                                               {"SIM-DOCK-RX-2", "up_to_date"}}));
  EXPECT_EQ((*fw)["dock"], (Json{{"enabled", false}, {"ports", 8}, {"rescued", nullptr}}));

  // The dock switch shows the cradles that answer.
  client.send(R"({"type":"set_updates","updates":{"check":true,"dock":true,"diversity":false}})");
  fw = wait_for_firmware([](const Json& fw) { return fw["devices"].size() == 11; }, 10s);
  ASSERT_TRUE(fw) << "no view with the cradles";
  auto status = statuses(*fw);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(status["SIM-DOCK-" + std::to_string(i)], "update") << i;
  EXPECT_EQ(status["SIM-DOCK-6"], "up_to_date");
  EXPECT_FALSE(status.contains("SIM-DOCK-7") || status.contains("SIM-DOCK-8"));

  // A UF2 update, with progress rising while downloading and while writing.
  std::vector<Json> seen;
  client.send(R"({"type":"firmware_update","device":"SIM-TRACKER"})");
  fw = wait_for_firmware(job_ended("SIM-TRACKER"), 20s, &seen);
  ASSERT_TRUE(fw) << "the UF2 update did not end";
  EXPECT_EQ((*fw)["job"]["stage"], "done") << (*fw)["job"].dump();
  EXPECT_EQ((*fw)["job"]["to"], "0.7.0");
  expect_rising_progress(seen, "SIM-TRACKER", {"downloading", "writing"});

  // A Nordic serial DFU reinstall of a current receiver.
  client.send(R"({"type":"firmware_update","device":"SIM-HOLYIOT","reinstall":true})");
  fw = wait_for_firmware(job_ended("SIM-HOLYIOT"), 20s);
  ASSERT_TRUE(fw) << "the Nordic update did not end";
  EXPECT_EQ((*fw)["job"]["stage"], "done") << (*fw)["job"].dump();

  // An SMP update of the dock receiver.
  client.send(R"({"type":"firmware_update","device":"SIM-DOCK-RX-1"})");
  fw = wait_for_firmware(job_ended("SIM-DOCK-RX-1"), 30s);
  ASSERT_TRUE(fw) << "the dock receiver update did not end";
  EXPECT_EQ((*fw)["job"]["stage"], "done") << (*fw)["job"].dump();
  EXPECT_EQ((*fw)["job"]["to"], "0.11.0");

  // All eight cradles asked for: the five older ones are written at once.
  client.send(R"({"type":"firmware_update_dock","devices":["SIM-DOCK-1","SIM-DOCK-2","SIM-DOCK-3","SIM-DOCK-4",)"
              R"("SIM-DOCK-5","SIM-DOCK-6","SIM-DOCK-7","SIM-DOCK-8"]})");
  fw = wait_for_firmware(batch_ended, 30s);
  ASSERT_TRUE(fw) << "the dock batch did not end";
  EXPECT_EQ(row_devices(*fw),
            (std::vector<std::string>{"SIM-DOCK-1", "SIM-DOCK-2", "SIM-DOCK-3", "SIM-DOCK-4", "SIM-DOCK-5"}));
  for (const auto& row : (*fw)["batch"]) EXPECT_EQ(row["stage"], "done") << row.dump();

  // The rescue writes the cradle waiting in its bootloader and drops the silent one.
  client.send(R"({"type":"firmware_rescue_dock"})");
  fw = wait_for_firmware([](const Json& fw) { return batch_ended(fw) && fw["dock"]["rescued"] == 1; }, 30s);
  ASSERT_TRUE(fw) << "the rescue did not end";
  ASSERT_EQ(row_devices(*fw), std::vector<std::string>{"SIM-DOCK-7"});
  EXPECT_EQ((*fw)["batch"][0]["stage"], "done");

  // A recovery onto the silent cradle fails at the bootloader and offers a retry.
  client.send(R"({"type":"firmware_recover","bootloader":"SIM-DOCK-8","file":"tracker_nano"})");
  fw = wait_for_firmware(
      [](const Json& fw) {
        for (const auto& row : fw["batch"]) {
          if (row["device"] == "SIM-DOCK-8" && row["stage"] == "failed") return true;
        }
        return job_ended("SIM-DOCK-8")(fw);
      },
      30s);
  ASSERT_TRUE(fw) << "the recovery did not end";
  Json failed = (*fw)["job"].is_object() ? (*fw)["job"] : (*fw)["batch"].back();
  EXPECT_EQ(failed["failure"], "bootloader") << failed.dump();
  EXPECT_TRUE(failed["retry"].is_string()) << failed.dump();

  // The retry runs that row again (and it fails the same way).
  seen.clear();
  client.send(R"({"type":"firmware_retry_dock"})");
  fw = wait_for_firmware(
      [&](const Json& fw) {
        const bool running = std::ranges::any_of(seen, [](const Json& v) {
          return std::ranges::any_of(v["batch"], [](const Json& r) {
            return r["device"] == "SIM-DOCK-8" && r["stage"] != "failed" && r["stage"] != "done";
          });
        });
        return running && batch_ended(fw);
      },
      30s, &seen);
  ASSERT_TRUE(fw) << "the retry did not run the row again";

  // Pairing the USB tracker with the first receiver; the simulated receiver reports pairing meanwhile.
  bool source_pairing = false;
  client.send(R"({"type":"pair_start","tracker":"SIM-TRACKER"})");
  auto state = wait_for_type(
      "state",
      [&](const Json& s) {
        source_pairing = source_pairing || s["source"]["pairing"] == true;
        const Json& pairing = s["firmware"]["pairing"];
        return pairing.is_object() && (pairing["stage"] == "done" || pairing["stage"] == "failed");
      },
      20s);
  ASSERT_TRUE(state) << "the pairing did not end";
  const Json& pairing = (*state)["firmware"]["pairing"];
  EXPECT_EQ(pairing["stage"], "done") << pairing.dump();
  EXPECT_EQ(pairing["tracker_id"], 2);
  EXPECT_TRUE(source_pairing) << "the receiver never showed pairing in \"source\"";

  client.send(R"({"type":"pair_dismiss"})");
  EXPECT_TRUE(wait_for_firmware([](const Json& fw) { return fw["pairing"].is_null(); }, 5s));
}

}  // namespace
}  // namespace korvane::e2e
