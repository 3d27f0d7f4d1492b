/*
 * Implements the learned-state file declared in learned.h. Reading and writing go through the
 * shared record helpers in record_json.h. The fingerprint is a hash of the compact text of the
 * calibration store followed by the role pairs. At start-up, seed_learned computes the
 * fingerprint, validates the loaded state against it and derives the seeds. While running,
 * learned_save_due decides when to try a save, learned_state_to_save builds the record and
 * compares it with the last one saved, and learned_file_text turns it into text.
 */
#include "server/model/learned.h"

#include <cmath>

#include "common/quat.h"
#include "common/rotation.h"
#include "server/model/record_json.h"

namespace korvane::model {
namespace {

// Both members must be finite. The writer and the validator both use this test, so they drop the
// same hinge entries.
bool finite(const HingeOffsets& h) { return std::isfinite(h.heading) && std::isfinite(h.around); }

// FNV-1a, 64 bits.
constexpr uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

// Each byte is XORed into the hash and then multiplied by the prime. Iterating as unsigned char
// makes bytes above 0x7f enter as 128 to 255 instead of being sign-extended. Empty input returns
// the offset basis.
uint64_t fnv1a(std::string_view bytes) {
  uint64_t hash = kFnvOffsetBasis;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= kFnvPrime;
  }
  return hash;
}

}  // namespace

Result<LearnedState> read_learned_state(json::Reader& r) {
  return detail::read_as<LearnedState>(r, RecordSource::learned);
}

Result<LearnedState> parse_learned_json(std::string_view text) {
  return detail::parse_file<LearnedState>(text, RecordSource::learned);
}

void write_hinge_offsets(json::Writer& w, const HingeOffsets& h) { detail::write_value(w, h); }

void write_learned_state(json::Writer& w, const LearnedState& s) {
  // Only what reads back: the validation would drop non-finite entries on reading anyway.
  LearnedState stored;
  stored.saved_at = s.saved_at;
  stored.fingerprint = s.fingerprint;
  for (const auto& [role, angle] : s.drift)
    if (std::isfinite(angle)) stored.drift.emplace(role, angle);
  for (const auto& [role, offsets] : s.hinge)
    if (finite(offsets)) stored.hinge.emplace(role, offsets);
  if (s.latency && std::isfinite(*s.latency)) stored.latency = s.latency;
  detail::write_value(w, stored);
}

std::string learned_file_text(const LearnedState& s) {
  std::string out;
  out.reserve(128);
  json::Writer w(out, json::Style::Pretty);
  write_learned_state(w, s);
  return out;
}

void write_role_pairs(json::Writer& w, const std::map<uint8_t, TrackerSettings>& trackers) {
  w.begin_array();
  for (const auto& [id, tracker] : trackers) {
    w.begin_array();
    w.u64(id);
    w.string(name(tracker.role));
    w.end_array();
  }
  w.end_array();
}

uint64_t learned_fingerprint(const CalibrationStore& calibration, const Settings& settings) {
  // Neither part can fail to be written here: a non-finite calibration value is written as null in
  // the compact form, and still changes the text.
  std::string text;
  json::Writer w(text, json::Style::Compact);
  // The order of the two parts inside the array is part of the hash. Swapping them, or changing
  // either writer's compact text, changes every fingerprint, so every stored file would count as
  // another set-up.
  w.begin_array();
  write_calibration_store(w, calibration);
  write_role_pairs(w, settings.trackers);
  w.end_array();
  return fnv1a(text);
}

LearnedState validate_learned(LearnedState s, uint64_t fingerprint, uint64_t unix_now) {
  const bool same_setup = s.fingerprint == fingerprint;
  // A saved_at in the future gives an age of 0 instead of wrapping around. For example, now 1000
  // and saved 1500 gives age 0, not close to 2^64.
  const uint64_t age = unix_now > s.saved_at ? unix_now - s.saved_at : 0;
  const bool fresh = same_setup && s.saved_at != 0 && age <= kLearnedMaxAge;
  if (!fresh) {
    s.drift.clear();
    // Headings are zeroed before the finiteness sweep below. A stale entry with a NaN heading
    // therefore survives, and only its `around` decides whether it is kept.
    for (auto& [role, offsets] : s.hinge) offsets.heading = 0.0f;
    if (!same_setup) s.hinge.clear();
  }
  // These sweeps run in every case, fresh or not.
  std::erase_if(s.drift, [](const auto& entry) { return !std::isfinite(entry.second); });
  std::erase_if(s.hinge, [](const auto& entry) { return !finite(entry.second); });
  if (s.latency && !std::isfinite(*s.latency)) s.latency.reset();
  return s;
}

LearnedSeed seed_learned(LearnedState loaded, const CalibrationStore& calibration, const Settings& settings,
                         uint64_t unix_now) {
  LearnedSeed seed;
  seed.validated = validate_learned(std::move(loaded), learned_fingerprint(calibration, settings), unix_now);
  // For example, a stored 4.0 becomes 4.0 − 2π, about −2.283.
  for (const auto& [role, angle] : seed.validated.drift) seed.anchor_drift.emplace(role, wrap_angle(angle));
  seed.hinge = seed.validated.hinge;
  // The range check only decides the seed. An out-of-range latency such as 0.15 stays in
  // `validated` and is written again on the next save.
  if (const auto& latency = seed.validated.latency; latency && *latency >= 0.0f && *latency <= kLatencySeedMax)
    seed.latency_seed = latency;
  return seed;
}

bool learned_unchanged(const LearnedState& a, const LearnedState& b) {
  // The float comparisons of the maps and the optional are exact, and false for NaN.
  return a.fingerprint == b.fingerprint && a.drift == b.drift && a.hinge == b.hinge && a.latency == b.latency;
}

std::optional<LearnedState> learned_state_to_save(LearnedSnapshot snapshot, const LearnedState& last_saved,
                                                  bool force) {
  if (!snapshot.any_tracker_active) return std::nullopt;
  // With no current estimate, the saved latency is carried on. An estimator that has not measured
  // yet then neither erases the stored value nor counts as a change.
  LearnedState next{.saved_at = snapshot.unix_now,
                    .fingerprint = snapshot.fingerprint,
                    .drift = std::move(snapshot.drift),
                    .hinge = std::move(snapshot.hinge),
                    .latency = snapshot.current_latency ? snapshot.current_latency : last_saved.latency};
  // `force` skips only this comparison. The inactive check above still returns nothing.
  if (!force && learned_unchanged(next, last_saved)) return std::nullopt;
  return next;
}

bool learned_save_due(OptInstant& last_attempt, Instant now) {
  if (!last_attempt) {
    last_attempt = now;
    return false;
  }
  // A call inside the interval leaves `last_attempt` alone, so the 30 s are counted from the last
  // due attempt. For example, first call at t0, then false at t0+29.999 s, true at t0+30 s, false
  // at t0+59 s.
  if (since(now, *last_attempt) < std::chrono::seconds(kLearnedSaveInterval)) return false;
  last_attempt = now;
  return true;
}

}  // namespace korvane::model
