// Field tables of the command variants: the declared order, names and members of each variant's
// fields, for code that treats every variant alike (the UI command codec, the debug texts).
//
// A variant lists its fields in a static `fields()`. Each entry names a member and says whether a
// command may leave it out (it then keeps the member's initialiser). The settings records that
// some commands carry have their own tables beside their JSON forms (settings_json.h).
#pragma once

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

namespace korvane::model::cmd {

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
concept HasFields = requires {
  T::fields();
};

template <class T>
constexpr auto fields_of() {
  return T::fields();
}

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

}  // namespace korvane::model::cmd
