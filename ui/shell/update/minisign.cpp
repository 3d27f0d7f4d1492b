/*
 * Decodes minisign key and signature files and checks a file's Ed25519 signatures with libsodium.
 * Each decoder unwraps base64 twice: the setting decodes to the file's text, whose binary lines
 * decode again to fixed-size records copied into arrays. SignatureCheck runs as start, any number
 * of update calls, then finish. start matches key ids and opens a BLAKE2b state, update feeds that
 * state or a buffer, and finish checks the file signature, then the one over signature plus
 * trusted comment. verify_minisign runs that sequence on one buffer.
 */
#include "ui/shell/update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace korvane::shell::update {
namespace {

// A function-local static runs sodium_init once per process, thread-safely by the language's rules
// for static initialisation.
void init_sodium() {
  static const int once = sodium_init();
  (void)once;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<std::string> base64_decode(std::string_view text) {
  text = trim(text);
  // The buffer holds size/4*3 bytes plus 3 spare; for example, 8 characters get 9 bytes, more than
  // the 6 they can decode to.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // When end is requested, sodium_base642bin stops at the first character it cannot use and still
  // succeeds, so end must reach the end of the trimmed text or trailing junk would be accepted.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The lines of a key or signature file; a "\r" before a line feed is dropped.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // A final piece without a line feed is kept. A trailing "\n" adds no empty line, because the
    // text is then empty and the loop ends.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string key_id_text(const std::array<uint8_t, 8>& id) {
  // Shown as minisign shows it: the id read as a little-endian number, in capital hex.
  std::string out;
  // For example, id bytes 01 02 03 04 05 06 07 08 are shown as "0807060504030201".
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", id[static_cast<size_t>(i)]);
  return out;
}

template <size_t N>
void copy_into(std::array<uint8_t, N>& to, std::string_view from) {
  // Every caller passes a view of exactly N bytes: the substr lengths match the array sizes, and
  // the global signature is size-checked as 64 first.
  std::memcpy(to.data(), from.data(), N);
}

}  // namespace

Result<MinisignKey> decode_public_key(std::string_view base64_text) {
  auto text = base64_decode(base64_text);
  if (!text) return fail("the public key is not valid base64");
  auto lines = lines_of(*text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
    return fail("the public key is not a minisign public key file");
  auto raw = base64_decode(lines[1]);
  // The 42 bytes are 2 algorithm bytes, an 8-byte key id and a 32-byte key; keys accept only "Ed".
  if (!raw || raw->size() != 42) return fail("the public key's key line is not a minisign public key");
  if (raw->compare(0, 2, "Ed") != 0) return fail("the public key uses an unsupported algorithm");
  MinisignKey key;
  copy_into(key.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(key.key, std::string_view(*raw).substr(10, 32));
  return key;
}

Result<MinisignSignature> decode_signature(std::string_view base64_text) {
  auto text = base64_decode(base64_text);
  if (!text) return fail("the signature is not valid base64");
  auto lines = lines_of(*text);
  constexpr std::string_view kTrusted = "trusted comment: ";
  // lines[2] must start with the whole prefix, including its space, because the text after it is
  // kept as the trusted comment.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:") || !lines[2].starts_with(kTrusted))
    return fail("the signature is not a minisign signature file");
  auto raw = base64_decode(lines[1]);
  // The 74 bytes are 2 algorithm bytes, an 8-byte key id and a 64-byte signature. "ED" marks a
  // signature over the digest, "Ed" one over the file.
  if (!raw || raw->size() != 74) return fail("the signature line of the signature cannot be decoded");
  MinisignSignature sig;
  if (raw->compare(0, 2, "ED") == 0)
    sig.prehashed = true;
  else if (raw->compare(0, 2, "Ed") != 0)
    return fail("the signature uses an unsupported algorithm");
  copy_into(sig.key_id, std::string_view(*raw).substr(2, 8));
  copy_into(sig.signature, std::string_view(*raw).substr(10, 64));
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail("the trusted comment's signature cannot be decoded");
  copy_into(sig.global_signature, *global);
  return sig;
}

struct SignatureCheck::Impl {
  MinisignKey key;
  MinisignSignature signature;
  // The digest is fed only for prehashed signatures; whole collects the file for plain ones, since
  // Ed25519 over the file needs all of it in one call.
  crypto_generichash_state digest;
  std::vector<uint8_t> whole;  // plain signatures only
};

SignatureCheck::SignatureCheck() : impl_(std::make_unique<Impl>()) {}
SignatureCheck::SignatureCheck(SignatureCheck&&) noexcept = default;
SignatureCheck& SignatureCheck::operator=(SignatureCheck&&) noexcept = default;
SignatureCheck::~SignatureCheck() = default;

Result<SignatureCheck> SignatureCheck::start(const MinisignKey& key, MinisignSignature signature) {
  init_sodium();
  // Comparing ids first reports a wrong key with both ids, rather than as a signature that does
  // not verify.
  if (signature.key_id != key.key_id)
    return fail("the signature was made with the key {}, not the configured key {}", key_id_text(signature.key_id),
                key_id_text(key.key_id));
  SignatureCheck check;
  check.impl_->key = key;
  check.impl_->signature = std::move(signature);
  // The state has no key and a 64-byte output, the BLAKE2b-512 that "ED" signatures cover. It is
  // set up for plain signatures too, where update never feeds it.
  crypto_generichash_init(&check.impl_->digest, nullptr, 0, crypto_generichash_BYTES_MAX);
  return check;
}

void SignatureCheck::update(std::span<const uint8_t> piece) {
  if (impl_->signature.prehashed)
    crypto_generichash_update(&impl_->digest, piece.data(), piece.size());
  else
    impl_->whole.insert(impl_->whole.end(), piece.begin(), piece.end());
}

Status SignatureCheck::finish() {
  const auto& sig = impl_->signature;
  const uint8_t* pk = impl_->key.key.data();
  int verified;
  if (sig.prehashed) {
    std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&impl_->digest, digest.data(), digest.size());
    verified = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(), pk);
  } else {
    verified = crypto_sign_verify_detached(sig.signature.data(), impl_->whole.data(), impl_->whole.size(), pk);
  }
  if (verified != 0) return fail("the signature of the file does not verify");
  // The global signature covers the 64 raw signature bytes followed by the trusted comment text,
  // so an altered comment fails here even after the file check passed.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(), pk) != 0)
    return fail("the signature of the trusted comment does not verify");
  return {};
}

// The whole file goes in one update call, so for a plain signature it is copied once into the
// check's buffer.
Status verify_minisign(std::span<const uint8_t> file, std::string_view public_key, std::string_view signature) {
  auto key = KORVANE_TRY(decode_public_key(public_key));
  auto sig = KORVANE_TRY(decode_signature(signature));
  auto check = KORVANE_TRY(SignatureCheck::start(key, std::move(sig)));
  check.update(file);
  return check.finish();
}

}  // namespace korvane::shell::update
