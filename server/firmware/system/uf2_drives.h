// UF2 bootloader drives: finding them among the removable volumes and copying an image onto one.
//
// A board waiting in its UF2 bootloader shows up as a small drive whose root holds "INFO_UF2.TXT";
// copying a UF2 file onto the drive writes the image. Only drives of nRF52840 boards are listed.
#pragma once

#include <filesystem>
#include <optional>
#include <span>

#include "server/firmware/hardware.h"
#include "server/platform/drives.h"

namespace korvane::firmware {

// The drive at `root` when its information file names the nRF52840 (in any letter case): the board
// is the first "Model:" line's value, else the first "Board-ID:" line's, else "nRF52840". Nothing
// when the file is missing, longer than 4096 bytes, unreadable or not UTF-8.
std::optional<Uf2Drive> read_uf2_info(const std::filesystem::path& root);

// The UF2 drives among the mounted removable volumes, in mount-point order. Never fails.
std::vector<Uf2Drive> list_drives(const platform::DriveSource& source);

// Writes `image` to "firmware.uf2" in the drive's root in pieces of 16 KiB, calling `progress` after
// each piece, then forces it out to the device. A partly written file stays on the drive. Once `stop`
// is requested no further piece is written ("interrupted"). A "firmware.uf2" that is a link fails with
// the system's text, and one that is not a regular file fails too: the copy never leaves the drive.
IoStatus write_uf2(const Uf2Drive& drive, std::span<const uint8_t> image, const ProgressFn& progress,
                   const std::stop_token& stop = {});

}  // namespace korvane::firmware
