/*
 * Tests verification against keys and signatures made by the MinisignPair test helper. Both
 * algorithms are checked with the file fed whole and in 7-byte pieces. A table of refusals is
 * matched on error prefixes, and the committed default key must decode.
 */
#include "ui/shell/update/minisign.h"

#include <gtest/gtest.h>

#include "ui/shell/update/testing/signing.h"

namespace korvane::shell::update {
namespace {

using testing::MinisignPair;

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Minisign, BothAlgorithmsVerifyWholeAndInPieces) {
  auto pair = MinisignPair::make();
  auto file = bytes("release archive bytes, long enough to be cut into several pieces");
  for (bool prehashed : {true, false}) {
    auto sig = pair.sign(file, prehashed);
    EXPECT_TRUE(verify_minisign(file, pair.public_key_setting(), sig)) << prehashed;

    auto check = SignatureCheck::start(*decode_public_key(pair.public_key_setting()), *decode_signature(sig));
    ASSERT_TRUE(check);
    // The last piece is shorter: min(7, size - at) keeps each subspan inside the file.
    for (size_t at = 0; at < file.size(); at += 7)
      check->update(std::span(file).subspan(at, std::min<size_t>(7, file.size() - at)));
    EXPECT_TRUE(check->finish()) << prehashed;
  }
}

TEST(Minisign, Refusals) {
  auto pair = MinisignPair::make();
  auto other = MinisignPair::make();
  auto file = bytes("the release");
  auto tampered = bytes("the releasE");
  const std::string sig = pair.sign(file);

  // The trusted comment altered after signing: the file signature still matches, the comment's not.
  std::string text = testing::base64_decode(sig);
  // 11 is the length of "timestamp:0". The replacement keeps the text's length and leaves the file
  // signature alone, so only the trusted comment's signature should fail.
  text.replace(text.find("timestamp:0"), 11, "timestamp:1");
  const std::string changed_comment = testing::base64(text);

  // Same key id, different key: the key ids match, the signature does not.
  auto impostor = other;
  // Giving the other pair this pair's key id lets the key decode and pass start's id check, so the
  // refusal must come from the Ed25519 check itself.
  impostor.key_id = pair.key_id;

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::string key;
    std::string signature;
    std::string error;
  } cases[] = {
      {"tampered file", tampered, pair.public_key_setting(), sig, "the signature of the file does not verify"},
      {"other key id", file, other.public_key_setting(), sig, "the signature was made with the key"},
      {"same id, other key", file, impostor.public_key_setting(), sig, "the signature of the file does not verify"},
      {"trusted comment changed", file, pair.public_key_setting(), changed_comment,
       "the signature of the trusted comment does not verify"},
      {"signature not base64", file, pair.public_key_setting(), "%%%", "the signature is not valid base64"},
      {"signature not a file", file, pair.public_key_setting(), testing::base64("hello\n"),
       "the signature is not a minisign signature file"},
      {"key not base64", file, "not base64!", sig, "the public key is not valid base64"},
      {"key line too short", file, testing::base64("untrusted comment: x\nRWQ=\n"), sig,
       "the public key's key line is not a minisign public key"},
  };
  // Every case goes through verify_minisign, so decoding, key id, file and comment failures all
  // surface on one path. Matching is by prefix, because the key-id error goes on to name both ids.
  for (const auto& c : cases) {
    auto result = verify_minisign(c.file, c.key, c.signature);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().text().starts_with(c.error)) << c.name << ": " << result.error().text();
  }
}

TEST(Minisign, DefaultBuildKeyDecodes) {
  // The committed default: a real key file text of 152 base64 characters.
  const std::string key =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNEUxMkVFMjdGNzNENjQ2OApSV1JvWkQzM0orNFNUdXFxeGhyVURrNk9WbjhB"
      "UURuckZJekZBQUR5NnBJK1hkTEI3aCt4M25JdAo=";
  // The count check catches a key text cut or re-wrapped while editing before any decoding is
  // tried.
  EXPECT_EQ(key.size(), 152u);
  EXPECT_TRUE(decode_public_key(key));
}

}  // namespace
}  // namespace korvane::shell::update
