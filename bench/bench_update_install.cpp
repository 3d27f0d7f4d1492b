// A 50 MB release downloaded over loopback HTTPS, its signature checked while it arrives, and
// unpacked beside an install folder: the time it takes and the peak resident memory of this
// process (the release is held once, in memory, and unpacked from there). The server runs in a
// child process so its copy of the release does not count.
#include <signal.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <benchmark/benchmark.h>

#include "common/testing/temp_dir.h"
#include "tests/support/https_server.h"
#include "ui/shell/update/release_files.h"
#include "ui/shell/update/testing/release_archive.h"
#include "ui/shell/update/testing/signing.h"
#include "ui/shell/update/updater.h"

namespace {

namespace fs = std::filesystem;
using namespace korvane;

// 50 × 2^20 = 52,428,800 bytes of release payload, before packing.
constexpr size_t kReleaseBytes = 50u << 20;

// Filled in the parent from the five lines the child writes, in the order of the fields below.
struct Served {
  pid_t child = -1;
  std::string url, ca_file, key, signature;
  size_t size = 0;
};

// Drops the last character, which is taken to be the newline. End of input or an error gives an
// empty string, and the buffer getline allocated is freed either way.
std::string read_line(FILE* in) {
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n = getline(&line, &cap, in);
  std::string out = n > 0 ? std::string(line, static_cast<size_t>(n) - 1) : "";
  free(line);
  return out;
}

// Forks a child that serves a signed release of kReleaseBytes of incompressible data.
Served serve_release() {
  // The child writes the release's details into fds[1] and the parent reads them from fds[0].
  int fds[2];
  if (pipe(fds) != 0) std::abort();
  pid_t child = fork();
  if (child == 0) {
    ::close(fds[0]);
    // Random bytes do not compress, so the .tar.gz stays close to the full 50 MB.
    std::string data(kReleaseBytes, '\0');
    if (sodium_init() < 0) _exit(1);
    randombytes_buf(data.data(), data.size());
    auto entries = testing::release_tree("#!/bin/sh\n");
    entries.push_back({"./data.bin", std::move(data)});
    auto archive = testing::make_tar_gz(entries);
    auto pair = testing::MinisignPair::make();
    testing::HttpsServer server;
    server.answer("/release.tar.gz", testing::HttpsAnswer::ok(std::string(archive.begin(), archive.end())));
    FILE* out = fdopen(fds[1], "w");
    std::fprintf(out, "%s\n%s\n%s\n%s\n%zu\n", server.url("/release.tar.gz").c_str(), server.ca_file().c_str(),
                 pair.public_key_setting().c_str(), pair.sign(archive).c_str(), archive.size());
    std::fflush(out);
    // Keeps the child and its server alive until the parent kills it at the end of the benchmark.
    for (;;) pause();
  }
  ::close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  Served s;
  s.child = child;
  s.url = read_line(in);
  s.ca_file = read_line(in);
  s.key = read_line(in);
  s.signature = read_line(in);
  // An empty line, as when the child exited early, makes stoul throw.
  s.size = std::stoul(read_line(in));
  std::fclose(in);
  return s;
}

void BM_DownloadVerifyExtract(benchmark::State& state) {
  Served served = serve_release();
  shell::update::UpdaterConfig config;
  config.public_key = served.key;
  config.ca_file = served.ca_file;
  config.user_agent = "korvane-bench";
  shell::update::FoundRelease release{"0.19.0", "0.18.2", std::nullopt, served.url, served.signature};
  double seconds = 0;
  for (auto _ : state) {
    // A new temporary folder each iteration, so every unpack starts from an empty install folder.
    testing::TempDir dir;
    fs::create_directories(dir / "korvane");
    shell::UpdateState update_state(std::nullopt);
    // Only the download and the unpack are timed; setting up the folder and the state is not.
    auto start = std::chrono::steady_clock::now();
    auto bytes = shell::update::download_release(config, release, update_state);
    if (!bytes) {
      state.SkipWithError(bytes.error().message.c_str());
      break;
    }
    auto folder = shell::update::prepare_release(*bytes, dir / "korvane");
    if (!folder) {
      state.SkipWithError(folder.error().text().c_str());
      break;
    }
    // Summed here and averaged into seconds_each below; the benchmark's own time for each
    // iteration also includes the setup.
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  ::kill(served.child, SIGKILL);
  ::waitpid(served.child, nullptr, 0);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // ru_maxrss is the process's peak over its whole life in kilobytes on Linux, so dividing by 1024
  // gives MB.
  const double peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  const double release_mb = static_cast<double>(served.size) / (1024.0 * 1024.0);
  state.counters["release_MB"] = release_mb;
  state.counters["peak_rss_MB"] = peak_mb;
  // The release size plus 30 MB, a reference value reported next to peak_rss_MB; the archive
  // slightly exceeds kReleaseBytes.
  state.counters["limit_MB"] = release_mb + 30;
  state.counters["seconds_each"] = seconds / static_cast<double>(state.iterations());
}
// Two iterations, since each one moves and unpacks the whole 50 MB release.
BENCHMARK(BM_DownloadVerifyExtract)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
