/*
 * Simulates two bootloaders over byte streams, Nordic serial DFU and MCUboot's SMP, both working
 * on the simulated devices in a SimulatedShared guarded by its mutex, with its pace used for waits
 * and stop checks. Each write decodes complete frames or packets at once and queues answer bytes
 * in a deque that reads drain a few bytes at a time. Starting a transfer marks the linked device
 * broken, and only a complete image that passes the checks is installed with
 * `install_simulated_image`. A small protobuf reader serves the DFU init packet and a CBOR map
 * writer builds SMP replies.
 */
#include "server/firmware/simulated/simulated_bootloaders.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>

#include "server/firmware/console.h"

namespace korvane::firmware {

namespace {

using namespace std::chrono_literals;
using smp::CborValue;

// Each DFU object write and each SMP upload chunk sleeps through the pace, so transfers take time
// that can be stopped.
constexpr Duration kDfuWriteWait = 2ms;
constexpr Duration kSmpUploadWait = 250ms;
// Reads hand out at most these many bytes, so a client must put answers together from several
// reads.
constexpr size_t kDfuReadLimit = 7;
constexpr size_t kSmpReadLimit = 61;

// Nordic DFU opcodes and result codes.
constexpr uint8_t kCreate = 0x01, kReceipt = 0x02, kChecksum = 0x03, kExecute = 0x04, kSelect = 0x06, kMtu = 0x07,
                  kWriteObject = 0x08, kPing = 0x09;
// An extended result carries one more byte, one of the two codes below.
constexpr uint8_t kSuccess = 0x01, kInvalidParameter = 0x03, kNotPermitted = 0x08, kExtended = 0x0B;
constexpr uint8_t kExtBadInitPacket = 0x04, kExtBadImage = 0x0C;

// Little-endian low 32 bits: 256 gives 00 01 00 00.
void put_u32(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies the smallest of buffer size, queued bytes and limit and drops them from the queue: with
// 20 queued, a 64-byte buffer and limit 7, it returns 7 and leaves 13; an empty queue gives 0 at
// once.
size_t take_answers(std::deque<uint8_t>& answers, std::span<uint8_t> buffer, size_t limit) {
  const size_t n = std::min({buffer.size(), answers.size(), limit});
  std::copy_n(answers.begin(), n, buffer.begin());
  answers.erase(answers.begin(), answers.begin() + static_cast<std::ptrdiff_t>(n));
  return n;
}

}  // namespace

// Each field is one key byte, split into number (key / 8) and wire type (key % 8), then a varint;
// wire type 2 takes that many following bytes as a span into `bytes`, so the fields must not
// outlive the input. Example: 12 02 AB CD gives field 2, wire type 2, bytes AB CD. A varint or
// length running past the end gives no result; empty input gives an empty list.
std::optional<std::vector<ProtobufField>> read_protobuf_fields(std::span<const uint8_t> bytes) {
  std::vector<ProtobufField> fields;
  size_t at = 0;
  while (at < bytes.size()) {
    ProtobufField field;
    const uint8_t key = bytes[at++];
    field.number = key / 8;
    field.wire_type = key % 8;
    uint64_t value = 0;
    for (unsigned shift = 0;; shift += 7) {
      if (at >= bytes.size()) return std::nullopt;
      const uint8_t b = bytes[at++];
      // Bits beyond 64 cannot be held and are dropped.
      if (shift < 64) value |= static_cast<uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) break;
    }
    field.value = value;
    if (field.wire_type == 2) {
      // Written as a comparison with the bytes left so that `at + value` can never overflow.
      if (value > bytes.size() - at) return std::nullopt;
      field.bytes = bytes.subspan(at, static_cast<size_t>(value));
      at += static_cast<size_t>(value);
    }
    fields.push_back(field);
  }
  return fields;
}

// Returns the first field with that number; later duplicates are ignored.
std::optional<ProtobufField> find_protobuf_field(std::span<const ProtobufField> fields, uint32_t number) {
  auto it = std::ranges::find(fields, number, &ProtobufField::number);
  if (it == fields.end()) return std::nullopt;
  return *it;
}

// Opens an indefinite-length CBOR map (0xBF) and closes it with the break byte (0xFF), keeping the
// entries in the given order.
std::vector<uint8_t> simulated_smp_body(std::span<const std::pair<std::string, CborValue>> entries) {
  std::vector<uint8_t> body{0xBF};
  for (const auto& [key, value] : entries) {
    smp::cbor_encode(body, CborValue(key));
    smp::cbor_encode(body, value);
  }
  body.push_back(0xFF);
  return body;
}

// ---- Nordic serial DFU ----

SimulatedDfuBootloader::SimulatedDfuBootloader(std::string port, std::shared_ptr<SimulatedShared> shared)
    : port_(std::move(port)), shared_(std::move(shared)) {}

// Bytes feed the SLIP decoder one at a time; a partial frame stays in `decoder_` until a later
// write completes it, and a completed one is answered before the write returns.
IoStatus SimulatedDfuBootloader::write(std::span<const uint8_t> bytes) {
  shared_->pace.check_stop();
  for (uint8_t b : bytes) {
    if (auto frame = nordic::slip_decode(decoder_, b)) handle(*frame);
  }
  return {};
}

// The deadline is not used: a read never waits and returns what is queued.
IoResult<size_t> SimulatedDfuBootloader::read(std::span<uint8_t> buffer, Duration) {
  shared_->pace.check_stop();
  return take_answers(answers_, buffer, kDfuReadLimit);
}

// Answers start with 0x60, then echo the request's opcode and give the result, followed by the
// payload, all SLIP-encoded.
void SimulatedDfuBootloader::answer(uint8_t opcode, uint8_t result, std::span<const uint8_t> payload) {
  std::vector<uint8_t> frame{0x60, opcode, result};
  frame.insert(frame.end(), payload.begin(), payload.end());
  const auto encoded = nordic::slip_encode(frame);
  answers_.insert(answers_.end(), encoded.begin(), encoded.end());
}

// Create needs exactly six bytes (opcode, type, four size bytes); a shorter or longer one falls
// through to an invalid-parameter answer, as do unknown opcodes.
void SimulatedDfuBootloader::handle(std::span<const uint8_t> frame) {
  const uint8_t opcode = frame[0];
  switch (opcode) {
    case kCreate:
      if (frame.size() == 6) return create(frame);
      break;
    case kReceipt:
      return answer(opcode, kSuccess);
    case kChecksum: {
      // For a data object the offset and CRC cover the image so far plus the open object: a
      // 4096-byte image and 100 written bytes report 4196, with the CRC chained over both.
      const bool data = object_open_ && object_type_ == 2;
      uint32_t crc = data ? nordic::crc32(0, image_) : 0;
      crc = nordic::crc32(crc, object_data_);
      std::vector<uint8_t> payload;
      put_u32(payload, object_data_.size() + (data ? image_.size() : 0));
      put_u32(payload, crc);
      return answer(opcode, kSuccess, payload);
    }
    case kExecute:
      return execute(opcode);
    case kSelect: {
      std::vector<uint8_t> payload;
      // Select reports a maximum of 256 for type 1 and 4096 otherwise, with zero offset and zero
      // CRC.
      put_u32(payload, frame.size() > 1 && frame[1] == 1 ? 256 : 4096);
      put_u32(payload, 0);
      put_u32(payload, 0);
      return answer(opcode, kSuccess, payload);
    }
    case kMtu: {
      constexpr std::array<uint8_t, 2> kMtu131{0x83, 0x00};
      return answer(opcode, kSuccess, kMtu131);
    }
    // Object writes get no answer; only the appended data and the wait show.
    case kWriteObject:
      object_data_.insert(object_data_.end(), frame.begin() + 1, frame.end());
      shared_->pace.sleep(kDfuWriteWait);
      return;
    case kPing:
      // Ping echoes at most one byte after the opcode.
      return answer(opcode, kSuccess, frame.subspan(1, std::min<size_t>(frame.size() - 1, 1)));
    default:
      break;
  }
  answer(opcode, kInvalidParameter);
}

// Size is little-endian over four bytes and must be 1 up to the type's maximum; a data object is
// refused until an init packet has been accepted.
void SimulatedDfuBootloader::create(std::span<const uint8_t> frame) {
  const uint8_t type = frame[1];
  const uint64_t size =
      uint64_t{frame[2]} | uint64_t{frame[3]} << 8 | uint64_t{frame[4]} << 16 | uint64_t{frame[5]} << 24;
  const uint64_t max = type == 1 ? 256 : 4096;
  if (size < 1 || size > max || (type == 2 && !init_facts_)) return answer(kCreate, kNotPermitted);
  // Only the first data object, while the image is still empty, marks the device broken.
  if (type == 2 && image_.empty()) {
    // The transfer starts: the old application is being overwritten.
    std::lock_guard lock(shared_->mutex);
    auto& devices = shared_->state.devices;
    auto it = std::ranges::find(devices, port_, &SimulatedDevice::boot_name);
    if (it != devices.end()) it->broken = true;
  }
  // Opening an object discards the data of any earlier one that was not executed.
  object_open_ = true;
  object_type_ = type;
  object_size_ = size;
  object_data_.clear();
  answer(kCreate, kSuccess);
}

// The object closes even when execute fails, and it must hold exactly the announced size; a
// failure on type 1 or on data answers with a different extended code.
void SimulatedDfuBootloader::execute(uint8_t opcode) {
  const bool was_open = object_open_;
  object_open_ = false;
  if (!was_open || object_data_.size() != object_size_) return answer(opcode, kNotPermitted);
  const bool accepted = object_type_ == 1 ? check_init_packet() : complete_data();
  if (accepted) return answer(opcode, kSuccess);
  const std::array<uint8_t, 1> ext{object_type_ == 1 ? kExtBadInitPacket : kExtBadImage};
  answer(opcode, kExtended, ext);
}

// Walks field 1, then field 2 inside it, then fields 2, 4, 7 and 8 inside that, and fields 1 and 2
// inside field 8; any missing or unreadable level rejects the packet, and only then are the
// application size and hash kept.
bool SimulatedDfuBootloader::check_init_packet() {
  auto packet = read_protobuf_fields(object_data_);
  if (!packet) return false;
  auto signed_part = find_protobuf_field(*packet, 1);
  if (!signed_part) return false;
  auto signed_fields = read_protobuf_fields(signed_part->bytes);
  if (!signed_fields) return false;
  auto command = find_protobuf_field(*signed_fields, 2);
  if (!command) return false;
  auto fields = read_protobuf_fields(command->bytes);
  if (!fields) return false;
  auto hw_version = find_protobuf_field(*fields, 2);
  auto type = find_protobuf_field(*fields, 4);
  auto app_size = find_protobuf_field(*fields, 7);
  auto hash_message = find_protobuf_field(*fields, 8);
  if (!hw_version || !type || !app_size || !hash_message) return false;
  auto hash_fields = read_protobuf_fields(hash_message->bytes);
  if (!hash_fields) return false;
  auto hash_type = find_protobuf_field(*hash_fields, 1);
  auto hash = find_protobuf_field(*hash_fields, 2);
  if (!hash_type || !hash) return false;
  if (hw_version->value != 52 || type->value != 0 || hash_type->value != 3) return false;
  init_facts_ = InitFacts{app_size->value, {hash->bytes.begin(), hash->bytes.end()}};
  return true;
}

// Every data object is accepted until the image reaches the announced size; then its SHA-256
// digest, reversed in byte order, must equal the stored hash and the size must match exactly, so
// without init facts, or with an image longer than announced, it fails.
bool SimulatedDfuBootloader::complete_data() {
  image_.insert(image_.end(), object_data_.begin(), object_data_.end());
  const uint64_t app_size = init_facts_ ? init_facts_->app_size : 0;
  if (image_.size() < app_size) return true;
  std::array<uint8_t, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), image_.data(), image_.size());
  std::ranges::reverse(digest);
  const bool valid = init_facts_ && init_facts_->hash.size() == digest.size() && app_size == image_.size() &&
                     std::ranges::equal(init_facts_->hash, digest);
  if (!valid) return false;
  std::lock_guard lock(shared_->mutex);
  install_simulated_image(shared_->state, port_, image_);
  return true;
}

// ---- MCUboot over SMP ----

SimulatedSmpBootloader::SimulatedSmpBootloader(std::string port, std::shared_ptr<SimulatedShared> shared,
                                               bool dock_receiver)
    : port_(std::move(port)), shared_(std::move(shared)), dock_receiver_(dock_receiver) {}

// Finds the device named like this port that is not silent and sits in a cradle, or, for a dock
// receiver port, is a dock receiver; every caller here holds the shared mutex first.
SimulatedDevice* SimulatedSmpBootloader::link_device() {
  for (auto& d : shared_->state.devices) {
    if (d.name != port_ || d.silent) continue;
    if (d.in_cradle || (dock_receiver_ && d.kind == FirmwareFile::receiver_dock)) return &d;
  }
  return nullptr;
}

// Drops queued answers; the device is marked as restarting and stays in its bootloader only while
// broken.
IoStatus SimulatedSmpBootloader::reset() {
  shared_->pace.check_stop();
  answers_.clear();
  std::lock_guard lock(shared_->mutex);
  if (SimulatedDevice* d = link_device()) {
    d->reset_pending = true;
    d->in_bootloader = d->broken;
  }
  return {};
}

// Console text that arrives mixed with SMP packets is handled before the packets in the same
// write.
IoStatus SimulatedSmpBootloader::write(std::span<const uint8_t> bytes) {
  shared_->pace.check_stop();
  const auto packets = smp::smp_receive(receive_, bytes);
  console_lines();
  for (const auto& packet : packets) handle(packet);
  return {};
}

IoResult<size_t> SimulatedSmpBootloader::read(std::span<uint8_t> buffer, Duration) {
  shared_->pace.check_stop();
  return take_answers(answers_, buffer, kSmpReadLimit);
}

void SimulatedSmpBootloader::sleep(Duration d) { shared_->pace.sleep(d); }

// A dock receiver port discards console text; otherwise each line, with any trailing "\r" removed,
// goes to a device running its application, where "dfu" enters the bootloader and "info" queues
// its console text as an answer.
void SimulatedSmpBootloader::console_lines() {
  const std::string text = std::exchange(receive_.console_text, {});
  if (dock_receiver_) return;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::lock_guard lock(shared_->mutex);
    SimulatedDevice* d = link_device();
    if (!d || d->in_bootloader || d->broken) continue;
    // A console line shows that the device restarted into its application.
    d->reset_pending = false;
    const std::string_view command = trim_white_space(line);
    if (command == "dfu") {
      d->in_bootloader = true;
    } else if (command == "info") {
      const std::string reply = simulated_console_text(*d);
      answers_.insert(answers_.end(), reply.begin(), reply.end());
    }
  }
}

// The reply echoes the request's group, sequence and id.
void SimulatedSmpBootloader::answer(const smp::SmpPacket& request, const Entries& entries) {
  const auto body = simulated_smp_body(entries);
  const auto lines = smp::smp_send(3, request.group, request.sequence, request.id, body);
  answers_.insert(answers_.end(), lines.begin(), lines.end());
}

// A pending restart that meets an SMP packet before any console line counts as entering the
// bootloader; the lock is released before the body is decoded.
void SimulatedSmpBootloader::handle(const smp::SmpPacket& packet) {
  {
    std::lock_guard lock(shared_->mutex);
    SimulatedDevice* d = link_device();
    if (!d) return;
    d->in_bootloader = d->in_bootloader || d->reset_pending;
    d->reset_pending = false;
    // An application ignores SMP.
    if (!d->in_bootloader) return;
  }
  auto decoded = smp::cbor_decode(packet.body, 0);
  if (!decoded) return;
  const CborValue& body = decoded->value;
  if (packet.group == 0 && packet.id == 0) {
    const CborValue* d = body.find("d");
    // The echo request returns its "d" entry as "r", or an empty text when it has none.
    return answer(packet, {{"r", d ? *d : CborValue(std::string())}});
  }
  if (packet.group == 0 && packet.id == 5) return reset_request(packet);
  if (packet.group == 1 && packet.id == 1) return upload(packet, body);
  answer(packet, {{"rc", int64_t{8}}});
}

// The empty answer is queued first; the image and expected length are taken and cleared, so a
// second reset finds nothing to install.
void SimulatedSmpBootloader::reset_request(const smp::SmpPacket& request) {
  answer(request, {});
  const std::vector<uint8_t> image = std::exchange(image_, {});
  const uint64_t expected = std::exchange(expected_, 0);
  std::lock_guard lock(shared_->mutex);
  if (expected != 0 && image.size() == expected && install_simulated_image(shared_->state, port_, image)) return;
  // Without a new image the device restarts into its application, unless that is damaged.
  if (SimulatedDevice* d = link_device()) d->in_bootloader = d->broken;
}

// Offset, data and a map body are required; offset 0 also needs a length, restarts the image and
// marks the device broken.
void SimulatedSmpBootloader::upload(const smp::SmpPacket& request, const CborValue& body) {
  const CborValue* off_value = body.find("off");
  const CborValue* data_value = body.find("data");
  const int64_t* off = off_value ? off_value->as_int() : nullptr;
  const auto* data = data_value ? std::get_if<CborValue::Bytes>(&data_value->value) : nullptr;
  if (!body.as_map() || !off || *off < 0 || !data) return answer(request, {{"rc", int64_t{3}}});
  if (*off == 0) {
    const CborValue* len_value = body.find("len");
    const int64_t* len = len_value ? len_value->as_int() : nullptr;
    if (!len || *len < 0) return answer(request, {{"rc", int64_t{3}}});
    expected_ = static_cast<uint64_t>(*len);
    image_.clear();
    // The transfer starts: the old application is being overwritten.
    std::lock_guard lock(shared_->mutex);
    if (SimulatedDevice* d = link_device()) d->broken = true;
  }
  const auto offset = static_cast<uint64_t>(*off);
  // A chunk is kept only at the current end and within the announced length: with 512 bytes held
  // and 1024 announced, offset 512 with 128 bytes gives 640, while a repeat at offset 384 is
  // ignored and the reply still says 512, telling the client where to resume.
  if (offset == image_.size() && expected_ >= offset + data->size()) {
    image_.insert(image_.end(), data->begin(), data->end());
  }
  shared_->pace.sleep(kSmpUploadWait);
  answer(request, {{"rc", int64_t{0}}, {"off", static_cast<int64_t>(image_.size())}});
}

}  // namespace korvane::firmware
