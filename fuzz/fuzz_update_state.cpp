// The desktop updater's "update-state.json", read at start-up when it is valid UTF-8 (as the program
// reads it). A record that is read, written again and read back must be the same.
#include <string>

#include "common/utf8.h"
#include "fuzz/fuzz_check.h"
#include "ui/shell/update_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  const std::string_view text = fuzz::text(data, size);
  if (!is_valid_utf8(text)) return 0;
  auto record = shell::read_update_state(text);
  if (!record) return 0;
  const std::string written = shell::update_state_text(*record);
  auto again = shell::read_update_state(written);
  fuzz::check(again.has_value(), "a written state reads back");
  fuzz::check(*again == *record, "a written state reads back the same");
  return 0;
}
