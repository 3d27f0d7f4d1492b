// What the engine learns while it runs and keeps across restarts (learned.json): the heading drift
// correction per role, the offsets of the four hinge joints and the measured latency.
//
// A 64-bit FNV-1a fingerprint ties the saved values to the tracker calibration and role assignment
// they were learned with. At start-up drift and hinge are used only while the fingerprint matches;
// drift only while the file is at most 1800 s old (stale hinge offsets keep `around` and lose their
// heading); a finite latency survives in every case.
//
// JSON (file form): {"saved_at": u64, "fingerprint": u64, "drift": {role: number},
// "hinge": {role: {"heading": number, "around": number}}, "latency": number or null}. Reading
// follows the stored-record rules (object or positional array, unknown keys skipped, a repeated
// key refused, a repeated role keeps the later entry); a number beyond the 32-bit float range
// reads as an infinity, which the validation removes.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "common/time.h"
#include "server/model/calibration.h"
#include "server/model/hinge_offsets.h"
#include "server/model/roles.h"
#include "server/model/settings.h"

namespace korvane::model {

struct LearnedState {
  // Unix time of the save in whole seconds; 0 when the clock gave no valid time.
  uint64_t saved_at = 0;
  // learned_fingerprint of the set-up the values belong to.
  uint64_t fingerprint = 0;
  // Per role, the heading correction in radians that the heading anchor applies.
  std::map<TrackerRole, float> drift;
  // Per hinge joint, keyed by the role of its lower segment (ankles and hands).
  std::map<TrackerRole, HingeOffsets> hinge;
  // Measured latency in seconds.
  std::optional<float> latency;

  friend bool operator==(const LearnedState&, const LearnedState&) = default;
};

// A state older than this (seconds) has lost its drift.
inline constexpr uint64_t kLearnedMaxAge = 1800;
// Seconds between two scheduled save attempts.
inline constexpr int kLearnedSaveInterval = 30;
// A stored latency seeds the estimator only within [0, kLatencySeedMax] seconds.
inline constexpr float kLatencySeedMax = 0.1f;

// ---- JSON.

Result<LearnedState> read_learned_state(json::Reader& r);
// A whole learned.json text: one record and nothing but white space after it.
Result<LearnedState> parse_learned_json(std::string_view text);

// Writers in the writer's style. A drift or hinge entry that is not finite is left out (a null
// would make the whole file unreadable, and the validation drops such entries anyway); a latency
// that is absent or not finite is written as null, which reads back as absent.
void write_hinge_offsets(json::Writer& w, const HingeOffsets& h);
void write_learned_state(json::Writer& w, const LearnedState& s);
// The text of learned.json. Never fails.
std::string learned_file_text(const LearnedState& s);

// ---- Fingerprint.

// The (tracker id, role) pairs of every entry of `trackers`, in ascending id, as an array of
// two-element arrays: [[0,"waist"],[1,"chest"]].
void write_role_pairs(json::Writer& w, const std::map<uint8_t, TrackerSettings>& trackers);
// 64-bit FNV-1a over the compact text "[" calibration "," role pairs "]". Names, addresses and
// every other setting do not enter it.
uint64_t learned_fingerprint(const CalibrationStore& calibration, const Settings& settings);

// ---- Start-up.

// `s` with what may not be used removed. Fresh means: same fingerprint, saved_at not 0 and at
// most kLearnedMaxAge seconds before `unix_now` (a saved_at after it counts as age 0). Not fresh:
// drift emptied and every hinge heading set to 0; with a different fingerprint hinge emptied too.
// Always: non-finite drift entries, hinge entries with a non-finite member and a non-finite latency
// are removed. saved_at and fingerprint stay as read.
LearnedState validate_learned(LearnedState s, uint64_t fingerprint, uint64_t unix_now);

// What the engine takes from the learned state at start-up.
struct LearnedSeed {
  // The validated state, whole: it becomes the engine's last saved state (an out-of-range latency
  // and hinge entries of other roles stay in it).
  LearnedState validated;
  // The heading anchor's per-role corrections: the validated drift, each wrapped into (-pi, pi].
  std::map<TrackerRole, float> anchor_drift;
  // For the hinge learner's load_hinge_offsets, which keeps only the four joints and clamps.
  std::map<TrackerRole, HingeOffsets> hinge;
  // Latency estimator 0's learned value: the validated latency when within [0, 0.1] s.
  std::optional<float> latency_seed;
};

// Fingerprints `calibration` and `settings` (as loaded), validates `loaded` against it and
// `unix_now` (whole seconds, 0 before 1970), and derives the seeds.
LearnedSeed seed_learned(LearnedState loaded, const CalibrationStore& calibration, const Settings& settings,
                         uint64_t unix_now);

// ---- Saving.

// True when `a` and `b` are equal apart from saved_at. Floats compare exactly: any change of a
// learned value counts, and a NaN never equals anything.
bool learned_unchanged(const LearnedState& a, const LearnedState& b);

// What the engine holds when a save is due, gathered into plain values.
struct LearnedSnapshot {
  // Whether some tracker of the live table has a last-activity time (a rotation or telemetry since
  // start). Without one nothing is saved, forced or not.
  bool any_tracker_active = false;
  uint64_t unix_now = 0;
  // learned_fingerprint of the engine's calibration store and settings.
  uint64_t fingerprint = 0;
  // The heading anchor's per-role corrections.
  std::map<TrackerRole, float> drift;
  // Every joint the hinge learner holds, with its current offsets.
  std::map<TrackerRole, HingeOffsets> hinge;
  // Latency estimator 0's current estimate (not its learned value).
  std::optional<float> current_latency;
};

// The record a save would write, or nothing: nothing when no tracker was active, or when not
// `force`d and the record is unchanged from `last_saved`. A snapshot without a current latency
// carries the latency of `last_saved` on.
std::optional<LearnedState> learned_state_to_save(LearnedSnapshot snapshot, const LearnedState& last_saved, bool force);

// The save schedule. `last_attempt` is the time of the last save attempt, none at first. The first
// call only records `now`; later, once at least kLearnedSaveInterval seconds have passed, it
// records `now` and returns true (a save is due, whatever it then does).
bool learned_save_due(OptInstant& last_attempt, Instant now);

}  // namespace korvane::model
