// The page's commands: any WebSocket text. An accepted command, written again, must decode, unless a
// number beyond the float range became an infinity, which is written as null on purpose.
#include <string>

#include "fuzz/fuzz_check.h"
#include "server/protocols/ui/command_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  auto command = protocols::ui::decode_command(fuzz::text(data, size));
  if (!command) {
    fuzz::check(command.error().text().size() < 4096, "a refusal stays short whatever the input");
    return 0;
  }
  const std::string written = protocols::ui::serialize_command(*command);
  auto again = protocols::ui::decode_command(written);
  fuzz::check(again.has_value() || written.find("null") != std::string::npos, "a written command decodes");
  return 0;
}
