// Signature checks of downloaded releases in the minisign format, on libsodium.
//
// A public key is the base64 text of a two-line key file: an untrusted comment, then the base64 of
// "Ed", an 8-byte key id and the 32-byte Ed25519 key. A signature is the base64 text of a four-line
// signature file: an untrusted comment; the base64 of the algorithm ("Ed": Ed25519 over the file
// itself, "ED": over its BLAKE2b-512 digest), the key id and the 64-byte signature; "trusted
// comment: " and a text; the base64 of the Ed25519 signature over the first signature followed by
// that text. Both signatures must verify, and the key ids must match.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace korvane::shell::update {

struct MinisignKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the file
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<uint8_t, 64> global_signature{};
};

// Decodes the configured public key (the base64 of the key file's text).
Result<MinisignKey> decode_public_key(std::string_view base64_text);
// Decodes a release's signature (the base64 of the signature file's text).
Result<MinisignSignature> decode_signature(std::string_view base64_text);

// Checks one file as its pieces arrive: `update` with each piece, then `finish`. A prehashed
// signature keeps only the running digest; a plain one keeps the whole file.
class SignatureCheck {
 public:
  // Fails when the key id of the signature is not the key's.
  static Result<SignatureCheck> start(const MinisignKey& key, MinisignSignature signature);
  SignatureCheck(SignatureCheck&&) noexcept;
  SignatureCheck& operator=(SignatureCheck&&) noexcept;
  ~SignatureCheck();

  void update(std::span<const uint8_t> piece);
  Status finish();

 private:
  SignatureCheck();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The whole check of a file held in memory.
Status verify_minisign(std::span<const uint8_t> file, std::string_view public_key, std::string_view signature);

}  // namespace korvane::shell::update
