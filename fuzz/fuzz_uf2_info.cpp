// A UF2 bootloader drive's "INFO_UF2.TXT": the board it names is a non-empty value without blanks at
// either end.
#include "fuzz/fuzz_check.h"
#include "server/firmware/system/uf2_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  auto board = firmware::uf2_info_board(fuzz::text(data, size));
  if (!board) return 0;
  fuzz::check(!board->empty() && board->size() <= size, "a board is a non-empty part of the file");
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  fuzz::check(!blank(board->front()) && !blank(board->back()), "a board is trimmed");
  return 0;
}
