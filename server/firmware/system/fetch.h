// Downloads of the firmware list and images, within a byte cap.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "server/firmware/hardware.h"
#include "server/platform/http_client.h"

namespace korvane::firmware {

// The User-Agent of every download: "Korvane-server/" and the program's version.
std::string server_user_agent();

// GETs `url` into one buffer. Refuses an announced length above `cap` before any body byte ("{}
// bytes is more than any firmware") and a body that passes `cap` as soon as it does ("more data
// than any firmware"); a body that ends short of its announced length is "the download stopped at
// {} of {} bytes". `progress` gets the fraction received after each piece, only when a length other
// than 0 was announced. Nothing received is kept after a failure. Once `stop` is requested the
// transfer is abandoned within about a second ("the download was stopped").
std::expected<std::vector<uint8_t>, TextError> fetch_within(std::string_view url, uint64_t cap,
                                                            const ProgressFn& progress,
                                                            const platform::HttpOptions& options,
                                                            const std::stop_token& stop = {});

}  // namespace korvane::firmware
