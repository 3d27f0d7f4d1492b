/*
 * Starts named, owned threads on Linux. start_named_thread moves the name and body into a
 * std::jthread lambda. The lambda names its thread, then runs the body through run_thread_top,
 * whose catch blocks log any escaping exception with the full, uncut name and end only that
 * thread.
 */
#include <pthread.h>

#include <exception>
#include <system_error>

#include "common/log.h"
#include "server/platform/thread.h"

namespace korvane::platform {
namespace {

spdlog::logger& thread_log() {
  static const auto logger = log::get("motion_tracker_server::platform");
  return *logger;
}

}  // namespace

void set_current_thread_name(std::string_view name) {
  // 16 bytes with the terminator; a longer name makes the call fail instead of cutting it.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char buf[16] = {};
  // On failure the result is an empty string, never a partial name.
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

void run_thread_top(std::string_view name, const std::function<void()>& body) {
  try {
    body();
  } catch (const std::exception& e) {
    thread_log().error("Thread {} stopped by an exception: {}", name, e.what());
  } catch (...) {
    thread_log().error("Thread {} stopped by an exception: unknown", name);
  }
}

Result<std::jthread> start_named_thread(std::string name, std::move_only_function<void(std::stop_token)> body) {
  try {
    return std::jthread([name = std::move(name), body = std::move(body)](std::stop_token stop) mutable {
      set_current_thread_name(name);
      run_thread_top(name, [&] { body(std::move(stop)); });
    });
  } catch (const std::system_error& e) {
    return fail("{}", e.code().message());
  }
}

Result<std::jthread> start_named_thread(std::string name, std::move_only_function<void()> body) {
  return start_named_thread(std::move(name), [body = std::move(body)](std::stop_token) mutable { body(); });
}

}  // namespace korvane::platform
