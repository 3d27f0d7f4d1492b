// Small models of the two serial bootloaders for the transport tests, benchmarks and pty runs: an
// application console with an MCUboot bootloader speaking SMP, and a Nordic serial bootloader.
// They answer at once; knobs let a test make them misbehave in one chosen way.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/firmware/nordic/slip.h"
#include "server/firmware/smp/cbor.h"
#include "server/firmware/smp/smp_frame.h"
#include "server/firmware/testing/scripted_links.h"

namespace korvane::firmware::testing {

// A device behind a dock port: its console answers "info" and takes "dfu"; once in its bootloader it
// answers SMP echo, image upload and reset. A reset of the link makes the next SMP packet find the
// bootloader (as a real MCUboot does while it waits after a reset).
class McubootDevice final : public Responder {
 public:
  std::string info_text;      // the application's reply to "info"
  std::string new_info_text;  // its reply once an uploaded image is installed
  bool in_bootloader = false;
  bool reset_pending = false;
  bool answer_dfu = true;               // false: the console ignores "dfu"
  std::optional<int64_t> stuck_offset;  // answers every upload with this offset
  int silent_uploads = 0;               // upload requests left unanswered before answering again

  std::vector<uint8_t> image;  // the upload so far
  uint64_t expected = 0;       // the announced length; 0 when no upload runs
  bool installed = false;
  int echo_requests = 0, upload_requests = 0, reset_requests = 0;
  std::vector<std::string> console_lines;

  std::vector<uint8_t> handle(std::span<const uint8_t> written) override;
  void reset() override { reset_pending = true; }

  // An answer message for `request` holding `body`.
  static std::vector<uint8_t> answer_to(const smp::SmpPacket& request, const smp::CborValue::Map& body);

 private:
  smp::SmpReceiveState receive_;
};

// A Nordic serial bootloader: ping, receipts, MTU, select, create, write, checksum and execute.
class NordicDevice final : public Responder {
 public:
  uint16_t mtu = 131;
  uint32_t command_max = 256, data_max = 4096;
  int32_t checksum_offset_shift = 0;  // added to every reported offset (a bootloader that lost bytes)

  std::vector<uint8_t> init_packet;  // the executed command object
  std::vector<uint8_t> image;        // the executed data objects
  std::vector<uint8_t> opcodes;      // every request's opcode, write packets left out
  std::vector<size_t> data_object_sizes;
  size_t write_packets = 0, longest_write_frame = 0;

  std::vector<uint8_t> handle(std::span<const uint8_t> written) override;

 private:
  std::vector<uint8_t> request(std::span<const uint8_t> frame, size_t frame_bytes);
  nordic::SlipDecoder decoder_;
  uint8_t object_type_ = 0;
  uint32_t object_size_ = 0;
  bool object_open_ = false;
  std::vector<uint8_t> object_data_;
  uint32_t image_crc_ = 0;
  std::optional<std::pair<size_t, uint32_t>> checked_crc_;  // the last checksum of a data object: (length, CRC)
};

}  // namespace korvane::firmware::testing
