// Field tables: the declared order, names and members of a record, for code that treats every
// record alike (the UI command codec, the debug texts of commands).
//
// A type has a table when `fields_of<T>()` compiles: command variants define a static `fields()`
// and `kName`; records defined elsewhere get a `FieldTable<T>` specialisation. Each entry names a
// member and says whether a command may leave it out (it then keeps the member's initialiser).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "server/model/settings.h"

namespace korvane::model {

template <class Owner, class T>
struct Field {
  using Type = T;
  std::string_view name;
  T Owner::*member;
  // Absent from a command: the member keeps its initialiser instead of the command being refused.
  bool has_default;
};

template <class Owner, class T>
constexpr Field<Owner, T> field(std::string_view name, T Owner::*member, bool has_default = false) {
  return {name, member, has_default};
}

template <class T>
struct FieldTable;

template <class T>
constexpr auto fields_of() {
  if constexpr (requires { T::fields(); })
    return T::fields();
  else
    return FieldTable<T>::fields();
}

template <class T>
constexpr std::string_view record_name() {
  if constexpr (requires { T::kName; })
    return T::kName;
  else
    return FieldTable<T>::kName;
}

template <class T>
concept HasFields = requires {
  fields_of<T>();
};

template <class T>
inline constexpr size_t kFieldCount = std::tuple_size_v<decltype(fields_of<T>())>;

// The field names in declared order.
template <class T>
constexpr auto field_names() {
  return std::apply([](auto... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; }, fields_of<T>());
}

// Calls `fn(field)` with the table entry of field `i` (no call when i is out of range).
template <class T, class Fn>
constexpr void with_field(size_t i, Fn&& fn) {
  constexpr auto fields = fields_of<T>();
  [&]<size_t... I>(std::index_sequence<I...>) { ((I == i ? (fn(std::get<I>(fields)), 0) : 0), ...); }
  (std::make_index_sequence<std::tuple_size_v<decltype(fields)>>{});
}

// Calls `fn(field)` for every table entry in declared order.
template <class T, class Fn>
constexpr void for_each_field(Fn&& fn) {
  std::apply([&](auto... f) { (fn(f), ...); }, fields_of<T>());
}

// The nine settings records that UI commands carry whole, in their declared member order.
template <>
struct FieldTable<OscSettings> {
  static constexpr std::string_view kName = "OscSettings";
  static constexpr auto fields() {
    return std::tuple{field("enabled", &OscSettings::enabled), field("address", &OscSettings::address),
                      field("port", &OscSettings::port), field("send_head", &OscSettings::send_head)};
  }
};

template <>
struct FieldTable<SteamVrSettings> {
  static constexpr std::string_view kName = "SteamVrSettings";
  static constexpr auto fields() {
    return std::tuple{field("enabled", &SteamVrSettings::enabled),
                      field("driver_port", &SteamVrSettings::driver_port),
                      field("fluid", &SteamVrSettings::fluid),
                      field("extra_smoothing_ms", &SteamVrSettings::extra_smoothing_ms),
                      field("adaptive_smoothing", &SteamVrSettings::adaptive_smoothing),
                      field("on_body", &SteamVrSettings::on_body)};
  }
};

template <>
struct FieldTable<DriftSettings> {
  static constexpr std::string_view kName = "DriftSettings";
  static constexpr auto fields() {
    return std::tuple{field("enabled", &DriftSettings::enabled), field("hinge", &DriftSettings::hinge)};
  }
};

template <>
struct FieldTable<TapSettings> {
  static constexpr std::string_view kName = "TapSettings";
  static constexpr auto fields() {
    return std::tuple{field("enabled", &TapSettings::enabled),         field("taps", &TapSettings::taps),
                      field("threshold", &TapSettings::threshold),     field("window_ms", &TapSettings::window_ms),
                      field("debounce_ms", &TapSettings::debounce_ms), field("cooldown_ms", &TapSettings::cooldown_ms)};
  }
};

template <>
struct FieldTable<UpdateSettings> {
  static constexpr std::string_view kName = "UpdateSettings";
  static constexpr auto fields() {
    return std::tuple{field("check", &UpdateSettings::check), field("dock", &UpdateSettings::dock),
                      field("diversity", &UpdateSettings::diversity)};
  }
};

template <>
struct FieldTable<LatencySettings> {
  static constexpr std::string_view kName = "LatencySettings";
  static constexpr auto fields() { return std::tuple{field("compensate", &LatencySettings::compensate)}; }
};

template <>
struct FieldTable<FilteringSettings> {
  static constexpr std::string_view kName = "FilteringSettings";
  static constexpr auto fields() {
    return std::tuple{field("mode", &FilteringSettings::mode), field("amount", &FilteringSettings::amount)};
  }
};

template <>
struct FieldTable<FeetSettings> {
  static constexpr std::string_view kName = "FeetSettings";
  static constexpr auto fields() {
    return std::tuple{field("floor_clip", &FeetSettings::floor_clip), field("plant", &FeetSettings::plant),
                      field("on_foot", &FeetSettings::on_foot)};
  }
};

template <>
struct FieldTable<BodyProportions> {
  static constexpr std::string_view kName = "BodyProportions";
  static constexpr auto fields() {
    using B = BodyProportions;
    return std::tuple{field("height", &B::height),
                      field("head", &B::head),
                      field("upper_spine", &B::upper_spine),
                      field("lower_spine", &B::lower_spine),
                      field("pelvis", &B::pelvis),
                      field("hip_width", &B::hip_width),
                      field("upper_leg", &B::upper_leg),
                      field("lower_leg", &B::lower_leg),
                      field("foot", &B::foot),
                      field("ankle", &B::ankle),
                      field("shoulder_width", &B::shoulder_width),
                      field("upper_arm", &B::upper_arm),
                      field("lower_arm", &B::lower_arm)};
  }
};

}  // namespace korvane::model
