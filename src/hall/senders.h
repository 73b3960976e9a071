// SPDX-License-Identifier: GPL-2.0-or-later
// Who sent a request, for the limits of submissions: the address its
// connection came from, or, behind a reverse proxy the hall was told to
// trust, the address that proxy says it came from.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hall/service.h"
#include "hall/store.h"

namespace hall {

// Submissions one sender may make at once, and how many more it gets a second.
inline constexpr SenderLimit kSenderLimit{1000, 20};

// An IPv4 or IPv6 address written one way ("::ffff:127.0.0.1" as
// "127.0.0.1", IPv6 as inet_ntop writes it); nullopt for anything else.
std::optional<std::string> NormalAddress(std::string_view text);

// Who counts as one sender: an IPv4 address as it is, an IPv6 address as
// its /64 ("2001:db8:1:2::/64"), since one machine is given a whole /64 and
// may take any address in it. Anything else as it is.
std::string AddressGroup(const std::string& normal_address);

// The request's peer, unless the peer is one of `trusted_proxies` (each
// written as NormalAddress writes it) and its X-Forwarded-For ends with an
// address: then that one, the address the proxy itself saw. What a client
// wrote further left in the header is its own word and is never taken. A
// proxy's header whose last address cannot be read gives a sender of its
// own ("unreadable via PROXY"), never the proxy's: the proxy's bucket is its
// own requests'. Either way the address is given as AddressGroup gives it.
std::string SenderOf(const Request& r, const std::vector<std::string>& trusted_proxies);

}  // namespace hall
