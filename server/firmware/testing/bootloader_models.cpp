/*
 * Simulates two serial bootloaders for tests; each call to handle returns the bytes the device
 * sends back for one write. McubootDevice separates console lines from SMP packets. It answers
 * "info" and "dfu" only while in the application, and SMP requests only once in its bootloader.
 * NordicDevice decodes SLIP frames one byte at a time and runs an object upload in which create,
 * write, checksum and execute must come in that order. Counters and captured data stay public so
 * tests can inspect them afterwards.
 */
#include "server/firmware/testing/bootloader_models.h"

#include <algorithm>

#include "server/firmware/console.h"

namespace korvane::firmware::testing {

using smp::CborValue;

// Pairs are encoded in map order, and the answer reuses the request's group, sequence and id so
// the sender can match it.
std::vector<uint8_t> McubootDevice::answer_to(const smp::SmpPacket& request, const CborValue::Map& body) {
  // Indefinite-length map, as the bootloader writes it.
  std::vector<uint8_t> bytes{0xBF};
  for (const auto& pair : body) {
    smp::cbor_encode(bytes, pair.key);
    smp::cbor_encode(bytes, pair.value);
  }
  bytes.push_back(0xFF);
  return smp::smp_send(3, request.group, request.sequence, request.id, bytes);
}

std::vector<uint8_t> McubootDevice::handle(std::span<const uint8_t> written) {
  std::vector<uint8_t> out;
  auto packets = smp::smp_receive(receive_, written);
  // Bytes that are not SMP packets arrive as console text; they are moved out and cleared so each
  // line is handled once.
  std::string text = std::move(receive_.console_text);
  receive_.console_text.clear();
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    std::string_view line = trim_white_space(std::string_view(text).substr(at, end - at));
    at = end + 1;
    console_lines.emplace_back(line);
    // In the bootloader, console lines are still recorded but not acted on.
    if (in_bootloader) continue;
    // Any console line handled by the application cancels a pending link reset, so only a reset
    // followed directly by SMP traffic reaches the bootloader.
    reset_pending = false;
    if (line == "dfu" && answer_dfu) in_bootloader = true;
    if (line == "info") out.insert(out.end(), info_text.begin(), info_text.end());
  }
  for (const auto& p : packets) {
    // A pending reset takes effect at the first SMP packet, and each packet consumes it.
    in_bootloader = in_bootloader || reset_pending;
    reset_pending = false;
    if (!in_bootloader) continue;
    auto body = smp::cbor_decode(p.body, 0);
    if (!body) continue;
    CborValue::Map answer;
    if (p.group == 0 && p.id == 0) {
      ++echo_requests;
      const CborValue* d = body->value.find("d");
      answer.push_back({"r", d ? *d : CborValue("")});
    } else if (p.group == 0 && p.id == 5) {
      ++reset_requests;
      // The image is installed only when a length was announced and exactly that many bytes
      // arrived. Either way the upload state is dropped, so an incomplete upload must start again
      // at offset 0. Installing leaves the bootloader, so later packets go unanswered until the
      // next reset.
      if (expected != 0 && image.size() == expected) {
        installed = true;
        in_bootloader = false;
        info_text = new_info_text;
      }
      image.clear();
      expected = 0;
    } else if (p.group == 1 && p.id == 1) {
      ++upload_requests;
      // A silenced request gets no answer at all but still counts in upload_requests.
      if (silent_uploads > 0) {
        --silent_uploads;
        continue;
      }
      const CborValue* off = body->value.find("off");
      const CborValue* data = body->value.find("data");
      const auto* bytes = data ? std::get_if<CborValue::Bytes>(&data->value) : nullptr;
      // A missing, non-integer or negative offset, or data that is not a byte string, gets rc 3
      // and changes nothing.
      if (!off || !off->as_int() || *off->as_int() < 0 || !bytes) {
        answer.push_back({"rc", int64_t(3)});
      } else {
        const uint64_t offset = uint64_t(*off->as_int());
        // Offset 0 starts a new upload. The announced len replaces expected, a negative len
        // becomes 0 and a missing one gives 0, and any earlier image is dropped.
        if (offset == 0) {
          const CborValue* len = body->value.find("len");
          expected = len && len->as_int() ? uint64_t(std::max<int64_t>(0, *len->as_int())) : 0;
          image.clear();
        }
        // A chunk is kept only if it continues exactly at the current end and still fits the
        // announced length. Otherwise the current length is reported: with 128 bytes held, a chunk
        // at offset 256 is answered with off 128.
        if (offset == image.size() && expected >= offset + bytes->size()) {
          image.insert(image.end(), bytes->begin(), bytes->end());
        }
        answer.push_back({"rc", int64_t(0)});
        answer.push_back({"off", stuck_offset ? *stuck_offset : int64_t(image.size())});
      }
    } else {
      answer.push_back({"rc", int64_t(8)});
    }
    auto bytes = answer_to(p, answer);
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::vector<uint8_t> NordicDevice::handle(std::span<const uint8_t> written) {
  std::vector<uint8_t> out;
  for (uint8_t b : written) {
    // Each completed frame is answered in turn. The size passed on is that of the whole write, not
    // of the single frame.
    if (auto frame = nordic::slip_decode(decoder_, b)) {
      auto answer = request(*frame, written.size());
      out.insert(out.end(), answer.begin(), answer.end());
    }
  }
  return out;
}

std::vector<uint8_t> NordicDevice::request(std::span<const uint8_t> f, size_t frame_bytes) {
  auto reply = [&](uint8_t result, std::vector<uint8_t> payload = {}) {
    // Each reply is 0x60, the request's opcode, the result byte and the payload, SLIP-encoded.
    std::vector<uint8_t> frame{0x60, f[0], result};
    frame.insert(frame.end(), payload.begin(), payload.end());
    return nordic::slip_encode(frame);
  };
  auto le32 = [](uint32_t v) {
    return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  };
  // This opcode appends its bytes to the current object without any reply and is left out of
  // opcodes.
  if (f[0] == 0x08) {
    ++write_packets;
    longest_write_frame = std::max(longest_write_frame, frame_bytes);
    object_data_.insert(object_data_.end(), f.begin() + 1, f.end());
    return {};
  }
  opcodes.push_back(f[0]);
  switch (f[0]) {
    case 0x09:
      return reply(0x01, f.size() > 1 ? std::vector<uint8_t>{f[1]} : std::vector<uint8_t>{});
    case 0x02:
      return reply(0x01);
    case 0x07:
      return reply(0x01, {uint8_t(mtu), uint8_t(mtu >> 8)});
    case 0x06: {
      // A first byte of 1 selects the command limit, and anything else selects the data limit.
      // Zero padding to 12 bytes puts the little-endian maximum first, followed by eight zero
      // bytes.
      auto payload = le32(f.size() > 1 && f[1] == 1 ? command_max : data_max);
      payload.resize(12, 0);
      return reply(0x01, payload);
    }
    case 0x01: {
      // The request needs a type byte plus a little-endian 32-bit size. Creating an object
      // discards any unexecuted data and the remembered checksum.
      if (f.size() != 6) return reply(0x03);
      object_type_ = f[1];
      object_size_ = uint32_t(f[2]) | uint32_t(f[3]) << 8 | uint32_t(f[4]) << 16 | uint32_t(f[5]) << 24;
      object_open_ = true;
      object_data_.clear();
      checked_crc_.reset();
      return reply(0x01);
    }
    case 0x03: {
      const bool data = object_open_ && object_type_ == 2;
      // For an open data object, the CRC continues from the executed image's CRC and so covers the
      // image plus pending bytes. The offset likewise adds the image length only in that case, and
      // checksum_offset_shift is added to every offset.
      const uint32_t crc = nordic::crc32(data ? image_crc_ : 0, object_data_);
      // Stored with the length it covered, so that execute reuses it only if no bytes arrived
      // afterwards.
      if (data) checked_crc_ = {object_data_.size(), crc};
      const uint32_t offset = uint32_t((data ? image.size() : 0) + object_data_.size()) + checksum_offset_shift;
      auto payload = le32(offset);
      auto c = le32(crc);
      payload.insert(payload.end(), c.begin(), c.end());
      return reply(0x01, payload);
    }
    case 0x04: {
      const bool was_open = object_open_;
      object_open_ = false;
      // Execute closes the object in every case, and an unopened object or a size mismatch fails
      // without adding anything.
      if (!was_open || object_data_.size() != object_size_) return reply(0x08);
      if (object_type_ == 1) {
        init_packet = object_data_;
      } else {
        // The checked CRC is reused only when it covered exactly these bytes; otherwise it is
        // computed from the running image CRC.
        const bool checked = checked_crc_ && checked_crc_->first == object_data_.size();
        image_crc_ = checked ? checked_crc_->second : nordic::crc32(image_crc_, object_data_);
        checked_crc_.reset();
        image.insert(image.end(), object_data_.begin(), object_data_.end());
        data_object_sizes.push_back(object_data_.size());
      }
      return reply(0x01);
    }
    default:
      return reply(0x03);
  }
}

}  // namespace korvane::firmware::testing
