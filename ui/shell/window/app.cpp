#include "ui/shell/window/app.h"

#include <pthread.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>

#include "common/log.h"
#include "common/version.h"
#include "server/app/server.h"
#include "server/platform/thread.h"
#include "ui/shell/asset_table.h"
#include "ui/shell/command_line.h"
#include "ui/shell/logging.h"
#include "ui/shell/setup.h"
#include "ui/shell/window/window.h"

namespace korvane::shell {
namespace {

constexpr std::string_view kTarget = "korvane_ui_lib";
constexpr size_t kContextStack = 8u << 20;

// Everything built once before the window: the asset tables with their lookup structures.
struct AppContext {
  AssetIndex page{page_assets()};
  AssetIndex icons{icon_assets()};
};

struct ContextJob {
  std::unique_ptr<AppContext> context;
  bool failed = false;
};

void* build_context(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = std::make_unique<AppContext>();
  } catch (...) {
    job->failed = true;
  }
  return nullptr;
}

// The context is one large value (the whole page's lookup); it is built on a thread with a large
// stack of its own rather than on the main thread.
std::unique_ptr<AppContext> build_context_on_thread() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, kContextStack) == 0 &&
                 pthread_create(&thread, &attr, build_context, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    std::fputs("fatal: unable to create thread with 8MiB stack\n", stderr);
    std::_Exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.failed || !job.context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::_Exit(101);
  }
  return std::move(job.context);
}

// Body of the thread "korvane-server": runs the server until the process ends, or logs why it
// could not start (the window goes on without it).
void run_embedded_server(std::optional<std::filesystem::path> driver_folder) {
  auto ran = app::run_server(embedded_server_config(std::move(driver_folder)));
  if (!ran) log::get(kTarget)->warn("Embedded server not started: {}", ran.error().text());
}

// Settles the last update, finds the driver folder and starts the server thread.
ManagedState setup_app() {
  ManagedState state;
  state.update = settle_update_attempt(default_update_state_path(), kVersion);
  auto driver = driver_folder_in(resource_folder());
  auto thread = platform::start_named_thread(
      "korvane-server", [driver = std::move(driver)]() mutable { run_embedded_server(std::move(driver)); });
  if (!thread) {
    std::fprintf(stderr, "fatal: failed to spawn server thread: %s\n", thread.error().text().c_str());
    std::_Exit(101);
  }
  thread->detach();
  return state;
}

}  // namespace

int run(int argc, char** argv, const RegisterCommands& register_commands, const RunOptions& options) {
  std::vector<std::string> args(argv, argv + argc);
  if (auto code = run_command_line(args)) return *code;

  setup_logging(default_log_file());
  auto context = build_context_on_thread();

  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("fatal: cannot open the display\n", stderr);
    return 1;
  }
  g_set_prgname("korvane_ui");
  g_set_application_name("Korvane");

  static CommandTable commands;
  GtkWidget* window = create_main_window({&context->page, &context->icons, &commands, options.loopback_only});
  ManagedState state = setup_app();
  if (register_commands) register_commands(commands, state);
  (void)window;

  gtk_main();
  spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
  return 0;
}

}  // namespace korvane::shell
