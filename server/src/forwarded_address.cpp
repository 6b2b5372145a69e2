#include "forwarded_address.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>

namespace halvoren::cloud {

namespace asio = boost::asio;

QString normalisedAddress(const QString& text) {
  boost::system::error_code ec;
  asio::ip::address a = asio::ip::make_address(text.trimmed().toStdString(), ec);
  if (ec) return {};
  if (a.is_v6() && a.to_v6().is_v4_mapped()) a = asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6());
  return QString::fromStdString(a.to_string());
}

QString countedAddress(const QString& address) {
  boost::system::error_code ec;
  const asio::ip::address a = asio::ip::make_address(address.toStdString(), ec);
  if (ec || !a.is_v6()) return address;
  asio::ip::address_v6::bytes_type bytes = a.to_v6().to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return QString::fromStdString(asio::ip::make_address_v6(bytes).to_string()) + "/64";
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
