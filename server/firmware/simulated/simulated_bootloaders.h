// The device side of the two serial bootloaders, over the simulated devices.
//
// `SimulatedDfuBootloader` answers Nordic serial DFU requests (SLIP frames) for a receiver waiting in
// its bootloader; `SimulatedSmpBootloader` is a cradle tracker's or a dock receiver's port: its text
// console plus an MCUboot bootloader speaking SMP. Both handle every complete request of a `write` at
// once and queue the answers; `read` hands them out in short pieces (7 and 61 bytes), never waits and
// never fails. Problems are answers on the protocol or silence, never errors towards the caller.
// The device records live in the shared state and are changed only under its mutex; the per-packet
// waits (2 ms per DFU write packet, 250 ms per SMP upload request) run outside it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/firmware/hardware.h"
#include "server/firmware/nordic/slip.h"
#include "server/firmware/simulated/simulated_state.h"
#include "server/firmware/smp/cbor.h"
#include "server/firmware/smp/smp_frame.h"

namespace korvane::firmware {

// One protocol-buffer field: its number, wire type, varint value (for wire type 2: the length) and,
// for wire type 2, its bytes.
struct ProtobufField {
  uint32_t number = 0;
  uint8_t wire_type = 0;
  uint64_t value = 0;
  std::span<const uint8_t> bytes{};
};

// Reads fields of one-byte keys; none when a varint runs past the end or a length past the rest.
std::optional<std::vector<ProtobufField>> read_protobuf_fields(std::span<const uint8_t> bytes);
// The first field numbered `number`.
std::optional<ProtobufField> find_protobuf_field(std::span<const ProtobufField> fields, uint32_t number);

class SimulatedDfuBootloader final : public DfuLink {
 public:
  SimulatedDfuBootloader(std::string port, std::shared_ptr<SimulatedShared> shared);

  IoStatus write(std::span<const uint8_t> bytes) override;
  IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout) override;

 private:
  struct InitFacts {
    uint64_t app_size = 0;
    std::vector<uint8_t> hash;
  };

  void handle(std::span<const uint8_t> frame);
  void answer(uint8_t opcode, uint8_t result, std::span<const uint8_t> payload = {});
  void create(std::span<const uint8_t> frame);
  void execute(uint8_t opcode);
  bool check_init_packet();
  bool complete_data();

  bool object_open_ = false;
  uint8_t object_type_ = 0;
  uint64_t object_size_ = 0;
  std::string port_;
  nordic::SlipDecoder decoder_;
  std::deque<uint8_t> answers_;
  std::vector<uint8_t> object_data_;
  std::vector<uint8_t> image_;
  std::optional<InitFacts> init_facts_;
  std::shared_ptr<SimulatedShared> shared_;
};

class SimulatedSmpBootloader final : public SerialLink {
 public:
  // `dock_receiver`: a link of `open_dock_port` (console lines are ignored there) rather than a cradle's.
  SimulatedSmpBootloader(std::string port, std::shared_ptr<SimulatedShared> shared, bool dock_receiver);

  IoStatus reset() override;
  IoStatus write(std::span<const uint8_t> bytes) override;
  IoResult<size_t> read(std::span<uint8_t> buffer, Duration timeout) override;
  void sleep(Duration d) override;

 private:
  using Entries = std::vector<std::pair<std::string, smp::CborValue>>;

  // The device behind the link at this moment; the caller holds the state's mutex.
  SimulatedDevice* link_device();
  void console_lines();
  void handle(const smp::SmpPacket& packet);
  void answer(const smp::SmpPacket& request, const Entries& entries);
  void reset_request(const smp::SmpPacket& request);
  void upload(const smp::SmpPacket& request, const smp::CborValue& body);

  std::string port_;
  smp::SmpReceiveState receive_;
  std::deque<uint8_t> answers_;
  std::vector<uint8_t> image_;
  std::shared_ptr<SimulatedShared> shared_;
  uint64_t expected_ = 0;
  bool dock_receiver_ = false;
};

// An SMP answer body: a CBOR map of indefinite length (BF, key and value pairs, FF).
std::vector<uint8_t> simulated_smp_body(std::span<const std::pair<std::string, smp::CborValue>> entries);

}  // namespace korvane::firmware
