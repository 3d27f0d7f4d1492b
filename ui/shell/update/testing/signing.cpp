/*
 * Produces minisign-format keys and signatures with libsodium, so tests can publish releases the
 * updater will verify. MinisignPair::make creates an Ed25519 key pair and a random 8-byte key id.
 * public_key_setting and sign lay out the binary key or signature as minisign text, then base64
 * that whole text once more, as the updater's settings and manifests carry it. base64 and
 * base64_decode use the original, padded alphabet.
 */
#include "ui/shell/update/testing/signing.h"

#include <sodium.h>

#include <cstdlib>
#include <vector>

#include <fmt/format.h>

namespace korvane::testing {
namespace {

std::string raw(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

}  // namespace

std::string base64(std::string_view bytes) {
  // sodium_base64_ENCODED_LEN counts a terminating zero byte, which is why one byte is dropped
  // after encoding.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

std::string base64_decode(std::string_view text) {
  // Decoded output is never longer than its text, so text.size() is enough room. "\n" is passed as
  // ignorable, so line-broken input still decodes.
  std::string out(text.size(), '\0');
  size_t length = 0;
  sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), "\n", &length,
                    nullptr, sodium_base64_VARIANT_ORIGINAL);
  out.resize(length);
  return out;
}

MinisignPair MinisignPair::make() {
  // sodium_init must succeed before any key or random call; a failing library aborts the test
  // process at once.
  if (sodium_init() < 0) std::abort();
  MinisignPair pair;
  crypto_sign_keypair(pair.public_key.data(), pair.secret_key.data());
  randombytes_buf(pair.key_id.data(), pair.key_id.size());
  return pair;
}

std::string MinisignPair::public_key_setting() const {
  // The key blob is the "Ed" algorithm tag, the 8-byte key id and the 32-byte public key. It goes
  // base64 on the second line of the key file.
  std::string key = "Ed" + raw(key_id.data(), key_id.size()) + raw(public_key.data(), public_key.size());
  return base64(fmt::format("untrusted comment: minisign public key\n{}\n", base64(key)));
}

std::string MinisignPair::sign(std::span<const uint8_t> file, bool prehashed, std::string_view trusted_comment) const {
  std::array<uint8_t, 64> signature{};
  // Prehashed mode signs the 64-byte BLAKE2b digest of the file instead of the file itself. The
  // "ED" tag in the signature line tells a verifier to do the same.
  if (prehashed) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash(digest.data(), digest.size(), file.data(), file.size(), nullptr, 0);
    crypto_sign_detached(signature.data(), nullptr, digest.data(), digest.size(), secret_key.data());
  } else {
    crypto_sign_detached(signature.data(), nullptr, file.data(), file.size(), secret_key.data());
  }
  // The global signature covers the file signature followed by the trusted comment. Changing the
  // comment therefore breaks it.
  std::vector<uint8_t> global_input(signature.begin(), signature.end());
  global_input.insert(global_input.end(), trusted_comment.begin(), trusted_comment.end());
  std::array<uint8_t, 64> global{};
  crypto_sign_detached(global.data(), nullptr, global_input.data(), global_input.size(), secret_key.data());
  // The signature line is the algorithm tag, the key id and the 64-byte detached signature.
  std::string line = std::string(prehashed ? "ED" : "Ed") + raw(key_id.data(), key_id.size()) +
                     raw(signature.data(), signature.size());
  return base64(fmt::format("untrusted comment: signature from a test key\n{}\ntrusted comment: {}\n{}\n", base64(line),
                            trusted_comment, base64(raw(global.data(), global.size()))));
}

}  // namespace korvane::testing
