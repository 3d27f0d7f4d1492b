#include "server/protocols/ui/command_codec.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/float_text.h"
#include "common/json_reader.h"
#include "server/model/command_fields.h"
#include "server/model/roles.h"
#include "server/protocols/ui/command_records.h"

namespace korvane::protocols::ui {
namespace {

using model::Command;

// How one field of a command is read and written, chosen by its C++ type.
//
// Reading (the page's JSON):
//   uint8_t (a tracker id)  an integer from 0 to 255; a number with a fraction or an exponent (or
//                           beyond 64 bits, or -0) is the wrong kind
//   float                   any number, to the nearest 32-bit float; beyond the float range an
//                           infinity of the number's sign
//   bool, std::string       true/false, a string
//   optional<string>        null (absent) or a string
//   vector<string>          an array of strings
//   enums                   a name, or {"name": null} / {"name": {}}; never a number
//   settings records        an object or a positional array (command_records.h)
// Writing is the compact form of the recording's command events.

template <class E>
constexpr auto enum_names() {
  if constexpr (std::is_same_v<E, model::TrackerRole>)
    return model::kRoleNames;
  else if constexpr (std::is_same_v<E, model::MountingOrientation>)
    return model::kMountingNames;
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

// The fields of a command variant as object members, in declared order, without the braces.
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

// What the first pass keeps besides the tag: the members of the object form (any name, repeats
// included) or the elements of the array form, each as the text of one well-formed value.
struct Kept {
  bool array = false;
  std::vector<std::pair<std::string, std::string_view>> members;
  std::vector<std::string_view> elements;
};

// The fields' values are read on their own, without positions: a refusal of a field names what
// was wrong, not where.
json::Reader field_reader(std::string_view value) { return json::Reader(value, /*positions=*/false); }

// Fields with a default are trailing ones; this many must be given in the array form.
template <class V>
constexpr size_t required_count() {
  size_t n = 0, i = 0;
  model::cmd::for_each_field<V>([&](auto f) {
    ++i;
    if (!f.has_default) n = i;
  });
  return n;
}

template <class V>
std::string length_expected() {
  constexpr size_t kMin = required_count<V>(), kMax = model::cmd::kFieldCount<V>;
  if (kMin == kMax) return fmt::format("struct variant {} with {} elements", V::kName, kMax);
  return fmt::format("struct variant {} with {} to {} elements", V::kName, kMin, kMax);
}

template <class V>
Result<Command> decode_variant(const Kept& kept) {
  constexpr size_t kCount = model::cmd::kFieldCount<V>;
  constexpr auto kNames = model::cmd::field_names<V>();
  V out{};
  if (kept.array) {
    size_t given = std::min(kept.elements.size(), kCount);
    for (size_t i = 0; i < given; ++i) {
      auto r = field_reader(kept.elements[i]);
      KORVANE_TRY(read_field(r, out, i));
    }
    if (kept.elements.size() > kCount || given < required_count<V>())
      return fail(Error(json::invalid_length(kept.elements.size(), length_expected<V>())));
    return Command(std::move(out));
  }
  if constexpr (kCount > 0) {
    uint64_t seen = 0;
    for (const auto& [key, value] : kept.members) {
      size_t i = 0;
      while (i < kCount && kNames[i] != key) ++i;
      if (i == kCount) continue;
      if ((seen >> i) & 1u) return fail("duplicate field `{}`", key);
      seen |= uint64_t{1} << i;
      auto r = field_reader(value);
      KORVANE_TRY(read_field(r, out, i));
    }
    Status missing;
    size_t i = 0;
    model::cmd::for_each_field<V>([&](auto f) {
      if (missing && !((seen >> i) & 1u) && !f.has_default) missing = fail(Error(json::missing_field(f.name)));
      ++i;
    });
    KORVANE_TRY(missing);
  }
  return Command(std::move(out));
}

using VariantDecoder = Result<Command> (*)(const Kept&);

template <size_t... I>
constexpr std::array<VariantDecoder, sizeof...(I)> make_decoders(std::index_sequence<I...>) {
  return {&decode_variant<std::variant_alternative_t<I, Command::Value>>...};
}
constexpr auto kDecoders = make_decoders(std::make_index_sequence<Command::kCount>{});

// The tag: a string equal to one of the 42 "type" texts.
Result<size_t> read_tag(json::Reader& r) {
  auto tag = KORVANE_TRY(r.read_string("a command tag"));
  auto index = model::match_name(tag, model::kCommandTags);
  if (!index) return fail(r.error(index.error().cause()));
  return *index;
}

}  // namespace

Result<Command> decode_command(std::string_view text) {
  json::Reader r(text);
  Kept kept;
  size_t tag = 0;
  char c = r.peek();
  if (c == '{') {
    KORVANE_TRY(r.begin_object("a command"));
    bool has_tag = false;
    while (auto key = KORVANE_TRY(r.next_key())) {
      if (*key == "type") {
        if (has_tag) return fail(r.error("duplicate field `type`"));
        tag = KORVANE_TRY(read_tag(r));
        has_tag = true;
      } else {
        auto value = KORVANE_TRY(r.raw_value());
        kept.members.emplace_back(std::move(*key), value);
      }
    }
    if (!has_tag) return fail(r.error(json::missing_field("type")));
  } else if (c == '[') {
    kept.array = true;
    KORVANE_TRY(r.begin_array("a command"));
    if (!KORVANE_TRY(r.next_element())) return fail(r.error(json::missing_field("type")));
    tag = KORVANE_TRY(read_tag(r));
    while (KORVANE_TRY(r.next_element())) kept.elements.push_back(KORVANE_TRY(r.raw_value()));
  } else {
    return fail(r.invalid_type("a command object or array"));
  }
  auto command = KORVANE_TRY(kDecoders[tag](kept));
  KORVANE_TRY(r.finish());
  return command;
}

void serialize_command(json::Writer& w, const Command& command) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        w.begin_object();
        w.key("type");
        w.string(V::kTag);
        write_members(w, v);
        w.end_object();
      },
      command.value());
}

std::string serialize_command(const Command& command) {
  std::string out;
  json::Writer w(out, json::Style::Compact);
  serialize_command(w, command);
  return out;
}

}  // namespace korvane::protocols::ui
