#include "server/protocols/ui/origin.h"

#include <arpa/inet.h>

#include <array>
#include <string>

#include "common/utf8.h"

namespace korvane::protocols::ui {
namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lowercase(a) == ascii_lowercase(b);
}

// The host name of an Origin value: the authority after "://" (the whole value when it has none), up to the
// first "/", "?" or "#"; a bracketed IPv6 literal without its brackets, otherwise without the port.
std::string_view origin_host(std::string_view origin) {
  std::string_view rest = origin;
  if (auto scheme_end = origin.find("://"); scheme_end != std::string_view::npos) rest = origin.substr(scheme_end + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.starts_with('[')) {
    authority.remove_prefix(1);
    return authority.substr(0, authority.find(']'));
  }
  return authority.substr(0, authority.rfind(':'));
}

enum class Literal { None, Loopback, Other };

// Strict IP literals only: dotted-decimal IPv4 with four numbers and no leading zeros, or IPv6 in its text
// form (an IPv4 tail allowed, no zone index). Names, short forms and octal forms are no literals.
Literal classify_ip_literal(const std::string& host) {
  if (host.find('\0') != std::string::npos) return Literal::None;
  std::array<unsigned char, 16> bytes{};
  if (inet_pton(AF_INET, host.c_str(), bytes.data()) == 1) return bytes[0] == 127 ? Literal::Loopback : Literal::Other;
  if (inet_pton(AF_INET6, host.c_str(), bytes.data()) == 1) {
    constexpr std::array<unsigned char, 16> kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return bytes == kLoopback6 ? Literal::Loopback : Literal::Other;
  }
  return Literal::None;
}

}  // namespace

std::optional<std::string_view> readable_header_value(std::string_view raw) {
  for (char c : raw) {
    auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  return raw;
}

bool origin_allowed(std::optional<std::string_view> origin, std::optional<std::string_view> host) {
  if (!origin) return true;
  if (origin->starts_with(kDesktopPageScheme) && origin->substr(kDesktopPageScheme.size()).starts_with("://"))
    return true;

  std::string name = ascii_lowercase(origin_host(*origin));
  if (name == "localhost" || name.ends_with(".localhost")) return true;

  switch (classify_ip_literal(name)) {
    case Literal::None:
      return false;
    case Literal::Loopback:
      return true;
    case Literal::Other:
      break;
  }
  // A page served by this server on a non-loopback interface: its origin names exactly the Host it asked.
  auto scheme_end = origin->find("://");
  if (!host || scheme_end == std::string_view::npos) return false;
  return ascii_iequal(origin->substr(scheme_end + 3), *host);
}

}  // namespace korvane::protocols::ui
