/*
 * Tests the UF2 drive helpers against temporary directories that stand in for drive roots: reading
 * the board from "INFO_UF2.TXT", listing drives from a mount table supplied by the test, and
 * copying an image into "firmware.uf2". The write tests check the 16 KiB pieces, the progress
 * fractions, stopping between pieces, and the refusal of any "firmware.uf2" that is not a regular
 * file inside the drive.
 */
#include "server/firmware/system/uf2_drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "common/testing/temp_dir.h"

namespace korvane::firmware {
namespace {

using korvane::testing::TempDir;

TEST(Uf2Info, BoardComesFromTheInformationFile) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> board;
  };
  // The two size cases straddle the limit: "Model: Big nRF52840\n" is 20 bytes, so the padding
  // brings the file to exactly 4096 bytes (still read) or 4097 bytes (refused).
  const Case cases[] = {
      {"model first", "UF2 Bootloader 0.6.0\r\nModel: Nice!Nano\r\nBoard-ID: nRF52840-nicenano\r\n", "Nice!Nano"},
      {"model wins over an earlier board id", "Board-ID: nRF52840-x\n  Model:  Pro Micro  \n", "Pro Micro"},
      {"empty model", "Model:\nBoard-ID: nRF52840-HolyIot\n", "nRF52840-HolyIot"},
      {"neither line", "Bootloader for nrf52840\n", "nRF52840"},
      {"chip only in capitals", "Model: Tracker\nBoard-ID: NRF52840-TRACKER\n", "Tracker"},
      {"another chip", "Model: Raspberry Pi RP2\nBoard-ID: RPI-RP2\n", std::nullopt},
      {"4096 bytes", "Model: Big nRF52840\n" + std::string(4096 - 20, ' '), "Big nRF52840"},
      {"4097 bytes", "Model: Big nRF52840\n" + std::string(4097 - 20, ' '), std::nullopt},
      {"not UTF-8", "Model: nRF52840 \xff\n", std::nullopt},
  };
  for (const auto& c : cases) {
    TempDir drive;
    drive.write("INFO_UF2.TXT", c.text);
    auto info = read_uf2_info(drive.path());
    EXPECT_EQ(info ? std::optional(info->board) : std::nullopt, c.board) << c.what;
    if (info) {
      EXPECT_EQ(info->root, drive.path().string()) << c.what;
    }
  }
  // A root with no information file makes the size query fail, which gives nothing rather than an
  // error.
  TempDir empty;
  EXPECT_EQ(read_uf2_info(empty.path()), std::nullopt);
}

TEST(Uf2Drives, RemovableMountsWithAnInformationFileInMountPointOrder) {
  TempDir a, b, c, fixed;
  a.write("INFO_UF2.TXT", "Model: A\nnRF52840");
  b.write("INFO_UF2.TXT", "Model: B\nnRF52840");
  fixed.write("INFO_UF2.TXT", "Model: Fixed\nnRF52840");
  auto escaped = [](const std::filesystem::path& p) { return p.string(); };
  // Of these five rows only a and b should be listed. c has no information file, and the nvme and
  // tmpfs devices fail the `removable` test. The tmpfs row, which names a's path a second time,
  // must not add a second entry.
  const std::string table = "/dev/sdc1 " + escaped(b.path()) + " vfat rw 0 0\n" +           //
                            "/dev/sdb1 " + escaped(a.path()) + " vfat rw 0 0\n" +           //
                            "/dev/sdd1 " + escaped(c.path()) + " vfat rw 0 0\n" +           // no information file
                            "/dev/nvme0n1p2 " + escaped(fixed.path()) + " ext4 rw 0 0\n" +  // not removable
                            "tmpfs " + escaped(a.path()) + " tmpfs rw 0 0\n";
  platform::DriveSource source{.mount_table = [&]() -> Result<std::string> { return table; },
                               .removable = [](const std::string& device) { return device.starts_with("/dev/sd"); }};
  std::vector<Uf2Drive> expected = {{a.path().string(), "A"}, {b.path().string(), "B"}};
  // The expected order follows the mount-point paths, not the table rows: b comes first in the
  // table but is listed first only when its path sorts first.
  if (b.path() < a.path()) std::swap(expected[0], expected[1]);
  EXPECT_EQ(list_drives(source), expected);

  // A mount table that cannot be read gives an empty list, not a failure.
  source.mount_table = []() -> Result<std::string> { return fail("unreadable"); };
  EXPECT_TRUE(list_drives(source).empty());
}

TEST(Uf2Drives, WriteCopiesInPiecesWithProgress) {
  TempDir drive;
  std::vector<uint8_t> image(40000);
  // Multiplying by 7 makes bytes differ from piece to piece, so a shifted or repeated piece would
  // show in the compare.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  std::vector<float> progress;
  ASSERT_TRUE(write_uf2({drive.path().string(), "B"}, image, [&](float f) { progress.push_back(f); }));
  // 40000 bytes make pieces ending at 16384, 32768 and 40000, so progress is reported as 0.4096,
  // 0.8192 and 1.0.
  EXPECT_EQ(progress, (std::vector<float>{16384.0f / 40000, 32768.0f / 40000, 1.0f}));
  EXPECT_EQ(drive.read("firmware.uf2"), std::string(image.begin(), image.end()));

  // An empty image leaves an empty file and no progress; an old file is replaced.
  progress.clear();
  // With no bytes the write loop never runs, so no progress is called, yet the earlier 40000-byte
  // file is still truncated to empty.
  ASSERT_TRUE(write_uf2({drive.path().string(), "B"}, {}, [&](float f) { progress.push_back(f); }));
  EXPECT_TRUE(progress.empty());
  EXPECT_TRUE(std::filesystem::exists(drive / "firmware.uf2"));
  EXPECT_EQ(drive.read("firmware.uf2"), "");

  // A missing root makes the open fail with ENOENT, which is reported as not_found.
  auto gone = write_uf2({(drive / "unplugged").string(), "B"}, image, {});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), (IoError{IoErrorKind::not_found, "No such file or directory"}));

  // A stop requested during the write: no further piece is written.
  std::stop_source stop;
  // The first progress call requests the stop, so the check before the second piece returns
  // interrupted, leaving exactly the first 16384 bytes on the drive.
  auto stopped = write_uf2(
      {drive.path().string(), "B"}, image, [&](float) { stop.request_stop(); }, stop.get_token());
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().kind, IoErrorKind::interrupted);
  EXPECT_EQ(drive.read("firmware.uf2"), std::string(image.begin(), image.begin() + 16384));
}

TEST(Uf2Drives, WriteNeverLeavesTheDrive) {
  // A medium whose "firmware.uf2" leads elsewhere: the copy fails and nothing outside the drive changes.
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& drive)> plant;
    IoError error;
  };
  // Because of O_NOFOLLOW, either link fails with ELOOP, even when the link's target does not
  // exist yet. A folder fails the write-only open with EISDIR. A pipe with no reader fails the
  // non-blocking open with ENXIO, which is reported as not_found.
  const Case cases[] = {
      {"link to a file beside the drive",
       [](const auto& drive) { std::filesystem::create_symlink("../victim.txt", drive / "firmware.uf2"); },
       {IoErrorKind::other, "Too many levels of symbolic links"}},
      {"link to a file not there yet",
       [](const auto& drive) { std::filesystem::create_symlink("../created.txt", drive / "firmware.uf2"); },
       {IoErrorKind::other, "Too many levels of symbolic links"}},
      {"folder",
       [](const auto& drive) { std::filesystem::create_directory(drive / "firmware.uf2"); },
       {IoErrorKind::other, "Is a directory"}},
      {"pipe without a reader",
       [](const auto& drive) { ASSERT_EQ(::mkfifo((drive / "firmware.uf2").c_str(), 0600), 0); },
       {IoErrorKind::not_found, "No such device or address"}},
  };
  const std::vector<uint8_t> image(20000, 0x5A);
  for (const auto& c : cases) {
    TempDir medium;
    medium.write("victim.txt", "keep me");
    const auto drive = medium / "drive";
    std::filesystem::create_directory(drive);
    c.plant(drive);
    auto written = write_uf2({drive.string(), "B"}, image, {});
    ASSERT_FALSE(written.has_value()) << c.what;
    EXPECT_EQ(written.error(), c.error) << c.what;
    EXPECT_EQ(medium.read("victim.txt"), "keep me") << c.what;
    EXPECT_FALSE(std::filesystem::exists(medium / "created.txt")) << c.what;
  }

  // A pipe that someone reads is still not a file of the drive: refused before a byte goes into it.
  TempDir drive;
  const auto pipe = drive / "firmware.uf2";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // A reader held open lets the writer's non-blocking open succeed, so this pipe is refused by the
  // fstat check instead.
  const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  auto written = write_uf2({drive.path().string(), "B"}, image, {});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), (IoError{IoErrorKind::other, "firmware.uf2 on the drive is not a regular file"}));
  char byte = 0;
  // A result of 0 means no bytes were queued and the writer's end has been closed again.
  EXPECT_EQ(::read(reader, &byte, 1), 0) << "nothing was written into the pipe";
  ::close(reader);
}

}  // namespace
}  // namespace korvane::firmware
