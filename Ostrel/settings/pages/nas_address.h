// The NAS address field: a dotted IPv4 address of at least seven characters.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace ostrel::pages {

// The address in network byte order, or nothing when the text is not one.
std::optional<uint32_t> nasAddressNetworkOrder(const QString &text);

}  // namespace ostrel::pages
