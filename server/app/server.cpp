// The server's runtime: start-up, and the sources of the main loop completing onto one strand.
//
// Every source posts onto the strand: the input queue and the firmware view queue through their
// wake-up callbacks, the UI command queue and the link socket through their receives, the 5 ms tick
// through a timer on a fixed grid (a late tick moves the next one to the next grid step: missed ticks
// are skipped, never caught up). The loop therefore runs one arm at a time and locks nothing.
// Connection tasks run on the multi-threaded workers and reach the loop only through the queues.
//
// The loop's strand has an I/O context of its own, run by the thread that called `run_server`.
// Were its timer and socket in the workers' context, every tick would wake two workers: the one
// whose epoll wait the timer ends, and the idle one it hands the reactor to before running the tick
// (Asio passes the reactor on whenever a thread takes a handler while more work is queued). The
// reactor thus moved on at every tick and every idle worker woke at the tick rate. With the loop's
// sources in their own context a tick wakes one thread, and the workers wake only for connections.
#include "server/app/server.h"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "common/log.h"
#include "server/app/main_loop.h"
#include "server/app/osc_output.h"
#include "server/app/registration.h"
#include "server/app/tick_schedule.h"
#include "server/engine/engine.h"
#include "server/input/input_queue.h"
#include "server/input/receivers.h"
#include "server/input/simulator.h"
#include "server/model/store_writer.h"
#include "server/model/stores.h"
#include "server/platform/limits.h"
#include "server/platform/thread.h"
#include "server/protocols/steamvr_link.h"
#include "server/protocols/ui/command_codec.h"
#include "server/protocols/ui/command_queue.h"
#include "server/protocols/ui/listener.h"

namespace korvane::app {
namespace {

namespace net = boost::asio;
using udp = net::ip::udp;
using boost::system::error_code;

spdlog::logger& app_log() {
  static const auto logger = log::get("motion_tracker_server::app");
  return *logger;
}

// The wake-up of a queue whose senders are other threads. A sender may still hold the callback
// after the server has gone; clearing it under the lock makes every later call a no-op.
class Waker {
 public:
  explicit Waker(std::function<void()> wake) : wake_(std::move(wake)) {}
  void operator()() {
    std::lock_guard lock(mutex_);
    if (wake_) wake_();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    wake_ = nullptr;
  }

 private:
  std::mutex mutex_;
  std::function<void()> wake_;
};

using Strand = net::strand<net::io_context::executor_type>;

class Server final : public LoopNetwork {
 public:
  // `io` runs the connections on the workers; `loop_io` the loop's sources on one thread.
  Server(net::io_context& io, net::io_context& loop_io)
      : io_(io), loop_io_(loop_io), strand_(net::make_strand(loop_io)), link_(loop_io), tick_timer_(loop_io) {}

  // Teardown, after the runtime has stopped (or a start that failed half-way: the desktop program
  // goes on without its server when the port is busy):
  // 1. the run flag is lowered, so that every receiver thread ends within one read or pass;
  // 2. the members go in reverse order: the firmware thread is asked to stop and joined (a step
  //    waiting on the hardware notices within a second; the dock receivers' readers go with its
  //    backend), the receiver threads are joined before the queues they send into are gone, and
  //    the engine's store writer writes once each store whose change still waits and is joined with
  //    the loop (its outcomes, posted to the stopped strand, are dropped). An OSC
  //    lookup still running ends with the loop's context; its outcome is dropped with it.
  ~Server() override {
    if (run_flag_) run_flag_->store(false);
  }

  Status start(ServerConfig config);
  // Ends the loop on its strand: finishes a running recording, closes the sources, stops the runtime.
  void stop();

 private:
  void send_link(std::span<const uint8_t> datagram, uint16_t port) override;
  void open_osc(const std::string& address, uint16_t port) override;

  void arm_sources();
  void drain_events();
  void drain_views();
  void receive_command();
  void receive_datagram();
  void wait_tick();

  net::io_context& io_;
  net::io_context& loop_io_;
  Strand strand_;
  udp::socket link_;
  net::steady_timer tick_timer_;

  // Read by the receiver threads; lowered only when the program ends.
  input::RunFlag run_flag_;
  std::optional<MainLoop> loop_;
  std::optional<input::InputReceiver> events_;
  std::optional<protocols::ui::UiCommandReceiver<model::Command>> commands_;
  std::optional<FirmwareViewReceiver> views_;
  std::shared_ptr<Waker> events_waker_;
  std::shared_ptr<Waker> views_waker_;
  // The receiver threads: the simulated receiver, or the HID search with its readers.
  std::jthread simulator_;
  std::optional<input::ReceiverThreads> receivers_;
  // The thread "firmware"; it feeds the view queue, and through its dock readers the input queue.
  firmware::FirmwareThread firmware_thread_;
  std::vector<input::InputEvent> event_batch_;
  std::vector<nlohmann::json> view_batch_;
  std::array<uint8_t, protocols::kFeedbackBufferSize> datagram_{};
  udp::endpoint datagram_sender_;
  bool rearm_link_ = false;
  Instant grid_start_;
  Instant next_tick_;
  bool stopped_ = false;
};

Status Server::start(ServerConfig config) {
  // Idle connections must not use up the usual 1024 descriptors that the stores and new pages need.
  if (auto limit = platform::raise_descriptor_limit(); !limit) {
    app_log().warn("Could not raise the open file limit: {}", limit.error().text());
  } else {
    app_log().debug("Open file limit: {}", *limit);
  }

  // 1-2. The settings folder and the engine loaded from its stores.
  std::filesystem::path folder = config.settings_dir ? *config.settings_dir : model::settings_folder();
  app_log().info("Settings directory: {}", path_display_text(folder));
  std::unique_ptr<engine::Engine> engine = engine::load_stores(folder);
  // The stores are written on their own thread; the outcomes come back onto the loop's strand.
  // What waited for a save goes out as soon as the save has ended.
  engine->set_store_writer(KORVANE_TRY(model::ThreadedStoreWriter::start(
      [this](std::function<void()> outcome) { net::post(strand_, std::move(outcome)); },
      [this] {
        if (loop_ && !stopped_) loop_->on_saves_settled(Clock::now());
      })));

  // 3. A recording named on the command line.
  std::optional<Recorder> recorder;
  StateExtras extras;
  if (config.record_path) {
    recorder.emplace(KORVANE_TRY(open_recording(*config.record_path, *engine, Clock::now())));
    write_recording_off_loop(*recorder);
    extras.recording = path_display_text(*config.record_path);
    app_log().info("Recording the session to {}", *extras.recording);
  }

  // 4-6. The run flag, the input queue and the receivers (or the simulated receiver). The simulated
  // receiver's trackers fall silent while the simulated firmware hardware's receiver pairs.
  run_flag_ = input::make_run_flag();
  const input::PairingFlag pairing = input::make_pairing_flag();
  auto [event_sender, event_receiver] = input::make_input_queue();
  events_.emplace(std::move(event_receiver));
  std::shared_ptr<input::ReceiverRegistry> registry;
  if (config.simulate_trackers) {
    app_log().info("Using simulated trackers");
    // Each simulated tracker starts with the role whose motion it performs.
    engine->seed_roles(input::kSimulatedMotionRoles);
    simulator_ = KORVANE_TRY(input::spawn_simulator(std::move(event_sender), run_flag_, pairing));
  } else {
    receivers_ = KORVANE_TRY(input::start_receivers(std::move(event_sender), run_flag_));
    registry = receivers_->registry;
  }

  // 7-9. The hub and the UI port.
  auto ui =
      protocols::ui::new_ui_hub<model::Command>(io_.get_executor(), config.static_dir, protocols::ui::decode_command);
  commands_.emplace(std::move(ui.commands));
  if (auto bound = protocols::ui::start_ui_server(io_, config.port, config.listen_all, ui.hub); !bound) {
    return std::unexpected(
        std::move(bound.error())
            .context(fmt::format("Port {} is busy. Is another Korvane server running?", config.port)));
  }

  // 10. The SteamVR link socket; its sends must never wait.
  error_code ec;
  link_.open(udp::v4(), ec);
  // Programs started later do not inherit the socket (Asio opens it without close-on-exec).
  if (!ec) ::fcntl(link_.native_handle(), F_SETFD, FD_CLOEXEC);
  if (!ec) link_.bind({net::ip::make_address_v4("127.0.0.1"), 0}, ec);
  if (!ec) link_.non_blocking(true, ec);
  if (ec) return std::unexpected(Error(ec.message()).context("Failed to open SteamVR socket"));

  // 12-14. The firmware manager, and the first hand-over of the update switches.
  auto [view_sender, view_receiver] = make_channel<nlohmann::json>();
  views_.emplace(std::move(view_receiver));
  FirmwareManagerHandle firmware =
      KORVANE_TRY(start_firmware_manager(config, std::move(view_sender), registry,
                                         [pairing](const ServerConfig& c, std::shared_ptr<input::ReceiverRegistry> r) {
                                           return make_firmware_backend(c, std::move(r), pairing);
                                         }));
  firmware_thread_ = std::move(firmware.thread);
  sync_update_settings(firmware, engine->settings().updates);

  // 16. The driver folder in SteamVR's list.
  if (config.driver_dir) {
    const DriverInstall outcome = register_driver(*config.driver_dir);
    if (outcome.kind == DriverInstall::Kind::added) app_log().info("SteamVR driver registered: {}", outcome.path);
    if (outcome.kind == DriverInstall::Kind::failed)
      app_log().warn("Could not register the SteamVR driver: {}", outcome.message);
    extras.driver_install = outcome.serialize();
  }

  // 17 needs nothing here: the system timer already has a fine resolution. 18-20: the loop.
  const Instant start = Clock::now();
  loop_.emplace(LoopParts{.config = std::move(config),
                          .settings_folder = std::move(folder),
                          .engine = std::move(engine),
                          .recorder = std::move(recorder),
                          .hub = std::move(ui.hub),
                          .firmware = std::move(firmware),
                          .extras = std::move(extras),
                          .start = start},
                *this);
  grid_start_ = next_tick_ = start;
  arm_sources();
  return {};
}

void Server::arm_sources() {
  events_waker_ = std::make_shared<Waker>([this] { net::post(strand_, [this] { drain_events(); }); });
  events_->set_wake([waker = events_waker_] { (*waker)(); });
  views_waker_ = std::make_shared<Waker>([this] { net::post(strand_, [this] { drain_views(); }); });
  views_->set_wake([waker = views_waker_] { (*waker)(); });
  net::post(strand_, [this] {
    receive_command();
    receive_datagram();
    wait_tick();
  });
}

void Server::drain_events() {
  if (stopped_) return;
  event_batch_.clear();
  events_->drain(event_batch_);
  for (const auto& event : event_batch_) loop_->on_input_event(event, Clock::now());
}

void Server::drain_views() {
  if (stopped_) return;
  view_batch_.clear();
  views_->drain(view_batch_);
  for (auto& view : view_batch_) loop_->on_firmware_view(std::move(view), Clock::now());
}

void Server::receive_command() {
  commands_->async_receive(net::bind_executor(strand_, [this](error_code ec, model::Command command) {
    if (ec || stopped_) return;  // the queue closes only with the server
    loop_->on_command(std::move(command), Clock::now());
    receive_command();
  }));
}

void Server::receive_datagram() {
  link_.async_receive_from(net::buffer(datagram_), datagram_sender_,
                           net::bind_executor(strand_, [this](error_code ec, size_t size) {
                             if (ec == net::error::operation_aborted || stopped_) return;
                             if (ec) {
                               // Dropped without a word; the socket is read again from the next tick on, so a lasting
                               // error cannot spin the loop.
                               rearm_link_ = true;
                               return;
                             }
                             loop_->on_datagram(std::span(datagram_.data(), size), Clock::now());
                             receive_datagram();
                           }));
}

void Server::wait_tick() {
  tick_timer_.expires_at(next_tick_);
  tick_timer_.async_wait(net::bind_executor(strand_, [this](error_code ec) {
    if (ec || stopped_) return;
    loop_->on_tick(Clock::now());
    if (std::exchange(rearm_link_, false)) receive_datagram();
    next_tick_ = next_tick(grid_start_, next_tick_, Clock::now(), kTickInterval);
    wait_tick();
  }));
}

void Server::send_link(std::span<const uint8_t> datagram, uint16_t port) {
  error_code ignored;
  link_.send_to(net::buffer(datagram.data(), datagram.size()), {net::ip::make_address_v4("127.0.0.1"), port}, 0,
                ignored);
}

// The lookup runs on Asio's resolver; its outcome and the socket come to the loop's strand.
void Server::open_osc(const std::string& address, uint16_t port) {
  async_open_osc_port(strand_, address, port, [this, address, port](Result<std::unique_ptr<OscPort>> opened) {
    if (!stopped_) loop_->on_osc_opened(address, port, std::move(opened), Clock::now());
  });
}

void Server::stop() {
  net::post(strand_, [this] {
    if (stopped_) return;
    stopped_ = true;
    loop_->stop(Clock::now());
    run_flag_->store(false);
    events_waker_->clear();
    views_waker_->clear();
    error_code ignored;
    link_.close(ignored);
    tick_timer_.cancel();
    io_.stop();
    loop_io_.stop();
  });
}

// Runs `context` until it stops. A handler that throws is a fault in the program: it is logged and
// the context runs on, so one bad handler does not end the server (nor the desktop program that
// embeds it).
void run_catching(net::io_context& context, std::string_view name) {
  for (;;) {
    try {
      context.run();
      return;
    } catch (const std::exception& e) {
      app_log().error("A handler on {} threw, running on: {}", name, e.what());
    } catch (...) {
      app_log().error("A handler on {} threw, running on: unknown", name);
    }
  }
}

unsigned worker_count(unsigned requested) {
  if (requested > 0) return requested;
  return std::max(2u, std::thread::hardware_concurrency());
}

}  // namespace

Status run_server(ServerConfig config, RunOptions options) {
  net::io_context io;
  // One thread runs it: the hint drops the hand-over of the reactor between threads.
  net::io_context loop_io(1);
  auto server = std::make_unique<Server>(io, loop_io);
  KORVANE_TRY(server->start(std::move(config)));

  std::optional<net::signal_set> signals;
  if (options.stop_on_signals) {
    signals.emplace(io, SIGINT, SIGTERM);
    signals->async_wait([&](error_code ec, int) {
      if (!ec) server->stop();
    });
  }

  // The workers keep running while connections have work; the loop's context ends with the loop.
  auto keep = net::make_work_guard(io);
  std::vector<std::jthread> workers;
  for (unsigned i = 0; i < worker_count(options.threads); ++i) {
    workers.emplace_back([&io] {
      platform::set_current_thread_name("korvane-server");
      run_catching(io, "korvane-server");
    });
  }
  run_catching(loop_io, "main loop");
  keep.reset();
  io.stop();
  workers.clear();  // joins
  return {};
}

}  // namespace korvane::app
