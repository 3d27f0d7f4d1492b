// How one field of a UI command or of a settings record inside it is read and written, chosen by
// the field's C++ type. Shared by the command codec and the record readers; not for other callers.
//
// Reading (the page's JSON):
//   uint8_t/uint16_t/uint32_t  an integer within the type's range; a number with a fraction or an
//                              exponent (or beyond 64 bits, or -0) is the wrong kind
//   float                      any number, to the nearest 32-bit float; beyond the float range an
//                              infinity of the number's sign
//   bool, std::string          true/false, a string
//   optional<string>           null (absent) or a string
//   vector<string>             an array of strings
//   enums                      a name, or {"name": null} / {"name": {}}; never a number
//   settings records           an object or a positional array (command_records.h)
// Writing is the compact form of the recording's command events.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "common/error.h"
#include "common/float_text.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "server/model/command.h"
#include "server/model/command_fields.h"
#include "server/model/roles.h"
#include "server/protocols/ui/command_records.h"

namespace korvane::protocols::ui::detail {

template <class E>
constexpr auto enum_names() {
  if constexpr (std::is_same_v<E, model::TrackerRole>)
    return model::kRoleNames;
  else if constexpr (std::is_same_v<E, model::MountingOrientation>)
    return model::kMountingNames;
  else if constexpr (std::is_same_v<E, model::FilterMode>)
    return model::kFilterModeNames;
  else if constexpr (std::is_same_v<E, model::ResetKind>)
    return model::kResetKindNames;
  else if constexpr (std::is_same_v<E, model::BodyMark>)
    return model::kBodyMarkNames;
}

// One of the nine records that commands carry whole.
template <class T>
concept SettingsRecord = requires(json::Writer& w, const T& v) {
  write_settings_record(w, v);
};

template <class T>
Status read_value(json::Reader& r, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    out = KORVANE_TRY(r.read_bool());
  } else if constexpr (std::is_same_v<T, uint8_t>) {
    out = static_cast<uint8_t>(KORVANE_TRY(r.read_uint(UINT8_MAX, "u8")));
  } else if constexpr (std::is_same_v<T, uint16_t>) {
    out = static_cast<uint16_t>(KORVANE_TRY(r.read_uint(UINT16_MAX, "u16")));
  } else if constexpr (std::is_same_v<T, uint32_t>) {
    out = static_cast<uint32_t>(KORVANE_TRY(r.read_uint(UINT32_MAX, "u32")));
  } else if constexpr (std::is_same_v<T, float>) {
    out = f32_from_f64(KORVANE_TRY(r.read_number("f32")));
  } else if constexpr (std::is_enum_v<T>) {
    out = static_cast<T>(KORVANE_TRY(model::read_command_enum(r, enum_names<T>())));
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = KORVANE_TRY(r.read_string());
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (KORVANE_TRY(r.read_null()))
      out.reset();
    else
      out = KORVANE_TRY(r.read_string("a string or null"));
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    KORVANE_TRY(r.begin_array("a sequence of strings"));
    out.clear();
    while (KORVANE_TRY(r.next_element())) out.push_back(KORVANE_TRY(r.read_string()));
  } else {
    static_assert(SettingsRecord<T>, "a field of a kind the command codec does not read");
    out = KORVANE_TRY(read_settings_record_for_command<T>(r));
  }
  return {};
}

template <class T>
void write_value(json::Writer& w, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_integral_v<T>) {
    w.u64(v);
  } else if constexpr (std::is_same_v<T, float>) {
    w.f32(v);  // null when not finite
  } else if constexpr (std::is_enum_v<T>) {
    w.string(model::name(v));
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, std::optional<std::string>>) {
    if (v)
      w.string(*v);
    else
      w.null();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    w.begin_array();
    for (const auto& s : v) w.string(s);
    w.end_array();
  } else {
    static_assert(SettingsRecord<T>, "a field of a kind the command codec does not write");
    write_settings_record(w, v);
  }
}

// The members of a record with a field table, in declared order, without the braces.
template <class T>
void write_members(json::Writer& w, const T& v) {
  model::cmd::for_each_field<T>([&](auto f) {
    w.key(f.name);
    write_value(w, v.*f.member);
  });
}

// Reads field `i` of `out` from `r`.
template <class T>
Status read_field(json::Reader& r, T& out, size_t i) {
  Status status;
  model::cmd::with_field<T>(i, [&](auto f) { status = read_value(r, out.*f.member); });
  return status;
}

}  // namespace korvane::protocols::ui::detail
