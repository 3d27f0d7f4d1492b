// Tables of names (JSON names, log names, display texts) for the values of an enumeration.
//
// A table is built from the enumeration's last value, so a table with a name missing or one too
// many does not compile:
//
//   enum class Side : uint8_t { left, right };
//   inline constexpr auto kSideNames = enum_names<Side::right>({"left", "right"});
//   kSideNames[Side::left] == "left"
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

namespace korvane {

template <class E, size_t N>
requires std::is_enum_v<E>
struct EnumNames {
  std::array<std::string_view, N> names;

  constexpr std::string_view operator[](E value) const { return names[static_cast<size_t>(value)]; }
  constexpr std::string_view operator[](size_t index) const { return names[index]; }
  static constexpr size_t size() { return N; }
  constexpr auto begin() const { return names.begin(); }
  constexpr auto end() const { return names.end(); }
  // Every name in number order, for lookups by name and "expected one of" texts.
  constexpr std::span<const std::string_view> all() const { return names; }
  constexpr operator std::span<const std::string_view>() const { return names; }
};

// The names of the values from 0 to `Last`, in number order.
template <auto Last, size_t N>
requires std::is_enum_v<decltype(Last)>
consteval EnumNames<decltype(Last), N> enum_names(const std::string_view (&names)[N]) {
  static_assert(N == static_cast<size_t>(Last) + 1, "one name per value of the enumeration, in number order");
  EnumNames<decltype(Last), N> out{};
  for (size_t i = 0; i < N; ++i) out.names[i] = names[i];
  return out;
}

}  // namespace korvane
