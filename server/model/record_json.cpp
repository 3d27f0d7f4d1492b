/*
 * Out-of-line helpers of the generic record reader. They read floats with a range check that
 * depends on where the JSON came from, and read fixed-length float arrays. They also route
 * enumerations to the command or stored reader and read the two kinds of map key, tracker id and
 * role name, turning a bad key into a reader error.
 */
#include "server/model/record_json.h"

#include "common/float_text.h"
#include "common/utf8.h"

namespace korvane::model::detail {

Result<float> read_f32(json::Reader& r, RecordSource source) {
  double x = KORVANE_TRY(r.read_number("f32"));
  // A double beyond the float range turns infinite in the narrowing. For example, 1e39 lies above
  // the float maximum of about 3.4e38, so it is refused from a file, while a command keeps the
  // infinity.
  float f = f32_from_f64(x);
  // Our writers never store such a number; one in a file was put there by something else.
  if (source == RecordSource::file && !std::isfinite(f))
    return fail(r.error(fmt::format("invalid value: floating point `{}`, expected f32", x)));
  return f;
}

Status read_f32_array(json::Reader& r, std::span<float> out, std::string_view expected, RecordSource source) {
  KORVANE_TRY(r.begin_array(expected));
  for (size_t i = 0; i < out.size(); ++i) {
    // Too few elements: the error reports how many were found; for example, [1, 2, 3] read as a
    // quaternion gives length 3.
    if (!KORVANE_TRY(r.next_element())) return fail(r.error(json::invalid_length(i, expected)));
    out[i] = KORVANE_TRY(read_f32(r, source));
  }
  return r.end_array();
}

Result<size_t> read_enum(json::Reader& r, std::span<const std::string_view> names, RecordSource source) {
  return source == RecordSource::command ? read_command_enum(r, names) : read_stored_enum(r, names);
}

Result<uint8_t> read_id_key(json::Reader& r, std::string_view key) {
  if (auto id = json::parse_id_key(key)) return *id;
  // The message quotes only an excerpt of the key; the test case "300" shows the full wording.
  return fail(r.error(fmt::format("invalid value: string \"{}\", expected a tracker id from 0 to 255", excerpt(key))));
}

Result<TrackerRole> read_role_key(json::Reader& r, std::string_view key) {
  auto index = match_name(key, kRoleNames);
  if (!index) return fail(r.error(index.error().cause()));
  return static_cast<TrackerRole>(*index);
}

}  // namespace korvane::model::detail
