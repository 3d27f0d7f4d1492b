#include "server/firmware/system/uf2_drives.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "server/firmware/system/io_errors.h"
#include "server/firmware/system/uf2_info.h"
#include "server/platform/files.h"

namespace korvane::firmware {
namespace {

constexpr size_t kPiece = 16384;

}  // namespace

std::optional<Uf2Drive> read_uf2_info(const std::filesystem::path& root) {
  const auto path = root / "INFO_UF2.TXT";
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kUf2InfoLimit) return std::nullopt;
  auto text = platform::read_file(path);
  if (!text) return std::nullopt;
  auto board = uf2_info_board(*text);
  if (!board) return std::nullopt;
  return Uf2Drive{root.string(), std::move(*board)};
}

std::vector<Uf2Drive> list_drives(const platform::DriveSource& source) {
  std::vector<Uf2Drive> out;
  for (const auto& root : platform::removable_mount_points(source))
    if (auto drive = read_uf2_info(root)) out.push_back(std::move(*drive));
  return out;
}

IoStatus write_uf2(const Uf2Drive& drive, std::span<const uint8_t> image, const ProgressFn& progress,
                   const std::stop_token& stop) {
  const auto path = std::filesystem::path(drive.root) / "firmware.uf2";
  // Any removable medium that names the board is listed as a drive, so its "firmware.uf2" may be a link
  // (or a pipe, or a device) that leads out of the drive: the copy only ever goes into a regular file
  // of the drive itself. O_NONBLOCK keeps a pipe without a reader from holding the thread; the file is
  // emptied only once it is known to be a regular one.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  auto failed = [fd](int e) {
    ::close(fd);
    return std::unexpected(io_error_from_errno(e));
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return failed(errno);
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(IoError{IoErrorKind::other, "firmware.uf2 on the drive is not a regular file"});
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) return failed(errno);
  for (size_t done = 0; done < image.size();) {
    if (stop.stop_requested()) {
      ::close(fd);
      return std::unexpected(IoError{IoErrorKind::interrupted, "the write was stopped"});
    }
    const size_t end = std::min(done + kPiece, image.size());
    while (done < end) {
      const ssize_t n = ::write(fd, image.data() + done, end - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return failed(n == 0 ? ENOSPC : errno);  // a write that takes nothing: the drive is full
      done += static_cast<size_t>(n);
    }
    if (progress) progress(static_cast<float>(static_cast<double>(done) / static_cast<double>(image.size())));
  }
  if (::fsync(fd) != 0) return failed(errno);
  ::close(fd);
  return {};
}

}  // namespace korvane::firmware
