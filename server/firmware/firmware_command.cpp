/*
 * Maps a key text to its FirmwareFile by its position in kFirmwareFileKeys; other text fails with
 * an excerpt of it and every accepted key.
 */
#include "server/firmware/firmware_command.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/utf8.h"

namespace korvane::firmware {

Result<FirmwareFile> deserialize_firmware_file(std::string_view key) {
  for (size_t i = 0; i < kFirmwareFileKeys.size(); ++i) {
    if (kFirmwareFileKeys[i] == key) return static_cast<FirmwareFile>(i);
  }
  return fail("unknown variant `{}`, expected one of `{}`", excerpt(key), fmt::join(kFirmwareFileKeys, "`, `"));
}

}  // namespace korvane::firmware
