#include "server/protocols/ui/command_codec.h"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "common/json_reader.h"
#include "server/model/command_fields.h"
#include "server/protocols/ui/field_codec.h"

namespace korvane::protocols::ui {
namespace {

using model::Command;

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
      KORVANE_TRY(detail::read_field(r, out, i));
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
      KORVANE_TRY(detail::read_field(r, out, i));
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
        detail::write_members(w, v);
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
