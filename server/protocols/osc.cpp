#include "server/protocols/osc.h"

#include <lo/lo_lowlevel.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "common/rotation.h"

namespace korvane::protocols {
namespace {

// Addresses per BodyPoint 0 to 8; the points after the right elbow have no OSC tracker.
constexpr size_t kOscPoints = 9;
constexpr std::array<std::string_view, kOscPoints> kPositionAddresses = {
    "/tracking/trackers/head/position", "/tracking/trackers/6/position", "/tracking/trackers/1/position",
    "/tracking/trackers/4/position",    "/tracking/trackers/5/position", "/tracking/trackers/2/position",
    "/tracking/trackers/3/position",    "/tracking/trackers/7/position", "/tracking/trackers/8/position",
};
constexpr std::array<std::string_view, kOscPoints> kRotationAddresses = {
    "/tracking/trackers/head/rotation", "/tracking/trackers/6/rotation", "/tracking/trackers/1/rotation",
    "/tracking/trackers/4/rotation",    "/tracking/trackers/5/rotation", "/tracking/trackers/2/rotation",
    "/tracking/trackers/3/rotation",    "/tracking/trackers/7/rotation", "/tracking/trackers/8/rotation",
};

std::string system_error(int err) { return std::strerror(err); }

std::string resolver_error(int rc) { return rc == EAI_SYSTEM ? system_error(errno) : gai_strerror(rc); }

// getaddrinfo's list as addresses, in its order.
std::vector<OscAddress> addresses_of(const addrinfo* list) {
  std::vector<OscAddress> out;
  for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    const auto* b = reinterpret_cast<const uint8_t*>(ai->ai_addr);
    out.push_back({std::vector<uint8_t>(b, b + ai->ai_addrlen)});
  }
  return out;
}

// getaddrinfo with `flags`; the return code stays with the caller.
int lookup(const std::string& host, uint16_t port, int flags, std::vector<OscAddress>& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = flags | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &list);
  if (rc == 0) {
    out = addresses_of(list);
    ::freeaddrinfo(list);
  }
  return rc;
}

int family_of(const OscAddress& a) {
  sockaddr_storage s{};
  std::memcpy(&s, a.bytes.data(), std::min(a.bytes.size(), sizeof s));
  return s.ss_family;
}

// A non-blocking UDP socket of `family` bound to its wildcard address, or the system's errno.
int bound_socket(int family, int& err) {
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    err = errno;
    return -1;
  }
  sockaddr_storage local{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto& a = reinterpret_cast<sockaddr_in6&>(local);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_any;
    length = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in&>(local);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    length = sizeof a;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), length) != 0) {
    err = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

// Frees a liblo bundle with its messages.
struct BundleFree {
  void operator()(lo_bundle b) const { lo_bundle_free_recursive(b); }
};

}  // namespace

std::vector<OscMessage> build_osc_messages(std::span<const body::JointPose> poses, bool send_head) {
  std::vector<OscMessage> messages;
  for (const body::JointPose& pose : poses) {
    const auto index = static_cast<size_t>(pose.point);
    if (index >= kOscPoints || (pose.point == body::BodyPoint::head && !send_head)) continue;
    // A point with a number that is not finite is left out, as if absent: receivers freeze on them.
    const std::array<float, 3> position{pose.position.x, pose.position.y, -pose.position.z};
    const std::array<float, 3> rotation = osc_euler_degrees(pose.rotation);
    if (!std::ranges::all_of(position, [](float v) { return std::isfinite(v); }) || !pose.rotation.finite() ||
        !std::ranges::all_of(rotation, [](float v) { return std::isfinite(v); }))
      continue;
    messages.push_back({kPositionAddresses[index], position});
    messages.push_back({kRotationAddresses[index], rotation});
  }
  return messages;
}

std::array<float, 3> osc_euler_degrees(Quat q) {
  const float n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  float x = 0, y = 0, z = 0, w = 1;
  if (!(n < 1e-6f)) {
    x = -q.x / n;
    y = -q.y / n;
    z = q.z / n;
    w = q.w / n;
  }
  const float s = 2.0f * z * y - 2.0f * x * w;
  const float e0 = std::asin(std::clamp(-s, -1.0f, 1.0f));
  float e1, e2;
  if (std::fabs(s) < 0.9999f) {
    e1 = std::atan2(2.0f * x * z + 2.0f * y * w, w * w - x * x - y * y + z * z);
    e2 = std::atan2(2.0f * z * w + 2.0f * x * y, w * w - x * x + y * y - z * z);
  } else {
    e1 = std::atan2(2.0f * y * w - 2.0f * x * z, w * w + x * x - y * y - z * z);
    e2 = 0.0f;
  }
  return {e0 * kRadToDeg, e1 * kRadToDeg, e2 * kRadToDeg};
}

Result<std::vector<uint8_t>> encode_osc_bundle(std::span<const OscMessage> messages) {
  if (messages.empty()) return std::vector<uint8_t>{};
  std::unique_ptr<std::remove_pointer_t<lo_bundle>, BundleFree> bundle(lo_bundle_new(LO_TT_IMMEDIATE));
  if (!bundle) return fail("liblo could not create a bundle");
  for (const OscMessage& m : messages) {
    lo_message message = lo_message_new();
    if (message == nullptr) return fail("liblo could not create a message");
    const std::string address(m.address);
    if (lo_message_add_float(message, m.arguments[0]) != 0 || lo_message_add_float(message, m.arguments[1]) != 0 ||
        lo_message_add_float(message, m.arguments[2]) != 0 ||
        lo_bundle_add_message(bundle.get(), address.c_str(), message) != 0) {
      // Not yet owned by the bundle.
      lo_message_free(message);
      return fail("liblo could not add the message for {}", m.address);
    }
  }
  std::vector<uint8_t> bytes(lo_bundle_length(bundle.get()));
  size_t size = bytes.size();
  if (lo_bundle_serialise(bundle.get(), bytes.data(), &size) == nullptr) return fail("liblo could not serialise");
  bytes.resize(size);
  return bytes;
}

Result<std::vector<OscAddress>> system_osc_resolver(const std::string& host, uint16_t port) {
  std::vector<OscAddress> out;
  if (const int rc = lookup(host, port, 0, out); rc != 0) return fail("{}", resolver_error(rc));
  return out;
}

// One host-name lookup, shared between the sender and the thread that runs it.
struct OscSender::Lookup {
  std::string host;
  uint16_t port = 0;
  std::atomic<bool> done{false};
  Result<std::vector<OscAddress>> result;  // written by the thread before `done`
};

OscSender::OscSender() : OscSender(system_osc_resolver) {}
OscSender::OscSender(OscResolver resolver) : resolver_(std::move(resolver)) {}
OscSender::~OscSender() { close(); }

void OscSender::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  target_ = {};
  // A running lookup keeps its own reference and ends on its own.
  lookup_.reset();
}

bool OscSender::is_open() const { return fd_ >= 0; }

bool OscSender::resolving() const { return lookup_ != nullptr; }

uint16_t OscSender::local_port() const {
  if (fd_ < 0) return 0;
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(local).sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in&>(local).sin_port);
}

Status OscSender::open(std::string_view address, uint16_t port) {
  // The answer of the lookup that an earlier call started for the same target.
  if (lookup_ && lookup_->host == address && lookup_->port == port) {
    if (!lookup_->done.load(std::memory_order_acquire)) return {};
    const std::shared_ptr<Lookup> done = std::move(lookup_);
    if (!done->result) return fail(Error(done->result.error()).context("Invalid OSC address"));
    return open_socket(*done->result);
  }
  close();
  const std::string host(address);

  // An IP literal needs no lookup.
  std::vector<OscAddress> literal;
  const int rc = lookup(host, port, AI_NUMERICHOST, literal);
  if (rc == 0) return open_socket(literal);
  if (rc != EAI_NONAME) return fail(Error(resolver_error(rc)).context("Invalid OSC address"));

  auto pending = std::make_shared<Lookup>();
  pending->host = host;
  pending->port = port;
  try {
    std::thread([pending, resolver = resolver_] {
      pending->result = resolver(pending->host, pending->port);
      pending->done.store(true, std::memory_order_release);
    }).detach();
  } catch (const std::system_error& e) {
    return fail(Error(e.what()).context("Invalid OSC address"));
  }
  lookup_ = std::move(pending);
  return {};
}

Status OscSender::open_socket(const std::vector<OscAddress>& addresses) {
  if (addresses.empty()) return fail("OSC address did not resolve");
  // The first address whose family this machine can use is the target.
  int first_error = 0;
  for (const OscAddress& a : addresses) {
    int err = 0;
    const int fd = bound_socket(family_of(a), err);
    if (fd >= 0) {
      fd_ = fd;
      target_ = a;
      return {};
    }
    if (first_error == 0) first_error = err;
  }
  return fail(Error(system_error(first_error)).context("Failed to bind OSC socket"));
}

Status OscSender::send(std::span<const body::JointPose> poses, bool send_head) {
  if (fd_ < 0) return {};
  const std::vector<OscMessage> messages = build_osc_messages(poses, send_head);
  if (messages.empty()) return {};
  auto encoded = encode_osc_bundle(messages);
  if (!encoded) return fail(std::move(encoded.error()).context("Failed to encode OSC bundle"));
  const std::vector<uint8_t>& bytes = *encoded;
  const ssize_t n =
      ::sendto(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(target_.bytes.data()), static_cast<socklen_t>(target_.bytes.size()));
  if (n >= 0) return {};
  const int err = errno;
  // A bundle that cannot go at once, or that nobody takes, is simply lost.
  if (err == EAGAIN || err == EWOULDBLOCK || err == ECONNREFUSED || err == EINTR) return {};
  return fail(Error(system_error(err)).context("Failed to send OSC"));
}

}  // namespace korvane::protocols
