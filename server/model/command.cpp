/*
 * Builds the debug text of a command. describe_command visits the held variant, writes its kName,
 * and describe_fields walks that variant's fields() list, appending each "name: value" pair inside
 * braces; describe_value picks how to write each value by its type at compile time. Enum values go
 * through capitalised_name, strings are quoted, and a settings record is written as its compact
 * JSON.
 */
#include "server/model/command.h"

#include <cmath>

#include <fmt/format.h>

#include "common/float_text.h"
#include "server/model/record_json.h"

namespace korvane::model {
namespace {

using cmd::for_each_field;
using cmd::HasFields;
using cmd::kFieldCount;

// Declared ahead because describe_fields calls it before its definition.
template <class T>
void describe_value(std::string& out, const T& value);

// The "{:?}" format writes the text quoted, with its special characters escaped.
void describe_text(std::string& out, const std::string& s) { fmt::format_to(std::back_inserter(out), "{:?}", s); }

template <HasFields T>
void describe_fields(std::string& out, const T& value) {
  constexpr size_t kCount = kFieldCount<T>;
  // A variant without fields gets no braces at all, e.g. "ClearCalibration".
  if constexpr (kCount != 0) {
    out += " {";
    bool first = true;
    for_each_field<T>([&](auto f) {
      out += first ? " " : ", ";
      first = false;
      out += f.name;
      out += ": ";
      describe_value(out, value.*f.member);
    });
    out += " }";
  }
}

template <class T>
void describe_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, float>) {
    // Finite floats use the shared float text; NaN and the infinities fall back to fmt's own text.
    if (std::isfinite(value))
      append_f32(out, value);
    else
      fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (std::is_integral_v<T>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (std::is_enum_v<T>) {
    // The enum's snake_case name is capitalised, so right_knee becomes "RightKnee".
    out += capitalised_name(name(value));
  } else if constexpr (std::is_same_v<T, std::string>) {
    describe_text(out, value);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (!value) {
      out += "None";
      return;
    }
    out += "Some(";
    describe_text(out, *value);
    out += ')';
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ", ";
      describe_text(out, value[i]);
    }
    out += ']';
  } else {
    // A settings record: its compact JSON text.
    detail::append_compact(value, out);
  }
}

}  // namespace

std::string capitalised_name(std::string_view snake) {
  std::string out;
  out.reserve(snake.size());
  // The first letter and every letter after an underscore are raised; underscores are dropped and
  // only ASCII lowercase letters change, so "a__b" becomes "AB" and digits stay as they are.
  bool upper = true;
  for (char c : snake) {
    if (c == '_') {
      upper = true;
      continue;
    }
    out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    upper = false;
  }
  return out;
}

std::string describe_command(const Command& command) {
  return std::visit(
      [](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // The text starts with the variant's debug name, e.g. "SetRole", and the fields follow.
        std::string out(V::kName);
        describe_fields(out, v);
        return out;
      },
      command.value());
}

}  // namespace korvane::model
