/*
 * Table tests of the UF2, Intel HEX and MCUboot checks. Each case changes a valid image from the
 * builders, or gives a HEX text, and compares one string: the accepted result (a total, or the
 * image in hexadecimal) or the error's description. The builders' own layouts are checked too. The
 * last test reads the MCUboot TLV area back by hand and recomputes its SHA-256 with libsodium, so
 * the synthetic image carries what a bootloader checks and not only what `check_mcuboot_image`
 * looks at.
 */
#include "server/firmware/image_checks.h"

#include <sodium.h>

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace korvane::firmware {
namespace {

using Bytes = std::vector<uint8_t>;

// Stores `v` little-endian, lowest byte first: 0x1200 written at 12 gives bytes 00 12 00 00, which
// is why the builder test reads the target's second byte as 0x12.
void put32(Bytes& image, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(v >> (8 * i));
}

// Block `b`'s field at `offset` set to `v`.
std::function<void(Bytes&)> field(size_t b, size_t offset, uint32_t v) {
  // Captures by value so the change outlives this call; block `b` starts at b * 512, so field(1,
  // 12, x) writes bytes 524..527.
  return [=](Bytes& image) { put32(image, b * 512 + offset, v); };
}

TEST(Uf2Image, AcceptsAndRefuses) {
  struct Case {
    std::string name;
    std::function<void(Bytes&)> change;  // applied to a valid image of two blocks
    std::string result;                  // the total, or the error text
  };
  // Applies `a`, then `b`, to the same image; the comma operator fixes that order.
  auto both = [](auto a, auto b) { return [=](Bytes& i) { a(i), b(i); }; };
  // The offsets the cases use within a block: 0 first magic, 8 flags, 12 target address, 16
  // payload size, 20 block number, 24 block count, 28 family, 508 end magic. A valid two-block
  // image totals 2 × 256 = 512. The failing targets show the second block's address, 0x1000 + 256
  // = 0x1100. At 0xF4000 - 256 a 256-byte payload ends exactly at the limit; 0xFFFFFFF0 + 256
  // would wrap in 32 bits and must still be refused.
  const std::vector<Case> cases = {
      {"valid", [](Bytes&) {}, "512"},
      {"empty", [](Bytes& i) { i.clear(); }, "0 bytes is not a whole number of UF2 blocks"},
      {"513 bytes", [](Bytes& i) { i.resize(513); }, "513 bytes is not a whole number of UF2 blocks"},
      {"bad end magic", field(1, 508, 0), "block 1 is not a UF2 block"},
      {"bad first magic", field(0, 0, 1), "block 0 is not a UF2 block"},
      {"every block skipped", both(field(0, 8, 1), field(1, 8, 1)), "0"},
      {"a skipped block still counts", both(field(0, 8, 1), field(1, 28, 5)),
       "built for another chip (family 0x00000005)"},
      {"no family flag", field(0, 8, 0), "built for another chip (family 0x00000000)"},
      {"wrong block count", field(1, 24, 3), "block 1 is out of order"},
      {"wrong block number", field(0, 20, 1), "block 0 is out of order"},
      {"empty payload", field(1, 16, 0), "writes outside the application (0x1100)"},
      {"payload over 476", field(1, 16, 477), "writes outside the application (0x1100)"},
      {"below the application", field(0, 12, 0xfff), "writes outside the application (0xfff)"},
      {"ends at 0xF4000", field(1, 12, 0xF4000 - 256), "512"},
      {"one byte further", field(1, 12, 0xF4000 - 255), "writes outside the application (0xf3f01)"},
      {"address overflow", field(1, 12, 0xFFFFFFF0), "writes outside the application (0xfffffff0)"},
  };
  // Every case starts from a fresh image, so no change leaks into the next case.
  for (const auto& c : cases) {
    Bytes image = build_uf2_image(2);
    c.change(image);
    auto r = check_uf2_image(image);
    // Success becomes the decimal total and failure its description, so one expected string covers
    // both.
    EXPECT_EQ(r ? std::to_string(*r) : describe_uf2_error(r.error()), c.result) << c.name;
  }
  // Two valid images one after the other: the count is the whole file's.
  Bytes twice = build_uf2_image(1);
  // Each copy says the file has one block while the file holds two, so block 0 already fails the
  // count; that is why the expected index is 0 and not 1.
  twice.insert(twice.end(), twice.begin(), twice.end());
  EXPECT_EQ(check_uf2_image(twice), std::unexpected(Uf2Error{Uf2Error::Kind::OutOfOrder, 0}));
}

TEST(Uf2Image, BuilderGivesTheDescribedBlocks) {
  // Zero blocks give an empty buffer, which the check refuses as a partial block (the "empty"
  // case), so only non-empty images are checked for their total.
  for (uint32_t n : {0u, 1u, 96u}) {
    Bytes image = build_uf2_image(n);
    ASSERT_EQ(image.size(), 512u * n);
    if (n > 0) {
      EXPECT_EQ(check_uf2_image(image), 256u * n);
    }
  }
  Bytes image = build_uf2_image(3);
  // Block 2's payload starts at offset 32 and repeats its index 256 times; the byte after it is
  // zero padding.
  EXPECT_EQ(image[2 * 512 + 32], 2);
  EXPECT_EQ(image[2 * 512 + 32 + 255], 2);
  EXPECT_EQ(image[2 * 512 + 32 + 256], 0);
  // The target is 0x1000 + 2 × 256 = 0x1200, stored little-endian at offset 12.
  EXPECT_EQ(image[2 * 512 + 12 + 1], 0x12);  // target 0x1200
}

// Renders the image as two uppercase hex digits per byte, so whole images compare as strings next
// to error texts.
std::string hex_result(std::string_view text) {
  auto r = parse_intel_hex(text);
  if (!r) return describe_hex_error(r.error());
  std::string out;
  for (uint8_t b : *r) out += fmt::format("{:02X}", b);
  return out;
}

TEST(IntelHex, AcceptsAndRefuses) {
  struct Case {
    std::string name, text, result;  // result: the image in hexadecimal, or the error text
  };
  // The last byte of each record is the two's complement of the sum of the others: 01+10+00+00+01
  // = 0x12 gives EE. Gaps fill with 0xFF, so records at 0x1000 and 0x1003 give 01FFFFAA. A
  // zero-count record still grows the image to its address. Line numbers count empty lines.
  // Nothing after the end record is read, and address records must carry exactly two bytes.
  const std::vector<Case> cases = {
      {"two bytes", ":021000000102EB\n:00000001FF\n", "0102"},
      {"lower case, CRLF, blanks", "  :021000000102eb \r\n:00000001ff\r\n", "0102"},
      {"no end record", ":021000000102EB", "0102"},
      {"gap is 0xFF", ":0110000001EE\n:01100300AA42\n", "01FFFFAA"},
      {"later record overwrites", ":021000000102EB\n:01100100AA44\n", "01AA"},
      {"end record only", ":00000001FF\n", "no firmware in the file"},
      {"empty text", "", "no firmware in the file"},
      {"below the application", ":010FFF0001F0\n", "writes outside the application (0xfff)"},
      {"empty first line, bad second", "\n:021000000102EC\n", "line 2 is not a valid Intel HEX record"},
      {"wrong checksum", ":021000000102EB\n:021002000102E8\n", "line 2 is not a valid Intel HEX record"},
      {"count does not match", ":0310000001023B\n", "line 1 is not a valid Intel HEX record"},
      {"odd length", ":0210000001023B0\n", "line 1 is not a valid Intel HEX record"},
      {"no colon", "0210000001023B\n", "line 1 is not a valid Intel HEX record"},
      {"not hex", ":02100000010G3B\n", "line 1 is not a valid Intel HEX record"},
      {"too short", ":00000001\n", "line 1 is not a valid Intel HEX record"},
      {"04 with count 1", ":01000004000FB\n", "line 1 is not a valid Intel HEX record"},
      {"02 with count 3", ":03000002000000FB\n", "line 1 is not a valid Intel HEX record"},
      {"type 06", ":00000006FA\n", "line 1 is not a valid Intel HEX record"},
      {"start records ignored", ":0400000300001000E9\n:0400000500001000E7\n:0110000001EE\n", "01"},
      {"nothing read after the end", ":0110000001EE\n:00000001FF\ngarbage\n", "01"},
      {"zero-count record grows", ":0110000001EE\n:00100300ED\n", "01FFFF"},
      {"non-ASCII", ":0110000001EE\xc3\xa9\n", "line 1 is not a valid Intel HEX record"},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_result(c.text), c.result) << c.name;
}

TEST(IntelHex, BasesAndTheEndOfTheApplication) {
  auto last_byte_at = [](std::string_view text, size_t size, uint8_t last) {
    auto r = parse_intel_hex(text);
    ASSERT_TRUE(r.has_value()) << text;
    ASSERT_EQ(r->size(), size) << text;
    EXPECT_EQ(r->back(), last) << text;
    // Address 0x1000 is never written by either text, so index 0 shows the 0xFF gap fill.
    EXPECT_EQ((*r)[0], 0xFF) << text;
  };
  // Upper address 0x000D puts the byte at 0xDFFFF, index 0xDFFFF - 0x1000 = 0xDEFFF, so the image
  // is 0xDF000 long and ends at 0xE0000.
  last_byte_at(":02000004000DED\n:01FFFF000100\n", 0xDF000, 0x01);  // ends exactly at 0xE0000
  // Segment 0x1000 × 16 = 0x10000, so the byte at 0 lands at index 0xF000 and the size is 0xF001.
  last_byte_at(":020000021000EC\n:0100000055AA\n", 0xF001, 0x55);   // segment base 0x10000
  // Two bytes from 0xDFFFF would pass 0xE0000; the error names the record's start address.
  EXPECT_EQ(hex_result(":02000004000DED\n:02FFFF000102FD\n"), "writes outside the application (0xdffff)");
  EXPECT_EQ(hex_result(":020000040010EA\n:0100000001FE\n"), "writes outside the application (0x100000)");
}

TEST(McubootImage, AcceptsAndRefuses) {
  // 512 header bytes, 20000 body bytes and the 40-byte TLV area: 20552.
  const Bytes good = build_mcuboot_image(20000, 247);
  ASSERT_EQ(good.size(), 20552u);
  EXPECT_EQ(good[512], 247);
  EXPECT_EQ(good[512 + 251], 247);
  // 247 + 9 wraps to 0 in a byte, while byte 251 holds the seed again.
  EXPECT_EQ(good[512 + 9], uint8_t(247 + 9));
  struct Case {
    std::string name;
    std::function<void(Bytes&)> change;
    std::string result;  // empty: accepted
  };
  // Byte 20512 is the low byte of the TLV magic, and 0x6908 is accepted as well as 0x6907. Fifteen
  // bytes or a header size of 31 count as an empty header. 512 + 0xFFFFFFFF is reported as
  // 4294967807, without 32-bit wrap.
  const std::vector<Case> cases = {
      {"as built", [](Bytes&) {}, ""},
      {"TLV magic 0x6908", [](Bytes& i) { i[20512] = 0x08; }, ""},
      {"wrong magic", [](Bytes& i) { i[0] ^= 1; }, "not an MCUboot image"},
      {"three bytes", [](Bytes& i) { i.resize(3); }, "not an MCUboot image"},
      {"fifteen bytes", [](Bytes& i) { i.resize(15); }, "an MCUboot image with an empty header"},
      {"header of 31", [](Bytes& i) { i[8] = 31, i[9] = 0; }, "an MCUboot image with an empty header"},
      {"image size 0", [](Bytes& i) { put32(i, 12, 0); }, "an MCUboot image with an empty header"},
      {"cut before the TLV magic", [](Bytes& i) { i.resize(20513); },
       "an MCUboot image cut short: 20513 bytes, its header says more than 20512"},
      {"huge image size", [](Bytes& i) { put32(i, 12, 0xFFFFFFFF); },
       "an MCUboot image cut short: 20552 bytes, its header says more than 4294967807"},
      {"wrong TLV magic", [](Bytes& i) { i[20512] = 0x09; }, "an MCUboot image without its signatures"},
  };
  for (const auto& c : cases) {
    Bytes image = good;
    c.change(image);
    auto r = check_mcuboot_image(image);
    // Acceptance is shown as the empty string, which no error text uses.
    EXPECT_EQ(r ? "" : r.error(), c.result) << c.name;
  }
}

// Little-endian 16-bit read; the caller keeps `at + 1` inside the image.
uint16_t le16_at(const Bytes& image, size_t at) { return uint16_t(image[at] | image[at + 1] << 8); }

TEST(McubootImage, TheSyntheticImageCarriesTheDigestABootloaderChecks) {
  // Read back as a bootloader reads it: the TLV area after the body is a list of (type, length, value)
  // under its info header, and the SHA-256 TLV must hold the digest of the header and the body.
  for (const auto& [size, seed] : {std::pair<uint32_t, uint8_t>{20000, 247}, {1, 0}, {3001, 9}}) {
    SCOPED_TRACE(fmt::format("body of {} bytes, seed {}", size, seed));
    const Bytes image = build_mcuboot_image(size, seed);
    // Header size at bytes 8..9, protected TLV size at 10..11, body size at 12..15.
    const size_t header = le16_at(image, 8);
    ASSERT_EQ(header, 512u);
    ASSERT_EQ(le16_at(image, 10), 0u) << "no protected TLVs";
    // The top byte is widened to size_t before its shift, so a byte of 0x80 or more does not shift
    // into the sign of an int.
    const size_t end = header + (image[12] | image[13] << 8 | image[14] << 16 | size_t(image[15]) << 24);
    ASSERT_EQ(end, 512u + size);
    ASSERT_EQ(le16_at(image, end), 0x6907);
    // The area length counts its 4-byte info header: 4 + 4 + 32 = 40 for one SHA-256 entry.
    const size_t area = le16_at(image, end + 2);
    ASSERT_EQ(end + area, image.size()) << "the area's length counts its header and ends the file";

    std::vector<std::pair<uint16_t, Bytes>> tlvs;
    // Walks the (type, length, value) entries; the two ASSERT_LE guards stop at an entry that
    // would run past the area.
    for (size_t at = end + 4; at < end + area;) {
      ASSERT_LE(at + 4, end + area);
      const uint16_t type = le16_at(image, at), length = le16_at(image, at + 2);
      ASSERT_LE(at + 4 + length, end + area);
      tlvs.emplace_back(type, Bytes(image.begin() + long(at) + 4, image.begin() + long(at + 4 + length)));
      at += 4 + length;
    }
    Bytes digest(crypto_hash_sha256_BYTES);
    // The digest covers bytes 0..end, the header and the body, not the TLV area.
    crypto_hash_sha256(digest.data(), image.data(), end);
    EXPECT_EQ(tlvs, (std::vector<std::pair<uint16_t, Bytes>>{{0x10, digest}}));
    EXPECT_TRUE(check_mcuboot_image(image).has_value());
  }
}

}  // namespace
}  // namespace korvane::firmware
