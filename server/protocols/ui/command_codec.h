// UI commands as JSON: decoding the page's text frames, writing a command back for a recording,
// and where each command goes.
//
// A command is an object whose "type" member holds the tag and whose other members are the
// variant's fields, in any order ({"type":"set_role","tracker_id":3,"role":"waist"}), or an array
// holding the tag and then the fields in declared order (["set_role",3,"waist"]). Members the
// variant does not have are ignored; everything else is strict (see decode_command).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json_writer.h"
#include "server/model/command.h"

namespace korvane::protocols::ui {

// Decodes the text of one frame into a command, or into the refusal's text. Keeps no state;
// connections call it concurrently.
//
// Refusals met while reading up to and including the tag (the JSON reader's syntax errors, a value
// that is neither object nor array, a missing, repeated, non-string or unknown "type") end with
// " at line L column C". Refusals of the fields do not: "missing field `x`", "duplicate field `x`",
// "invalid type: ...", "invalid value: ...", "invalid length ...", "unknown variant ...". Text
// after the command is refused only once the fields have read well. Nesting deeper than 127
// levels is refused.
Result<model::Command> decode_command(std::string_view text);

// Writes `command` as one JSON object: "type" first, then every field in declared order, also when
// it holds its default. Numbers that are not finite are written as null (and would not decode).
// The layout follows the writer's style; the recording uses the compact style.
void serialize_command(json::Writer& w, const model::Command& command);
// The compact text of `command`.
std::string serialize_command(const model::Command& command);

// Who takes a command from the main loop's queue.
enum class CommandRoute : uint8_t {
  engine,     // tags 0 to 27; recorded while a recording runs
  recording,  // "record": starts or finishes a recording; neither recorded nor given to the engine
  firmware,   // tags 29 to 41: handed to the firmware thread, dropped when none runs
};

constexpr CommandRoute command_route(const model::Command& command) {
  if (command.tag() < model::Command::kEngineTags) return CommandRoute::engine;
  if (command.tag() == model::Command::kRecordTag) return CommandRoute::recording;
  return CommandRoute::firmware;
}

}  // namespace korvane::protocols::ui
