// The SteamVR side of the engine: the driver's feedback with the headset and controller poses, and
// the body measurements taken from them.
//
// A measurement collects samples for 0.7 s and takes their median (the upper middle value of an
// even count), so a few bad frames cannot move the result.
#include <algorithm>
#include <compare>
#include <utility>

#include "common/log.h"
#include "server/body/proportions.h"
#include "server/engine/engine.h"
#include "server/engine/engine_limits.h"
#include "server/engine/engine_steps.h"
#include "server/engine/notice_text.h"

namespace korvane::engine {
namespace {

using model::MeasureKind;
using model::NoticeLevel;

// How long a measurement collects samples.
constexpr Duration kMeasureTime = std::chrono::milliseconds(700);
// A measurement with fewer samples was cut short.
constexpr size_t kMeasureMinSamples = 5;
// The oldest driver protocol that carries everything the engine needs.
constexpr uint8_t kDriverVersion = 4;

bool finite(Vec3 p, Quat q) { return p.finite() && q.finite(); }

// The value at index count / 2 of the sorted samples. The samples are finite (poses that are not
// are dropped on arrival), and the order is total anyway, so a bad value cannot break the sort.
float median(std::vector<float>& values) {
  std::ranges::sort(values, [](float a, float b) { return std::strong_order(a, b) < 0; });
  return values[values.size() / 2];
}

std::string_view mark_label(model::BodyMark mark) {
  switch (mark) {
    case model::BodyMark::knee:
      return "Rodilla";
    case model::BodyMark::hip:
      return "Cadera";
    case model::BodyMark::shoulder:
      return "Hombro";
  }
  return "";
}

std::optional<float>& mark_slot(model::BodyMarks& marks, model::BodyMark mark) {
  switch (mark) {
    case model::BodyMark::knee:
      return marks.knee;
    case model::BodyMark::hip:
      return marks.hip;
    case model::BodyMark::shoulder:
      break;
  }
  return marks.shoulder;
}

// The controller a mark is touched with: the right-hand one, else the only one of the list.
const ControllerPose* mark_controller(const std::vector<ControllerPose>& list) {
  for (const auto& c : list)
    if (c.hand == model::Hand::right) return &c;
  return list.size() == 1 ? &list.front() : nullptr;
}

// The latency the "state" message shows, in whole milliseconds.
std::optional<uint16_t> shown_latency(const LatencyEstimator& estimator) {
  auto l = estimator.latency();
  return l ? std::optional<uint16_t>(latency_millis(*l)) : std::nullopt;
}

}  // namespace

SteamVrLinkView Engine::steamvr_link() const {
  return {.feedback_at = feedback_at, .headset_at = headset_at, .latency = latency[0].latency()};
}

std::optional<size_t> controller_slot(model::Hand hand) {
  switch (hand) {
    case model::Hand::left:
      return 0;
    case model::Hand::right:
      return 1;
    default:
      return std::nullopt;
  }
}

bool link_alive(OptInstant feedback_at, Instant now) { return younger_than(feedback_at, now, kLinkAlive); }

bool headset_fresh(OptInstant headset_at, Instant now) { return younger_than(headset_at, now, kPoseFresh); }

bool headset_present(OptInstant feedback_at, OptInstant headset_at, Instant now) {
  // While the driver link is alive, a headset SteamVR reported once stays where it was last seen.
  return headset_fresh(headset_at, now) || (link_alive(feedback_at, now) && headset_at.has_value());
}

bool Engine::link_alive(Instant now) const { return engine::link_alive(feedback_at, now); }

bool Engine::headset_fresh(Instant now) const { return engine::headset_fresh(headset_at, now); }

bool Engine::headset_present(Instant now) const { return engine::headset_present(feedback_at, headset_at, now); }

void Engine::apply_driver_feedback(const DriverFeedback& feedback, Instant now) {
  if (driver_version != feedback.version) {
    driver_version = feedback.version;
    if (feedback.version < kDriverVersion)
      push_notice(NoticeLevel::error,
                  "El driver de SteamVR está desactualizado: reinstálalo para que aparezcan los trackers");
  }
  update_headset_pose(feedback.headset, now);
  update_controller_poses(feedback.controllers, now);
}

void Engine::update_headset_pose(const HeadsetPose& pose, Instant now) {
  bool was_linked = link_alive(now);
  bool was_fresh = headset_fresh(now);
  auto was_latency = shown_latency(latency[0]);

  feedback_at = now;
  // The pose comes from another process: one that is not finite counts as not valid.
  bool valid = pose.valid && finite(pose.position, pose.rotation);
  if (pose.valid && !valid)
    log::get("motion_tracker_server::engine")->debug("Dropped a headset pose that is not finite");
  if (valid) {
    headset_rotation = pose.rotation;
    headset_position = pose.position;
    headset_at = now;
    latency[0].stamp_steamvr(pose.rotation, now);
    if (measurement) {
      if (measurement->kind == MeasureKind::height) {
        measurement->primary.push_back(pose.position.y);
      } else if (model::measured_mark(measurement->kind)) {
        measurement->secondary.push_back(pose.position.y);
      }
    }
  }

  if (was_linked != link_alive(now) || was_fresh != headset_fresh(now) || was_latency != shown_latency(latency[0]))
    dirty = true;
}

void Engine::update_controller_poses(std::vector<ControllerPose> list, Instant now) {
  // The poses come from another process: an entry that is not finite is dropped.
  auto bad = std::ranges::remove_if(list, [](const ControllerPose& c) { return !finite(c.position, c.rotation); });
  if (!bad.empty()) {
    log::get("motion_tracker_server::engine")->debug("Dropped {} controller poses that are not finite", bad.size());
    list.erase(bad.begin(), bad.end());
  }

  if (measurement && measurement->kind == MeasureKind::floor && !list.empty()) {
    float lowest = list.front().position.y;
    for (const auto& c : list) lowest = std::min(lowest, c.position.y);
    measurement->primary.push_back(lowest);
  } else if (measurement && measurement->kind == MeasureKind::arms && list.size() == 2) {
    measurement->primary.push_back((list[0].position - list[1].position).length());
  }

  for (const auto& c : list) {
    const std::optional<size_t> slot = controller_slot(c.hand);
    if (!slot) continue;
    latency[*slot + 1].stamp_steamvr(c.rotation, now);
    controller_slots[*slot] = {c.rotation, c.position, now};
  }

  if (measurement && model::measured_mark(measurement->kind)) {
    if (const ControllerPose* c = mark_controller(list)) measurement->primary.push_back(c->position.y);
  }

  controllers = std::move(list);
  controllers_at = now;
}

void Engine::start_measurement(MeasureKind kind, Instant now) {
  bool headset = headset_fresh(now);
  bool listed = younger_than(controllers_at, now, kPoseFresh);
  size_t count = listed ? controllers.size() : 0;

  const char* missing = nullptr;
  switch (kind) {
    case MeasureKind::floor:
      if (count == 0) missing = "No se detecta ningún control de SteamVR";
      break;
    case MeasureKind::height:
      if (!headset) missing = "No se detecta el visor de SteamVR";
      break;
    case MeasureKind::arms:
      if (count != 2) missing = "Enciende los dos controles de SteamVR";
      break;
    case MeasureKind::knee_mark:
    case MeasureKind::hip_mark:
    case MeasureKind::shoulder_mark:
      if (!headset || !listed || !mark_controller(controllers))
        missing = "Hacen falta el visor y un control de SteamVR";
      break;
  }
  if (missing) {
    push_notice(NoticeLevel::warning, missing);
    return;
  }
  measurement = Measurement{kind, now, {}, {}};
  dirty = true;
}

void Engine::complete_measurement(Instant now) {
  if (!measurement || since(now, measurement->started_at) < kMeasureTime) return;
  Measurement m = std::move(*measurement);
  measurement.reset();
  dirty = true;

  if (m.primary.size() < kMeasureMinSamples) {
    push_notice(NoticeLevel::warning, "Medición cancelada: SteamVR dejó de enviar datos");
    return;
  }
  float value = median(m.primary);
  float floor = settings_.floor_offset;
  auto& props = settings_.body;

  switch (m.kind) {
    case MeasureKind::floor: {
      settings_.floor_offset = value;
      save_settings();
      auto cm = signed_tenths_text(value * 100.0f);
      if (std::fabs(value) > 0.05f) {
        push_notice(NoticeLevel::warning,
                    fmt::format("Suelo medido a {} cm del suelo de SteamVR: revisa el room setup", cm));
      } else {
        push_notice(NoticeLevel::success, fmt::format("Suelo medido ({} cm)", cm));
      }
      return;
    }
    case MeasureKind::height: {
      using B = model::BodyProportions;
      float h = std::clamp((value - floor) / B::kHeadsetShare, B::kMinHeight, B::kMaxHeight);
      props = model::BodyProportions::for_height(h);
      settings_.body_fit.last.reset();
      save_settings();
      push_notice(NoticeLevel::success, fmt::format("Altura calibrada: {} cm", whole_text(h * 100.0f)));
      return;
    }
    case MeasureKind::arms: {
      // The span runs from wrist to wrist across the shoulders; 8 cm of hand each side.
      float arm = (value - props.shoulder_width) * 0.5f - 0.08f;
      if (arm >= 0.3f && arm <= 1.0f && arm >= 0.22f * props.height) {
        props.upper_arm = arm * 0.53125f;
        props.lower_arm = arm * 0.46875f;
        save_settings();
        push_notice(NoticeLevel::success, fmt::format("Brazos calibrados: {} cm hombro a muñeca",
                                                      whole_text((props.upper_arm + props.lower_arm) * 100.0f)));
      } else {
        push_notice(
            NoticeLevel::warning,
            fmt::format("Medición de brazos descartada ({} cm entre controles): extiende bien los brazos en cruz",
                        whole_text(value * 100.0f)));
      }
      return;
    }
    case MeasureKind::knee_mark:
    case MeasureKind::hip_mark:
    case MeasureKind::shoulder_mark:
      break;
  }

  model::BodyMark mark = *model::measured_mark(m.kind);
  float v = value - floor;
  mark_slot(marks, mark) = v;
  if (!m.secondary.empty()) head_heights.push_back(median(m.secondary) - floor);
  push_notice(NoticeLevel::info, fmt::format("{}: {} cm del suelo", mark_label(mark), whole_text(v * 100.0f)));
  if (!marks.knee || !marks.hip || !marks.shoulder) return;

  model::BodyMarks taken = std::exchange(marks, {});
  std::vector<float> heads = std::exchange(head_heights, {});
  if (heads.empty()) return;
  float standing = median(heads);
  auto measured = body::proportions_from_height(standing, *taken.knee, *taken.hip, *taken.shoulder);
  if (!measured) {
    push_notice(
        NoticeLevel::warning,
        "Medidas descartadas: no cuadran con tu altura. Mide el suelo y repite tocando bien cada punto, de pie y "
        "derecho");
    return;
  }
  // The arms have their own measurement: only the lengths up to the shoulders are taken.
  float upper_arm = props.upper_arm;
  float lower_arm = props.lower_arm;
  props = *measured;
  props.upper_arm = upper_arm;
  props.lower_arm = lower_arm;
  settings_.body_fit.last.reset();
  save_settings();
  push_notice(NoticeLevel::success,
              fmt::format("Cuerpo medido: muslo {} cm, pierna {} cm, torso {} cm", whole_text(props.upper_leg * 100.0f),
                          whole_text(props.lower_leg * 100.0f),
                          whole_text((props.upper_spine + props.lower_spine + props.pelvis) * 100.0f)));
}

model::DevicesView Engine::devices_view(Instant now) const {
  model::DevicesView view;
  if (headset_fresh(now)) view.hmd = headset_position;
  if (younger_than(controllers_at, now, kPoseFresh)) {
    view.controllers.reserve(controllers.size());
    for (const auto& c : controllers) view.controllers.push_back({c.hand, c.position});
  }
  if (measurement) view.measuring = measurement->kind;
  view.marks = marks;
  return view;
}

}  // namespace korvane::engine
