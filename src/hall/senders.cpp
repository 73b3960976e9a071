// SPDX-License-Identifier: GPL-2.0-or-later
#include "hall/senders.h"

#include <arpa/inet.h>

#include <algorithm>

namespace hall {

// Boils a request down to one string that stands for its sender. SenderOf normalises the peer and
// reads X-Forwarded-For only when that peer is in the trusted list. NormalAddress settles the
// spelling, so that equal addresses compare equal, and AddressGroup then widens an IPv6 address to
// its /64. No state is kept between calls.
std::optional<std::string> NormalAddress(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty() || text.size() > INET6_ADDRSTRLEN) return std::nullopt;
  const std::string plain(text);
  char written[INET6_ADDRSTRLEN];
  in_addr v4{};
  if (inet_pton(AF_INET, plain.c_str(), &v4) == 1) return std::string(inet_ntop(AF_INET, &v4, written, sizeof written));
  in6_addr v6{};
  if (inet_pton(AF_INET6, plain.c_str(), &v6) != 1) return std::nullopt;
  // A listener on both families sees IPv4 peers as IPv4-mapped IPv6.
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    // The IPv4 address is the last 4 of the 16 bytes, already in the network order in_addr wants.
    std::copy(v6.s6_addr + 12, v6.s6_addr + 16, reinterpret_cast<unsigned char*>(&v4));
    return std::string(inet_ntop(AF_INET, &v4, written, sizeof written));
  }
  return std::string(inet_ntop(AF_INET6, &v6, written, sizeof written));
}

std::string AddressGroup(const std::string& normal_address) {
  in6_addr v6{};
  if (normal_address.find(':') == std::string::npos || inet_pton(AF_INET6, normal_address.c_str(), &v6) != 1)
    return normal_address;
  // Clearing the lower 8 bytes turns 2001:db8:1:2:3:4:5:6 into "2001:db8:1:2::", and "/64" is
  // added.
  std::fill(v6.s6_addr + 8, v6.s6_addr + 16, 0);
  char written[INET6_ADDRSTRLEN];
  return std::string(inet_ntop(AF_INET6, &v6, written, sizeof written)) + "/64";
}

std::string SenderOf(const Request& r, const std::vector<std::string>& trusted_proxies) {
  const std::optional<std::string> peer = NormalAddress(r.peer);
  if (!peer) return r.peer;
  if (std::find(trusted_proxies.begin(), trusted_proxies.end(), *peer) == trusted_proxies.end())
    return AddressGroup(*peer);
  auto forwarded = r.headers.find("x-forwarded-for");
  if (forwarded == r.headers.end()) return *peer;
  const std::string& list = forwarded->second;
  // Of "a, b" only " b" is read, its space trimmed by NormalAddress; without a comma the whole
  // header is.
  const std::size_t comma = list.rfind(',');
  const std::optional<std::string> last =
      NormalAddress(comma == std::string::npos ? std::string_view(list) : std::string_view(list).substr(comma + 1));
  return last ? AddressGroup(*last) : "unreadable via " + *peer;
}

}  // namespace hall
