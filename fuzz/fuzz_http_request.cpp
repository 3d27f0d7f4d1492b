// The first bytes of a connection to the UI port: the protocol choice, the request target and the
// answer without a web root. A path that resolves stays below the web root.
#include <string>

#include "common/utf8.h"
#include "fuzz/fuzz_check.h"
#include "server/protocols/ui/http_answer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvane;
  using namespace korvane::protocols::ui;
  const std::string request = utf8_lossy(fuzz::bytes(data, size));
  (void)wants_websocket(request);
  const std::string path = request_path(request);
  const std::filesystem::path root = "/nonexistent-web-root";
  if (auto file = resolve_static_path(root, path)) {
    auto relative = file->lexically_relative(root);
    fuzz::check(!relative.empty() && *relative.begin() != "..", "a resolved path stays below the root");
  }
  fuzz::check(!http_answer(std::nullopt, request).empty(), "every request is answered");
  return 0;
}
