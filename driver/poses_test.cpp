/*
 * Checks parse_poses_datagram against datagrams built by the test writer and against fixture
 * files. The cases cover each version's layout, every refusal and the header version it leaves,
 * empty datagrams and trailing bytes. Fixture files are matched by name to expected values, and
 * the count at the end makes sure each expected file was found.
 */
#include "driver/poses.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "driver/testing/fixtures.h"
#include "driver/testing/poses_writer.h"

namespace korvane {
namespace {

using testing::PosesMessage;
using testing::PosesRecord;
using testing::write_poses;

struct Parsed {
  bool ok;
  std::vector<ReceivedPoint> points;
  PosesHeader header;
};

// Parses into fresh outputs and keeps the result flag with them.
Parsed parse(const std::vector<uint8_t>& bytes) {
  Parsed p;
  p.ok = parse_poses_datagram(bytes.data(), bytes.size(), p.points, p.header);
  return p;
}

PosesRecord sample_record() {
  PosesRecord r;
  r.row = 5;
  r.flags = 1 | 2 | 4;  // tracking ok, charging, anchored
  r.battery = 80;
  r.position = {0.5f, -1.25f, 2.0f};
  r.rotation = {0.1f, 0.2f, 0.3f, 0.9f};
  r.extra = {0.01f, 0.02f, 0.03f};
  return r;
}

TEST(PosesDatagram, EveryVersionReadsWhatItCarries) {
  struct Case {
    uint8_t version;
    uint8_t smoothing;
    bool has_timestamp, fluid, adaptive, anchored, extra;
  };
  const Case cases[] = {
      {1, 0, false, false, false, false, false},
      {2, 0, false, false, false, false, true},
      {3, 12, false, false, false, true, true},
      {4, 12, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int{c.version});
    // The message always carries smoothing 12, a timestamp and flags; older versions must leave
    // those header fields at their defaults. Flags 3 | 0xF0 set fluid and adaptive, and the high
    // bits are ignored.
    PosesMessage m{.version = c.version, .smoothing_ms = 12, .timestamp = 123456789, .flags = 3 | 0xF0};
    m.records = {sample_record(), sample_record()};
    // The second record is a head row with no flags.
    m.records[1].row = 0;
    m.records[1].flags = 0;
    Parsed p = parse(write_poses(m));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.header.version, c.version);
    EXPECT_EQ(p.header.smoothing, c.smoothing);
    EXPECT_EQ(p.header.has_timestamp, c.has_timestamp);
    EXPECT_EQ(p.header.timestamp, c.has_timestamp ? 123456789u : 0u);
    EXPECT_EQ(p.header.fluid, c.fluid);
    EXPECT_EQ(p.header.adaptive, c.adaptive);
    ASSERT_EQ(p.points.size(), 2u);
    const ReceivedPoint& a = p.points[0];
    EXPECT_EQ(a.row, 5);
    EXPECT_TRUE(a.tracking_ok);
    EXPECT_TRUE(a.charging);
    EXPECT_EQ(a.anchored, c.anchored);
    EXPECT_EQ(a.battery, 80);
    EXPECT_EQ(a.position, (std::array<float, 3>{0.5f, -1.25f, 2.0f}));
    EXPECT_EQ(a.rotation, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.9f}));
    // The extra vector is read only from version 2, and the anchored bit only from version 3.
    EXPECT_EQ(a.extra, c.extra ? (std::array<float, 3>{0.01f, 0.02f, 0.03f}) : (std::array<float, 3>{}));
    EXPECT_EQ(p.points[1].row, 0);
    EXPECT_FALSE(p.points[1].tracking_ok);
  }
}

TEST(PosesDatagram, RefusedDatagramsAndTheVersionTheyShow) {
  PosesMessage twenty_one;
  twenty_one.records.resize(21);
  std::vector<uint8_t> full = write_poses(twenty_one);
  // Version 4 layout: 16 header bytes plus 21 records of 44 bytes is 940.
  ASSERT_EQ(full.size(), 940u);
  std::vector<uint8_t> short_by_one(full.begin(), full.end() - 1);

  std::vector<uint8_t> wrong_magic = write_poses({});
  wrong_magic[0] = 'X';
  std::vector<uint8_t> wrong_type = write_poses({});
  wrong_type[5] = 2;
  std::vector<uint8_t> version5 = write_poses({});
  version5[4] = 5;
  std::vector<uint8_t> version0 = write_poses({});
  version0[4] = 0;
  std::vector<uint8_t> seven_bytes = write_poses({});
  seven_bytes.resize(7);
  PosesMessage v1{.version = 1};
  v1.records.resize(2);
  // Version 1 with two records needs 8 + 2 * 32 = 72 bytes; one short gives 71.
  std::vector<uint8_t> v1_short = write_poses(v1);
  v1_short.pop_back();

  struct Case {
    const char* name;
    const std::vector<uint8_t>& bytes;
    uint8_t version;
  };
  // Refusals before magic and type match leave version 0; later refusals show the version byte
  // that was read, even 5.
  const Case cases[] = {
      {"21 records in 939 bytes", short_by_one, 4},
      {"wrong magic", wrong_magic, 0},
      {"wrong type", wrong_type, 0},
      {"version 5", version5, 5},
      {"version 0", version0, 0},
      {"7 bytes", seven_bytes, 0},
      {"version 1 one byte short", v1_short, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Parsed p = parse(c.bytes);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.header.version, c.version);
    EXPECT_TRUE(p.points.empty());
  }
  EXPECT_TRUE(parse(full).ok);
}

TEST(PosesDatagram, EmptyAndTrailingBytes) {
  // A 16-byte datagram whose flags are read is the version 4 layout with no records.
  std::vector<uint8_t> empty = write_poses({.smoothing_ms = 7, .timestamp = 5, .flags = 1});
  ASSERT_EQ(empty.size(), 16u);
  Parsed p = parse(empty);
  EXPECT_TRUE(p.ok);
  EXPECT_TRUE(p.points.empty());
  EXPECT_EQ(p.header.smoothing, 7);
  EXPECT_TRUE(p.header.fluid);
  EXPECT_FALSE(p.header.adaptive);

  PosesMessage m;
  m.records = {sample_record()};
  std::vector<uint8_t> bytes = write_poses(m);
  // Bytes after the last record are ignored.
  bytes.insert(bytes.end(), {1, 2, 3});
  p = parse(bytes);
  EXPECT_TRUE(p.ok);
  EXPECT_EQ(p.points.size(), 1u);

  // The output list is emptied first even when the next datagram is refused.
  std::vector<ReceivedPoint> points(3);
  PosesHeader header;
  header.fluid = true;
  // Four bytes fail the length check, yet points is emptied and header reset, so fluid goes back
  // to false.
  EXPECT_FALSE(parse_poses_datagram(bytes.data(), 4, points, header));
  EXPECT_TRUE(points.empty());
  EXPECT_FALSE(header.fluid);
}

// The POSES fixtures of the repository (tests/fixtures/link/make_poses_fixtures.py): version 4 as
// the server's own writer produces it, and the same scene in the older layouts.
TEST(PosesDatagram, ServerFixturesAreRead) {
  using Row = std::array<uint8_t, 4>;  // row, tracking ok + charging + anchored, battery, has extra
  struct Expected {
    uint8_t version;
    uint8_t smoothing;
    uint32_t timestamp;
    bool fluid, adaptive;
    std::vector<Row> rows;
  };
  // Bit 2 of the flags only counts from version 3; the head record (with its extra vector) from version 3.
  const std::vector<Row> body_v4 = {{0, 1, 255, 1}, {2, 7, 80, 0}, {5, 1, 255, 0}, {6, 5, 100, 0}, {7, 5, 255, 0}};
  const std::vector<Row> body_v2 = {{2, 3, 80, 0}, {5, 1, 255, 0}, {6, 1, 100, 0}, {7, 1, 255, 0}};
  const std::map<std::string, Expected> expected = {
      {"poses-v4-empty.bin", {4, 0, 5000, true, true, {}}},
      {"poses-v4-body.bin", {4, 12, 123456789, true, false, body_v4}},
      {"poses-v3-body.bin", {3, 12, 0, false, false, body_v4}},
      {"poses-v2-body.bin", {2, 0, 0, false, false, body_v2}},
      {"poses-v1-body.bin", {1, 0, 0, false, false, body_v2}},
  };
  size_t read = 0;
  for (const auto& entry : std::filesystem::directory_iterator(testing::link_fixtures_dir())) {
    const std::string name = entry.path().filename().string();
    // Only the POSES binaries in the directory are checked.
    if (!name.starts_with("poses") || entry.path().extension() != ".bin") continue;
    SCOPED_TRACE(name);
    auto it = expected.find(name);
    // A fixture without an expected entry fails the test.
    ASSERT_NE(it, expected.end()) << "a POSES fixture this test does not know";
    const Expected& e = it->second;
    Parsed p = parse(testing::read_bytes(entry.path()));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.header.version, e.version);
    EXPECT_EQ(p.header.smoothing, e.smoothing);
    EXPECT_EQ(p.header.timestamp, e.timestamp);
    EXPECT_EQ(p.header.fluid, e.fluid);
    EXPECT_EQ(p.header.adaptive, e.adaptive);
    ASSERT_EQ(p.points.size(), e.rows.size());
    for (size_t i = 0; i < e.rows.size(); ++i) {
      const ReceivedPoint& point = p.points[i];
      const Row& row = e.rows[i];
      EXPECT_EQ(point.row, row[0]);
      EXPECT_TRUE(point.tracking_ok);
      EXPECT_EQ(point.charging, (row[1] & 2) != 0);
      EXPECT_EQ(point.anchored, (row[1] & 4) != 0);
      EXPECT_EQ(point.battery, row[2]);
      EXPECT_EQ(point.extra, row[3] ? (std::array<float, 3>{0, -0.0625f, 0.125f}) : (std::array<float, 3>{}));
    }
    // Four rows mean a version 1 or 2 file, whose first point is row 2.
    if (e.rows.size() == 4) {
      EXPECT_EQ(p.points[0].position, (std::array<float, 3>{0.25f, 1.0f, -0.375f}));
    }
    ++read;
  }
  // Every expected fixture was present and read.
  EXPECT_EQ(read, expected.size());
}

}  // namespace
}  // namespace korvane
