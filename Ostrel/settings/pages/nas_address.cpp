/*
 * Parses a dotted IPv4 address of 7 to 15 characters into network byte order with inet_pton, or
 * yields nothing.
 */
#include "settings/pages/nas_address.h"

#include <arpa/inet.h>

namespace ostrel::pages {

std::optional<uint32_t> nasAddressNetworkOrder(const QString &text) {
  if (text.size() < 7 || text.size() > 15) return std::nullopt;
  const QByteArray latin = text.toLatin1();
  in_addr a{};
  if (inet_pton(AF_INET, latin.constData(), &a) != 1) return std::nullopt;
  return a.s_addr;
}

}  // namespace ostrel::pages
