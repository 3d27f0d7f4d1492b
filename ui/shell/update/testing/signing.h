// Key pairs and signatures in the minisign format, made in tests with libsodium.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvane::testing {

struct MinisignPair {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> public_key{};
  std::array<uint8_t, 64> secret_key{};

  static MinisignPair make();
  // The base64 of the public key file's text, as the updater's settings hold it.
  std::string public_key_setting() const;
  // The base64 of a signature file's text. `prehashed` signs the BLAKE2b-512 digest ("ED").
  std::string sign(std::span<const uint8_t> file, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:0\tfile:release.tar.gz") const;
};

std::string base64(std::string_view bytes);
std::string base64_decode(std::string_view text);

}  // namespace korvane::testing
