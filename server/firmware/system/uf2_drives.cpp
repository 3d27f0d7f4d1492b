#include "server/firmware/system/uf2_drives.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "common/utf8.h"
#include "server/firmware/system/io_errors.h"
#include "server/platform/files.h"

namespace korvane::firmware {
namespace {

constexpr uintmax_t kInfoLimit = 4096;
constexpr size_t kPiece = 16384;

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The trimmed value of the first line that begins with `key`, when there is one.
std::optional<std::string_view> first_value(std::string_view text, std::string_view key) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.starts_with(key)) return trim(line.substr(key.size()));
  }
  return std::nullopt;
}

}  // namespace

std::optional<Uf2Drive> read_uf2_info(const std::filesystem::path& root) {
  const auto path = root / "INFO_UF2.TXT";
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kInfoLimit) return std::nullopt;
  auto text = platform::read_file(path);
  if (!text || text->size() > kInfoLimit || !is_valid_utf8(*text)) return std::nullopt;
  if (ascii_lowercase(*text).find("nrf52840") == std::string::npos) return std::nullopt;
  std::string board;
  if (auto model = first_value(*text, "Model:"); model && !model->empty())
    board = *model;
  else if (auto id = first_value(*text, "Board-ID:"); id && !id->empty())
    board = *id;
  else
    board = "nRF52840";
  return Uf2Drive{root.string(), std::move(board)};
}

std::vector<Uf2Drive> list_drives(const platform::DriveSource& source) {
  std::vector<Uf2Drive> out;
  for (const auto& root : platform::removable_mount_points(source))
    if (auto drive = read_uf2_info(root)) out.push_back(std::move(*drive));
  return out;
}

IoStatus write_uf2(const Uf2Drive& drive, std::span<const uint8_t> image, const ProgressFn& progress) {
  const auto path = std::filesystem::path(drive.root) / "firmware.uf2";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(io_error_from_errno(errno));
  auto failed = [fd](int e) {
    ::close(fd);
    return std::unexpected(io_error_from_errno(e));
  };
  for (size_t done = 0; done < image.size();) {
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
