#pragma once

#include <QString>

namespace halvoren::test {

// Two private network namespaces joined by a veth pair, for LAN tests between "machines":
// side A holds 10.213.77.1/24, side B 10.213.77.2/24, each with its loopback up. The calling
// thread moves between them with enter(); every socket it opens meanwhile belongs to that
// namespace, so no datagram of the test reaches a real network. Everything is removed again
// by the destructor.
class NetnsPair {
 public:
  enum class Side { A, B };

  NetnsPair();
  ~NetnsPair();
  NetnsPair(const NetnsPair&) = delete;
  NetnsPair& operator=(const NetnsPair&) = delete;

  // False with a reason where namespaces cannot be made (no privilege, no ip tool).
  bool ready() const { return _ready; }
  const QString& whyNot() const { return _whyNot; }

  // Adds a route on the side's end of the pair: `ip route add DESTINATION… dev END` there (for
  // example {"224.0.0.0/4"}, or {"default", "via", address(Side::B)} so that what side A sends to
  // any other address goes onto the pair instead of failing before it leaves).
  bool addRoute(Side side, const QStringList& destination);

  bool enter(Side side);
  // Back to the namespace the thread started in.
  void leave();

  static QString address(Side side) { return side == Side::A ? "10.213.77.1" : "10.213.77.2"; }

 private:
  bool run(const QStringList& args);
  bool carrierUp(Side side, const QString& device);
  QString name(Side side) const;
  QString device(Side side) const;

  QString _tag;
  int _home = -1;
  bool _ready = false;
  bool _created[2] = {false, false};
  QString _whyNot;
};

}  // namespace halvoren::test
