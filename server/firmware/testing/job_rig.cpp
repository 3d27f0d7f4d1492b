/*
 * Builds the rig's manager state, serves or refuses firmware files through the fake's fetch
 * answers, and reads back jobs from the views the sink kept.
 */
#include "server/firmware/testing/job_rig.h"

#include "server/firmware/base_url.h"
#include "server/firmware/console.h"
#include "server/firmware/published.h"

namespace korvane::firmware::testing {

JobRig::JobRig() {
  m.enabled = true;
  m.dock = true;
  m.published = list;
  // The rescan marks the trail before publishing, so any view it sends follows its "scan" entry.
  m.steps.scan = [this](FirmwareManager& manager) {
    trail.push_back("scan");
    publish_firmware_view(manager);
  };
  m.steps.refresh = [](FirmwareManager&, bool) {};
}

namespace {
std::string file_url(FirmwareFile kind) {
  return std::string(firmware_base_url) + "/" + std::string(firmware_file_name(kind));
}
}  // namespace

void JobRig::serve(FirmwareFile kind, std::vector<uint8_t> image) {
  // The list entry carries the image's digest and size, and m.published is assigned again so that
  // it holds the new entry as well.
  list.files[std::string(firmware_file_name(kind))] = FileEntry{sha256_hex(image), image.size()};
  m.published = list;
  fake.answer(file_url(kind), FetchAnswer{std::move(image)});
}

void JobRig::refuse_download(FirmwareFile kind, std::string text) {
  // The file is listed with a 64-character digest and a size of 1, so there is an entry to
  // download; the fetch of its URL then fails with text.
  list.files[std::string(firmware_file_name(kind))] = FileEntry{std::string(64, '0'), 1};
  m.published = list;
  fake.answer(file_url(kind), FetchAnswer{std::unexpected(TextError{std::move(text)})});
}

void JobRig::add_device(PortEntry port, std::string_view reply) {
  FirmwareDevice device{.port = std::move(port)};
  device.info = parse_console_info(reply);
  m.devices.push_back(std::move(device));
}

std::optional<JobView> JobRig::last_job() const {
  if (sent.empty()) return std::nullopt;
  return sent.back().job;
}

// Views without a job are skipped, so the stages downloading, (none), downloading, writing give
// downloading, writing.
std::vector<Stage> JobRig::job_stages() const {
  std::vector<Stage> stages;
  for (const auto& view : sent) {
    if (view.job && (stages.empty() || stages.back() != view.job->stage)) stages.push_back(view.job->stage);
  }
  return stages;
}

// For example, ("0.6.1", "promicro") gives "korvane 0.6.1\nBoard: promicro\n".
std::string info_reply(std::string_view version, std::string_view board) {
  return "korvane " + std::string(version) + "\nBoard: " + std::string(board) + "\n";
}

}  // namespace korvane::firmware::testing
