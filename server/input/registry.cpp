/*
 * Keeps the receivers' bookkeeping: slots by key for the whole run, the listed names, each slot's
 * pairing status and the diversity pair. Dock packets enter through ingest, which chooses the slot
 * and filters duplicates under the lock, then decodes outside it. Each decoded event goes through
 * forward, which either folds a pairing status into the combined one or makes the tracker id
 * global. Helpers ending in _locked expect the caller to hold mutex_.
 */
#include "server/input/registry.h"

#include <algorithm>
#include <tuple>

#include "common/log.h"

namespace korvane::input {
namespace {

auto logger() { return log::get("motion_tracker_server::platform::receivers"); }

// The tracker id of events that carry one.
uint8_t* tracker_id(InputEvent& event) {
  // Returns a pointer into the event's own alternative so to_engine_event can rewrite the id in
  // place; null for alternatives without an `id` member.
  return std::visit(
      [](auto& e) -> uint8_t* {
        if constexpr (requires { e.id; })
          return &e.id;
        else
          return nullptr;
      },
      event);
}
// Read-only form for slot0_collides, which only needs the value.
std::optional<uint8_t> tracker_id(const InputEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<uint8_t> {
        if constexpr (requires { e.id; })
          return e.id;
        else
          return std::nullopt;
      },
      event);
}

}  // namespace

// Slots without a status are skipped, so the result stays empty until one reports. Example: slot 1
// {pairing, 3 stored, 40 s} and slot 4 {not pairing, 254 stored, 90 s} give pairing, 255 stored
// (257 clamped) and 40 s, because only pairing slots count towards the time left.
std::optional<PairingStatus> combined_pairing_status(std::span<const ReceiverSlot> slots) {
  std::optional<PairingStatus> out;
  // Summed in an unsigned int so the total can pass 255 before it is clamped.
  unsigned stored = 0;
  for (const auto& s : slots) {
    if (!s.has_status()) continue;
    if (!out) out = PairingStatus{};
    stored += s.stored;
    if (s.state & 1) {
      out->pairing = true;
      out->seconds_left = std::max(out->seconds_left, s.seconds_left);
    }
  }
  if (out) out->stored = static_cast<uint8_t>(std::min(stored, 255u));
  return out;
}

std::optional<InputEvent> to_engine_event(InputEvent event, uint8_t slot) {
  // Slot 0 keeps its ids, so it returns before any range check.
  if (slot == 0) return event;
  if (slot >= kSlotCount) return std::nullopt;
  if (uint8_t* id = tracker_id(event)) {
    // Example: slot 2 with local id 5 becomes 69; local id 40 is dropped.
    if (*id >= kTrackersPerSlot) return std::nullopt;
    *id = static_cast<uint8_t>(slot * kTrackersPerSlot + *id);
  }
  return event;
}

ReceiverRegistry::ReceiverRegistry(InputSender sender) : sender_(std::move(sender)) {}

// The name list is built under the lock but sent after it is released; an already listed key still
// triggers a Receivers event.
void ReceiverRegistry::add(std::string_view key, std::string_view name) {
  std::string names;
  {
    std::lock_guard lock(mutex_);
    if (!listed_locked(key)) receivers_.emplace_back(key, name);
    message_.clear();
    names = joined_names_locked();
  }
  sender_.send(Receivers{std::move(names)});
}

void ReceiverRegistry::remove(std::string_view key, std::string_view message) {
  std::lock_guard lock(mutex_);
  // An unlisted key returns without sending anything.
  if (!listed_locked(key)) return;
  std::erase_if(receivers_, [&](const auto& r) { return r.first == key; });
  // The key keeps its slot for later reconnects; only that slot's pairing record is reset.
  if (auto slot = assign_slot_locked(key)) slots_[*slot] = ReceiverSlot{};
  if (!receivers_.empty()) {
    sender_.send(Receivers{joined_names_locked()});
    send_combined_status_locked();
  } else {
    message_ = message;
    sender_.send(SourceMessage{message_});
  }
}

// Updates the key's entry or appends one. Entries outlive removal, but diversity_pair_locked only
// counts listed keys.
void ReceiverRegistry::set_address(std::string_view key, std::string_view address) {
  std::lock_guard lock(mutex_);
  for (auto& [k, a] : addresses_) {
    if (k == key) {
      a = address;
      return;
    }
  }
  addresses_.emplace_back(key, address);
}

std::optional<uint8_t> ReceiverRegistry::slot_of(std::string_view key) {
  std::lock_guard lock(mutex_);
  return assign_slot_locked(key);
}

bool ReceiverRegistry::set_message(std::string_view text) {
  std::lock_guard lock(mutex_);
  // Refused while any receiver is listed; an unchanged text is not sent again, so repeated reports
  // of one condition send one SourceMessage.
  if (!receivers_.empty() || text == message_) return false;
  message_ = text;
  sender_.send(SourceMessage{message_});
  return true;
}

void ReceiverRegistry::set_diversity(bool on) {
  std::lock_guard lock(mutex_);
  if (on == diversity_) return;
  diversity_ = on;
  // Each switch empties the duplicate window.
  window_.clear();
  // The secondary's receiver stops reporting its own pairing state once it follows the primary.
  if (auto pair = diversity_pair_locked()) slots_[pair->secondary.slot] = ReceiverSlot{};
  // Sent on either switch, so the engine sees the status without the secondary's record.
  send_combined_status_locked();
}

std::optional<std::string> ReceiverRegistry::diversity_partner(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto pair = diversity_pair_locked();
  if (!pair || *pair->secondary.key != key) return std::nullopt;
  // Returns a copy, so the text stays valid after the lock is released.
  return *pair->primary.address;
}

bool ReceiverRegistry::ingest(std::string_view key, uint8_t slot, std::span<const uint8_t> packet,
                              Instant received_at) {
  uint8_t chosen = slot;
  {
    std::lock_guard lock(mutex_);
    auto pair = diversity_pair_locked();
    // Only the pair's two members are filtered; other docks go straight to decoding under their
    // own slot.
    if (pair && *pair->secondary.key == key) {
      // The secondary passes on only tracker packets, and only for trackers the primary knows.
      if (packet.empty() || packet[0] >= 0xE0) return true;
      if (packet.size() < 2) return true;
      const auto& primary = slots_[pair->primary.slot];
      // packet[1] is the local tracker id. With the primary storing 3, ids 0 to 2 pass and id 4 is
      // dropped; without a primary status every id passes.
      if (primary.has_status() && packet[1] >= primary.stored) return true;
      // Channel 1 is the secondary and 0 the primary; a packet only matches one stored from the
      // other channel.
      if (window_.is_duplicate(1, packet, received_at)) return true;
      // The secondary's trackers are numbered under the primary's slot: tracker 2 heard by the
      // secondary in slot 3 becomes 34 rather than 98.
      chosen = pair->primary.slot;
    } else if (pair && *pair->primary.key == key) {
      if (window_.is_duplicate(0, packet, received_at)) return true;
    }
  }
  // Stops at the first event the closed queue refuses.
  for (auto& event : decode_tracker_packet(packet))
    if (!forward(chosen, std::move(event))) return false;
  return true;
}

bool ReceiverRegistry::forward(uint8_t slot, InputEvent event) {
  if (const auto* status = std::get_if<PairingStatus>(&event)) {
    std::lock_guard lock(mutex_);
    // Statuses for slots out of range are ignored but count as delivered.
    if (slot >= kSlotCount) return true;
    // The pairing flag becomes bit 0 of state; only the latest status per slot is kept.
    slots_[slot] = ReceiverSlot{static_cast<uint8_t>(status->pairing ? 1 : 0), status->stored, status->seconds_left};
    // Only the combined status is sent, under the lock so that two receivers' updates stay in order.
    return send_combined_status_locked();
  }
  if (slot == 0 && slot0_collides(event)) return true;
  auto global = to_engine_event(std::move(event), slot);
  // Events dropped by to_engine_event also count as delivered.
  if (!global) return true;
  return sender_.send(std::move(*global));
}

std::string ReceiverRegistry::joined_names() {
  std::lock_guard lock(mutex_);
  return joined_names_locked();
}

ReceiverSlot ReceiverRegistry::slot_record(uint8_t slot) {
  std::lock_guard lock(mutex_);
  return slot < kSlotCount ? slots_[slot] : ReceiverSlot{};
}

std::string ReceiverRegistry::message() {
  std::lock_guard lock(mutex_);
  return message_;
}

// Linear search over at most 8 keys, whose index is the slot. A new key takes the next index, so
// slots follow first-seen order and are never freed.
std::optional<uint8_t> ReceiverRegistry::assign_slot_locked(std::string_view key) {
  for (size_t i = 0; i < slot_keys_.size(); ++i)
    if (slot_keys_[i] == key) return static_cast<uint8_t>(i);
  if (slot_keys_.size() >= kSlotCount) return std::nullopt;
  slot_keys_.emplace_back(key);
  // Stored as the count after the push so slot0_collides can read it without the lock.
  assigned_slots_.store(static_cast<uint8_t>(slot_keys_.size()));
  return static_cast<uint8_t>(slot_keys_.size() - 1);
}

std::optional<ReceiverRegistry::Pair> ReceiverRegistry::diversity_pair_locked() {
  if (!diversity_) return std::nullopt;
  // The pair is the two smallest of (slot, key, address); further receivers take no part. Worked
  // out for every dock packet, so it keeps to two running minima and allocates nothing.
  auto before = [](const Member& a, const Member& b) {
    // Slots are distinct per key, so the slot decides and the primary is the listed receiver with
    // the smallest slot.
    return std::tie(a.slot, *a.key, *a.address) < std::tie(b.slot, *b.key, *b.address);
  };
  std::optional<Member> first, second;
  for (const auto& [key, address] : addresses_) {
    if (!listed_locked(key)) continue;
    auto slot = assign_slot_locked(key);
    // A listed key with no slot yet is assigned one here; keys left without a slot are skipped.
    if (!slot) continue;
    // The pointers point into addresses_ and are valid only while the lock is held and addresses_
    // is unchanged.
    Member m{*slot, &key, &address};
    if (!first || before(m, *first)) {
      second = first;
      first = m;
    } else if (!second || before(m, *second)) {
      second = m;
    }
  }
  // Fewer than two eligible receivers means no pair.
  if (!second) return std::nullopt;
  return Pair{*first, *second};
}

bool ReceiverRegistry::listed_locked(std::string_view key) const {
  return std::any_of(receivers_.begin(), receivers_.end(), [&](const auto& r) { return r.first == key; });
}

std::string ReceiverRegistry::joined_names_locked() const {
  std::string out;
  for (const auto& [key, name] : receivers_) {
    if (!out.empty()) out += " + ";
    out += name;
  }
  return out;
}

bool ReceiverRegistry::send_combined_status_locked() {
  auto combined = combined_pairing_status(slots_);
  // True when there is nothing to send or the send succeeded.
  return !combined || sender_.send(*combined);
}

// The receiver in slot 0 passes its ids unchanged, so its id k >= 32 would land on tracker k % 32
// of slot k / 32. While that slot belongs to another receiver the two would be mixed in one
// tracker record: such events are dropped, and each shadowed slot is logged once.
bool ReceiverRegistry::slot0_collides(const InputEvent& event) {
  auto id = tracker_id(event);
  if (!id || *id < kTrackersPerSlot) return false;
  // Example: id 40 gives other 1; it is dropped once slot 1 is assigned (assigned_slots_ at least
  // 2), while id 64 passes as long as slot 2 is free.
  const uint8_t other = *id / kTrackersPerSlot;
  if (other >= assigned_slots_.load()) return false;
  const auto bit = static_cast<uint8_t>(1u << other);
  // fetch_or returns the previous bits, so only the first drop for each shadowed slot logs.
  if (!(collisions_logged_.fetch_or(bit) & bit))
    logger()->warn("Tracker {} of the receiver in slot 0 has the id of a tracker in slot {}; its events are dropped",
                   *id, other);
  return true;
}

}  // namespace korvane::input
