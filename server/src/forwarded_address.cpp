/*
 * Reduces addresses to one spelling and picks the one a request is counted against.
 */
#include "forwarded_address.h"

#include <boost/asio/ip/address.hpp>

namespace halvoren::cloud {

namespace asio = boost::asio;

QString normalisedAddress(const QString& text) {
  boost::system::error_code ec;
  asio::ip::address a = asio::ip::make_address(text.trimmed().toStdString(), ec);
  if (ec) return {};
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return QString::fromStdString(a.to_string());
}

QString forwardedAddress(const QString& peer, const QStringList& trustedProxies,
                         std::string_view forwardedFor) {
  // This is a text comparison, so both sides need the same spelling.
  if (forwardedFor.empty() || !trustedProxies.contains(peer)) return peer;
  const QString header = QString::fromLatin1(forwardedFor.data(), qsizetype(forwardedFor.size()));
  const QString last = header.section(',', -1);
  const QString client = normalisedAddress(last);
  return client.isEmpty() ? peer : client;
}

}  // namespace halvoren::cloud
