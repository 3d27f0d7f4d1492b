// A firmware manager over `FakeHardware` for the tests of update jobs, dock batches and recovery:
// every view sent is kept, the rescan is a recorder (it marks the trail, then publishes), and the
// release server holds a list and images whose digests it publishes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/firmware/manager.h"
#include "server/firmware/testing/fake_hardware.h"

namespace korvane::firmware::testing {

struct JobRig {
  FakeHardware fake;
  std::vector<FirmwareView> sent;
  std::vector<std::string> trail;  // "view" for every view sent, "scan" for every rescan
  Manifest list{.tracker = "0.6.0", .receiver = "0.7.0"};
  FirmwareManager m{std::make_unique<FakeHardware>(fake), [this](FirmwareView v) {
                      trail.push_back("view");
                      sent.push_back(std::move(v));
                    }};

  JobRig();

  // Puts `image` on the release server as the file of `kind`, its size and digest in the list.
  void serve(FirmwareFile kind, std::vector<uint8_t> image);
  // The download of `kind` fails with `text`.
  void refuse_download(FirmwareFile kind, std::string text);
  // Puts a device of the last scan in `devices`, with its console reading from `info_reply`.
  void add_device(PortEntry port, std::string_view info_reply = {});

  // The job of the last view sent.
  std::optional<JobView> last_job() const;
  // The stages the job went through in the views sent, repeats folded.
  std::vector<Stage> job_stages() const;
};

// An "info" reply of the maker's firmware.
std::string info_reply(std::string_view version, std::string_view board);

}  // namespace korvane::firmware::testing
