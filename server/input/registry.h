// The shared record of the connected receivers, and the only way receiver input reaches the engine.
//
// Every receiver gets one of 8 slots for the whole run, by key (a HID receiver's USB port, a dock
// receiver's "dock:" + radio address); a tracker with local id n on the receiver in slot s gets the
// global id s * 32 + n. The registry keeps each receiver's pairing status and sends their combined
// status, keeps the text shown while no receiver is connected, and implements diversity: two dock
// receivers that hear the same trackers form a pair whose secondary only fills the primary's gaps.
//
// One mutex guards everything but the input queue's sending end. Sending never waits, so the few
// operations that send while holding the lock do so to keep their events in order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/time.h"
#include "server/input/diversity_window.h"
#include "server/input/input_queue.h"
#include "server/input/packet.h"

namespace korvane::input {

inline constexpr size_t kSlotCount = 8;
inline constexpr uint8_t kTrackersPerSlot = 32;

// One receiver's last pairing status.
struct ReceiverSlot {
  static constexpr uint8_t kNoStatus = 2;
  uint8_t state = kNoStatus;  // otherwise bit 0 is the pairing flag
  uint8_t stored = 0;
  uint16_t seconds_left = 0;
  bool has_status() const { return state != kNoStatus; }
  friend bool operator==(const ReceiverSlot&, const ReceiverSlot&) = default;
};

// The status of all receivers together: pairing when any is, the stored trackers summed (saturating
// at 255), the longest time left among those pairing. None when no slot has a status.
std::optional<PairingStatus> combined_pairing_status(std::span<const ReceiverSlot> slots);

// The event with its tracker id made global for `slot`: slot 0 keeps its ids, slots of 8 and more
// and local ids of 32 and more are dropped; events without a tracker id pass unchanged.
std::optional<InputEvent> to_engine_event(InputEvent event, uint8_t slot);

class ReceiverRegistry {
 public:
  explicit ReceiverRegistry(InputSender sender);

  // Lists the receiver (a listed key keeps its first name), empties the message and sends `Receivers`.
  void add(std::string_view key, std::string_view name);
  // Unlists the receiver and forgets its pairing status. With receivers left it sends `Receivers`
  // and the combined status; without, `message` becomes the text and is sent as `SourceMessage`.
  void remove(std::string_view key, std::string_view message);
  // The radio address a dock receiver reported under its key.
  void set_address(std::string_view key, std::string_view address);
  // The key's slot, assigning the next free one; none once 8 other keys hold every slot.
  std::optional<uint8_t> slot_of(std::string_view key);
  // While no receiver is listed, a new text is kept and sent as `SourceMessage` (true); else false.
  bool set_message(std::string_view text);
  // Switches diversity; a change empties the window and the secondary's pairing status.
  void set_diversity(bool on);
  // The primary's address text when `key` is the secondary of the diversity pair.
  std::optional<std::string> diversity_partner(std::string_view key);
  // One packet of a dock receiver, through the diversity filter; false only when the queue is closed.
  bool ingest(std::string_view key, uint8_t slot, std::span<const uint8_t> packet, Instant received_at);
  // One decoded event of the receiver in `slot`; false only when the queue is closed.
  bool forward(uint8_t slot, InputEvent event);
  // The display names of the listed receivers joined with " + ".
  std::string joined_names();

  ReceiverSlot slot_record(uint8_t slot);
  std::string message();

 private:
  struct Member {
    uint8_t slot;
    const std::string* key;
    const std::string* address;
  };
  struct Pair {
    Member primary, secondary;
  };

  std::optional<uint8_t> assign_slot_locked(std::string_view key);
  std::optional<Pair> diversity_pair_locked();
  bool listed_locked(std::string_view key) const;
  std::string joined_names_locked() const;
  bool send_combined_status_locked();
  bool slot0_collides(const InputEvent& event);

  InputSender sender_;
  std::mutex mutex_;
  std::vector<std::string> slot_keys_;
  std::vector<std::pair<std::string, std::string>> receivers_;  // key, display name
  std::string message_;
  std::vector<std::pair<std::string, std::string>> addresses_;  // key, address text
  DiversityWindow window_;
  std::array<ReceiverSlot, kSlotCount> slots_;
  bool diversity_ = false;
  // Read without the lock on every slot-0 event; written under it.
  std::atomic<uint8_t> assigned_slots_{0};
  std::atomic<uint8_t> collisions_logged_{0};  // one bit per slot whose ids slot 0 shadowed
};

}  // namespace korvane::input
