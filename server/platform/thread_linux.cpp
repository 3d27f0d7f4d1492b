#include <pthread.h>

#include <system_error>

#include "server/platform/thread.h"

namespace korvane::platform {

void set_current_thread_name(std::string_view name) {
  // 16 bytes with the terminator; a longer name makes the call fail instead of cutting it.
  std::string cut(name.substr(0, 15));
  pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_thread_name() {
  char buf[16] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

Result<std::thread> start_named_thread(std::string name, std::move_only_function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)]() mutable {
      set_current_thread_name(name);
      body();
    });
  } catch (const std::system_error& e) {
    return fail("{}", e.code().message());
  }
}

}  // namespace korvane::platform
