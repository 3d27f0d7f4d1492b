#include "server/app/osc_output.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "server/protocols/osc.h"

namespace korvane::app {
namespace {

// How often the opening thread looks whether a host-name lookup has ended.
constexpr auto kLookupPoll = std::chrono::milliseconds(5);

class SenderPort final : public OscPort {
 public:
  SenderPort(std::unique_ptr<protocols::OscSender> sender, std::string target)
      : sender_(std::move(sender)), target_(std::move(target)) {}
  std::string target_text() const override { return target_; }
  Status send_bundle(std::span<const body::JointPose> poses, bool send_head) override {
    return sender_->send(poses, send_head);
  }

 private:
  std::unique_ptr<protocols::OscSender> sender_;
  std::string target_;
};

// "a.b.c.d:port" or "[v6]:port" of a resolved socket address; none for another family.
std::optional<std::string> socket_address_text(const protocols::OscAddress& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.bytes.size() == sizeof(sockaddr_in)) {
    sockaddr_in a;
    std::memcpy(&a, address.bytes.data(), sizeof a);
    if (a.sin_family != AF_INET || !inet_ntop(AF_INET, &a.sin_addr, text, sizeof text)) return std::nullopt;
    return fmt::format("{}:{}", text, ntohs(a.sin_port));
  }
  if (address.bytes.size() == sizeof(sockaddr_in6)) {
    sockaddr_in6 a;
    std::memcpy(&a, address.bytes.data(), sizeof a);
    if (a.sin6_family != AF_INET6 || !inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text)) return std::nullopt;
    return fmt::format("[{}]:{}", text, ntohs(a.sin6_port));
  }
  return std::nullopt;
}

// The first address a lookup gave, written on the sender's lookup thread.
struct FirstAddress {
  std::mutex mutex;
  std::optional<std::string> text;
};

}  // namespace

Result<std::unique_ptr<OscPort>> open_osc_port(const std::string& address, uint16_t port) {
  auto first = std::make_shared<FirstAddress>();
  auto sender = std::make_unique<protocols::OscSender>([first](const std::string& host, uint16_t p) {
    auto resolved = protocols::system_osc_resolver(host, p);
    if (resolved && !resolved->empty()) {
      std::lock_guard lock(first->mutex);
      first->text = socket_address_text(resolved->front());
    }
    return resolved;
  });
  Status opened = sender->open(address, port);
  while (opened && sender->resolving()) {
    std::this_thread::sleep_for(kLookupPoll);
    opened = sender->open(address, port);
  }
  if (!opened) return std::unexpected(std::move(opened).error());

  std::string target;
  {
    std::lock_guard lock(first->mutex);
    if (first->text) target = *first->text;
  }
  if (target.empty()) {
    target = address.find(':') != std::string::npos ? fmt::format("[{}]:{}", address, port)
                                                    : fmt::format("{}:{}", address, port);
  }
  return std::make_unique<SenderPort>(std::move(sender), std::move(target));
}

}  // namespace korvane::app
