#include "server/firmware/testing/fake_hardware.h"

#include <algorithm>
#include <set>

namespace korvane::firmware::testing {

// Shared by every copy, and each field is touched only under mutex. copies counts the live fakes
// so a test can wait until the code under test has released its copies.
struct FakeHardware::State {
  mutable std::mutex mutex;
  mutable std::condition_variable copies_changed;
  long copies = 0;
  Duration clock{};
  std::vector<FakeCall> calls;

  std::vector<PortEntry> ports;
  std::map<std::pair<std::string, std::string>, ConsoleReply> replies;
  // One-shot replies for a (port, command) pair are used first and in order; the standing replies
  // in replies answer after that.
  std::map<std::pair<std::string, std::string>, std::deque<ConsoleReply>> replies_once;
  std::function<ConsoleReply(std::string_view, std::string_view)> on_console;
  Duration console_cost{};
  std::function<void(Duration)> on_sleep;

  std::vector<Uf2Drive> drives;
  IoStatus uf2_result;
  // Holds the image from the last successful write for each drive root.
  std::map<std::string, std::vector<uint8_t>> uf2_written;
  std::vector<std::string> dfu_ports;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<LinkScript>> links;  // (op, port)
  std::map<std::string, IoError> refused;
  std::expected<void, TextError> install_result;
  std::map<std::string, FetchAnswer, std::less<>> answers;
  // Sets the progress granularity in bytes for UF2 writes and fetches.
  size_t piece = 16384;

  // Holds the token from set_stop. A default token cannot stop, which turns hangs off.
  std::stop_token stop;
  std::set<std::string, std::less<>> hangs;
  int hanging = 0;  // calls waiting in `hang` now
  mutable std::condition_variable_any hung;
};

namespace {

// Progress after each piece of `piece` bytes of `total`, clamped to 1.
void report_pieces(size_t total, size_t piece, const ProgressFn& progress) {
  // Without a callback or bytes, no progress is reported, not even a final 1.
  if (!progress || total == 0) return;
  for (size_t done = 0; done < total;) {
    // A piece of 0 counts as 1 so the loop still ends. For example, a total of 40000 with
    // 16384-byte pieces reports about 0.41, 0.82 and then 1.0.
    done = std::min(total, done + std::max<size_t>(piece, 1));
    progress(std::min(1.0f, float(double(done) / double(total))));
  }
}

}  // namespace

// The first instance counts itself, so copies equals the number of live fakes sharing this state.
FakeHardware::FakeHardware() : state_(std::make_shared<State>()) { state_->copies = 1; }

// The copy shares the scripted state, while its Hardware base starts out fresh rather than copied.
FakeHardware::FakeHardware(const FakeHardware& other) : Hardware(), state_(other.state_) {
  std::lock_guard lock(state_->mutex);
  ++state_->copies;
}

FakeHardware::~FakeHardware() {
  {
    std::lock_guard lock(state_->mutex);
    --state_->copies;
  }
  // Notification comes after the lock is released, so wait_for_copies can re-check the count at
  // once.
  state_->copies_changed.notify_all();
}

// --- Script ---

void FakeHardware::set_ports(std::vector<PortEntry> ports) {
  std::lock_guard lock(state_->mutex);
  state_->ports = std::move(ports);
}
void FakeHardware::reply(std::string port, std::string command, ConsoleReply reply) {
  std::lock_guard lock(state_->mutex);
  // A later reply for the same port and command replaces the earlier one.
  state_->replies.insert_or_assign({std::move(port), std::move(command)}, std::move(reply));
}
void FakeHardware::reply_once(std::string port, std::string command, ConsoleReply reply) {
  std::lock_guard lock(state_->mutex);
  // Each call queues one more reply for that port and command.
  state_->replies_once[{std::move(port), std::move(command)}].push_back(std::move(reply));
}
void FakeHardware::on_console(std::function<ConsoleReply(std::string_view, std::string_view)> answer) {
  std::lock_guard lock(state_->mutex);
  state_->on_console = std::move(answer);
}
void FakeHardware::on_sleep(std::function<void(Duration)> script) {
  std::lock_guard lock(state_->mutex);
  state_->on_sleep = std::move(script);
}
void FakeHardware::set_console_cost(Duration cost) {
  std::lock_guard lock(state_->mutex);
  state_->console_cost = cost;
}
void FakeHardware::set_drives(std::vector<Uf2Drive> drives) {
  std::lock_guard lock(state_->mutex);
  state_->drives = std::move(drives);
}
void FakeHardware::set_uf2_result(IoStatus result) {
  std::lock_guard lock(state_->mutex);
  state_->uf2_result = std::move(result);
}
void FakeHardware::set_dfu_ports(std::vector<std::string> ports) {
  std::lock_guard lock(state_->mutex);
  state_->dfu_ports = std::move(ports);
}
void FakeHardware::link_dfu(std::string port, std::shared_ptr<LinkScript> script) {
  std::lock_guard lock(state_->mutex);
  // Links are keyed by the open operation as well as the port, so one port name can lead to
  // different scripts for DFU, cradle and dock opens.
  state_->links.insert_or_assign({"open_dfu_port", std::move(port)}, std::move(script));
}
void FakeHardware::link_cradle(std::string port, std::shared_ptr<LinkScript> script) {
  std::lock_guard lock(state_->mutex);
  state_->links.insert_or_assign({"open_cradle_port", std::move(port)}, std::move(script));
}
void FakeHardware::link_dock(std::string port, std::shared_ptr<LinkScript> script) {
  std::lock_guard lock(state_->mutex);
  state_->links.insert_or_assign({"open_dock_port", std::move(port)}, std::move(script));
}
void FakeHardware::refuse_open(std::string port, IoError error) {
  // A refusal overrides any linked script for that port, for all three open operations.
  std::lock_guard lock(state_->mutex);
  state_->refused.insert_or_assign(std::move(port), std::move(error));
}
void FakeHardware::set_install_result(std::expected<void, TextError> result) {
  std::lock_guard lock(state_->mutex);
  state_->install_result = std::move(result);
}
void FakeHardware::answer(std::string url, FetchAnswer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answers.insert_or_assign(std::move(url), std::move(answer));
}
void FakeHardware::set_piece(size_t bytes) {
  std::lock_guard lock(state_->mutex);
  state_->piece = bytes;
}
void FakeHardware::hang(std::string op) {
  std::lock_guard lock(state_->mutex);
  // This has an effect only once a token that can stop has been set; see stop_point.
  state_->hangs.insert(std::move(op));
}

// --- Record ---

std::vector<FakeCall> FakeHardware::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}
std::vector<FakeCall> FakeHardware::calls_of(std::string_view op) const {
  std::lock_guard lock(state_->mutex);
  std::vector<FakeCall> out;
  for (const auto& call : state_->calls) {
    if (call.op == op) out.push_back(call);
  }
  return out;
}
void FakeHardware::clear_calls() {
  std::lock_guard lock(state_->mutex);
  state_->calls.clear();
}
std::map<std::string, std::vector<uint8_t>> FakeHardware::uf2_written() const {
  std::lock_guard lock(state_->mutex);
  return state_->uf2_written;
}
bool FakeHardware::wait_for_copies(long count, Duration timeout) const {
  std::unique_lock lock(state_->mutex);
  // Returns true as soon as at most count fakes remain, or false if the time-out passes first.
  return state_->copies_changed.wait_for(lock, timeout, [&] { return state_->copies <= count; });
}

bool FakeHardware::wait_for_hang(Duration timeout) const {
  std::unique_lock lock(state_->mutex);
  // Returns true once some call is blocked in stop_point, so a test can request the stop only
  // after the hang is reached.
  return state_->hung.wait_for(lock, timeout, [&] { return state_->hanging > 0; });
}

void FakeHardware::stop_point(std::string_view op) const {
  std::unique_lock lock(state_->mutex);
  const std::stop_token stop = state_->stop;
  // A stop that was already requested throws before any hang, for every operation that has a stop
  // point.
  throw_if_stopped(stop);
  // Without a token that can stop, a hang could never end, so hangs are skipped.
  if (!stop.stop_possible() || !state_->hangs.contains(op)) return;
  // The counter rises under the lock before the wait, and the stop-token wait releases the lock
  // while blocked, so wait_for_hang can see the counter.
  ++state_->hanging;
  state_->hung.notify_all();
  state_->hung.wait(lock, stop, [] { return false; });  // only the stop ends it
  --state_->hanging;
  // A hung call always ends by throwing, as if the stop came in the middle of the operation.
  throw StopRequested{};
}

void FakeHardware::record(FakeCall call) {
  std::lock_guard lock(state_->mutex);
  state_->calls.push_back(std::move(call));
}

// --- Hardware ---

void FakeHardware::set_stop(std::stop_token stop) {
  {
    std::lock_guard lock(state_->mutex);
    // Kept in the shared state too, because stop_point reads it from there in every copy.
    state_->stop = stop;
  }
  Hardware::set_stop(std::move(stop));
}

Duration FakeHardware::now() {
  std::lock_guard lock(state_->mutex);
  return state_->clock;
}

// The call is recorded first, may then hang or throw, and only afterwards moves the clock, so a
// stopped sleep leaves the time unchanged.
void FakeHardware::sleep(Duration d) {
  std::function<void(Duration)> script;
  Duration now;
  {
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back(FakeCall{"sleep", {}, {}, d});
  }
  stop_point("sleep");
  {
    std::lock_guard lock(state_->mutex);
    state_->clock += d;
    script = state_->on_sleep;
    now = state_->clock;
  }
  // The script runs outside the lock with the new time, so it may script the fake itself, for
  // example changing the ports once two seconds have passed.
  if (script) script(now);
}

std::vector<PortEntry> FakeHardware::serial_ports() {
  std::lock_guard lock(state_->mutex);
  state_->calls.push_back(FakeCall{"serial_ports", {}, {}, {}});
  return state_->ports;
}

IoResult<std::string> FakeHardware::console(std::string_view port, std::string_view command, Duration deadline) {
  std::function<ConsoleReply(std::string_view, std::string_view)> answer;
  record(FakeCall{"console", std::string(port), std::string(command), deadline});
  stop_point("console");
  {
    std::lock_guard lock(state_->mutex);
    // Every console call that passes its stop point costs console_cost on the clock, whichever
    // source answers it.
    state_->clock += state_->console_cost;
    const std::pair<std::string, std::string> key{port, command};
    // A non-empty one-shot queue wins. A queue that has been emptied stays in the map and falls
    // through to the standing reply.
    if (auto once = state_->replies_once.find(key); once != state_->replies_once.end() && !once->second.empty()) {
      ConsoleReply reply = std::move(once->second.front());
      once->second.pop_front();
      return reply;
    }
    if (auto standing = state_->replies.find(key); standing != state_->replies.end()) return standing->second;
    answer = state_->on_console;
  }
  // Called outside the lock, so the script may use the machine itself.
  if (answer) return answer(port, command);
  // With no script at all, a console command answers with an empty text.
  return std::string();
}

std::vector<Uf2Drive> FakeHardware::uf2_drives() {
  std::lock_guard lock(state_->mutex);
  state_->calls.push_back(FakeCall{"uf2_drives", {}, {}, {}});
  return state_->drives;
}

IoStatus FakeHardware::write_uf2(const Uf2Drive& drive, std::span<const uint8_t> image, const ProgressFn& progress) {
  IoStatus result;
  size_t piece;
  record(FakeCall{"write_uf2", drive.root, std::to_string(image.size()), {}});
  stop_point("write_uf2");
  {
    std::lock_guard lock(state_->mutex);
    result = state_->uf2_result;
    piece = state_->piece;
    // When the scripted result is a failure, nothing is stored and no progress is reported.
    if (result) state_->uf2_written[drive.root].assign(image.begin(), image.end());
  }
  if (result) report_pieces(image.size(), piece, progress);
  return result;
}

std::vector<std::string> FakeHardware::dfu_ports() {
  std::lock_guard lock(state_->mutex);
  state_->calls.push_back(FakeCall{"dfu_ports", {}, {}, {}});
  return state_->dfu_ports;
}

// Shared by the three port openers. A refusal is checked first, then the script linked for this
// operation, and an unlinked port fails as not_found.
IoResult<std::shared_ptr<LinkScript>> FakeHardware::open(std::string_view op, std::string_view port) {
  std::lock_guard lock(state_->mutex);
  state_->calls.push_back(FakeCall{std::string(op), std::string(port), {}, {}});
  if (auto refused = state_->refused.find(std::string(port)); refused != state_->refused.end()) {
    return std::unexpected(refused->second);
  }
  auto link = state_->links.find({std::string(op), std::string(port)});
  if (link == state_->links.end()) return std::unexpected(IoError{IoErrorKind::not_found, "no such port"});
  return link->second;
}

IoResult<std::unique_ptr<DfuLink>> FakeHardware::open_dfu_port(std::string_view port) {
  auto script = open("open_dfu_port", port);
  if (!script) return std::unexpected(script.error());
  return std::make_unique<FakeLink>(std::move(*script), *this);
}

IoResult<std::unique_ptr<SerialLink>> FakeHardware::open_cradle_port(std::string_view port) {
  auto script = open("open_cradle_port", port);
  if (!script) return std::unexpected(script.error());
  return std::make_unique<FakeLink>(std::move(*script), *this);
}

IoResult<std::unique_ptr<SerialLink>> FakeHardware::open_dock_port(std::string_view port) {
  auto script = open("open_dock_port", port);
  if (!script) return std::unexpected(script.error());
  return std::make_unique<FakeLink>(std::move(*script), *this);
}

// Only records the call; there is no stop point and no scripted result.
void FakeHardware::close_dock_listeners() { record(FakeCall{"close_dock_listeners", {}, {}, {}}); }

std::expected<void, TextError> FakeHardware::install_driver() {
  record(FakeCall{"install_driver", {}, {}, {}});
  stop_point("install_driver");
  std::lock_guard lock(state_->mutex);
  // Unless set_install_result was called, the default-constructed expected holds a value, which is
  // success.
  return state_->install_result;
}

std::expected<std::vector<uint8_t>, TextError> FakeHardware::fetch(std::string_view url, uint64_t cap,
                                                                   const ProgressFn& progress) {
  FetchAnswer answer;
  size_t piece;
  record(FakeCall{"fetch", std::string(url), std::to_string(cap), {}});
  stop_point("fetch");
  {
    std::lock_guard lock(state_->mutex);
    auto found = state_->answers.find(url);
    // An unknown URL fails instead of returning an empty body.
    if (found == state_->answers.end()) return std::unexpected(TextError{"no answer for " + std::string(url)});
    answer = found->second;
    piece = state_->piece;
  }
  if (!answer.body) return std::unexpected(answer.body.error());
  // A body exactly the size of cap passes; one byte more fails.
  if (answer.body->size() > cap) return std::unexpected(TextError{"the answer is larger than the cap"});
  // Without announce_length the body is returned with no progress calls.
  if (answer.announce_length) report_pieces(answer.body->size(), piece, progress);
  return std::move(*answer.body);
}

// --- Links ---

std::shared_ptr<LinkScript> link_to(std::shared_ptr<Responder> device) {
  auto script = std::make_shared<LinkScript>();
  // The lambda keeps the device alive as long as the script. Each write is handed to it, and its
  // answer becomes readable bytes.
  script->respond = [device = std::move(device)](std::span<const uint8_t> bytes) { return device->handle(bytes); };
  return script;
}

FakeLink::FakeLink(std::shared_ptr<LinkScript> script, const FakeHardware& machine)
    : script_(std::move(script)), machine_(machine) {}

IoStatus FakeLink::reset() {
  machine_.stop_point("link");
  std::lock_guard lock(script_->mutex);
  ++script_->resets;
  script_->pending.clear();
  return {};
}

IoStatus FakeLink::write(std::span<const uint8_t> bytes) {
  machine_.stop_point("link");
  std::lock_guard lock(script_->mutex);
  // A scripted write error refuses the write before it is recorded or answered.
  if (script_->write_error) return std::unexpected(*script_->write_error);
  script_->written.emplace_back(bytes.begin(), bytes.end());
  // Answers are produced at write time and appended to pending, so later reads return them in
  // write order.
  if (script_->respond) {
    auto answer = script_->respond(bytes);
    script_->pending.insert(script_->pending.end(), answer.begin(), answer.end());
  }
  return {};
}

IoResult<size_t> FakeLink::read(std::span<uint8_t> buffer, Duration timeout) {
  machine_.stop_point("link");
  {
    std::lock_guard lock(script_->mutex);
    if (script_->read_error) return std::unexpected(*script_->read_error);
    // read_limit caps each read; with a limit of 1, a 10-byte answer takes ten reads.
    const size_t n = std::min({buffer.size(), script_->pending.size(), script_->read_limit});
    if (n > 0) {
      std::copy_n(script_->pending.begin(), n, buffer.begin());
      script_->pending.erase(script_->pending.begin(), script_->pending.begin() + ptrdiff_t(n));
      return n;
    }
  }
  // Nothing pending: the time-out passes on the machine's clock.
  if (timeout > Duration::zero()) machine_.sleep(timeout);
  return size_t{0};
}

// Pauses on the link go through the fake's sleep, so they are recorded, can be stopped and move
// the virtual clock.
void FakeLink::sleep(Duration d) { machine_.sleep(d); }

}  // namespace korvane::firmware::testing
