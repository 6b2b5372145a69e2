#pragma once

#include "core/async/clock.h"

#include "core/async/completer.h"
#include "core/async/task.h"

#include "signal_bus.h"
#include "signal_link.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>

namespace halvoren::cloud {

enum class SignalRole { Agent, Viewer };

// Who a signalling connection belongs to, settled during the upgrade.
struct SignalIdentity {
  QString userId;
  SignalRole role = SignalRole::Viewer;
  QString deviceId;     // agents only
  QString tokenDigest;  // the sign-in the connection was opened with
};

struct SignalTimeouts {
  Ms ring{30000};
  Ms connect{60000};
  Ms idle{60000};
  // How long a connected session waits for a side whose signalling dropped to come back:
  // the peer link carries on without the relay, and both sides reconnect with back-off.
  Ms reconnectGrace{30000};
};

enum class SessionStartOutcome { Started, AgentOffline, DeviceBusy };

struct SessionStart {
  SessionStartOutcome outcome = SessionStartOutcome::AgentOffline;
  QString sessionId;
};

// The signalling relay and session broker: holds every /ws connection, rings agents, and
// passes session messages between the two sides of a session. A message is relayed only
// when it comes from that session's own agent connection or its own viewer connection.
// It knows connections only as links, so it runs the same over any transport (or none, in
// tests).
class SignalHub {
 public:
  // iceFor(accountId) makes the ICE server list handed to an agent on "session.accepted".
  SignalHub(SignalTimeouts timeouts, Clock& clock, std::function<QJsonArray(const QString&)> iceFor);
  ~SignalHub();
  SignalHub(const SignalHub&) = delete;
  SignalHub& operator=(const SignalHub&) = delete;

  // Takes over an upgraded connection and returns the id the transport reports its events
  // under. An agent replaces ("supersedes") an earlier connection of the same device.
  quint64 adopt(std::unique_ptr<SignalLink> link, SignalIdentity identity);

  // What the transport reports of an adopted connection. Events for a connection the hub has
  // already closed are ignored.
  void onText(quint64 connId, const QString& text);
  void onBinary(quint64 connId);
  // The peer went away (or the transport gave up on it).
  void onClosed(quint64 connId);

  // Spans several nodes from here on: agents, sessions and viewers on other nodes are
  // reached through the bus. The bus outlives the hub.
  void attachBus(SignalBus* bus);
  // A message another node's relay addressed to this one.
  void onBusMessage(const QJsonObject& message);
  // Another node died: the other side of every session it was part of is told now.
  void onNodeDown(const QString& node);

  // Those of the devices whose agent is online, on this node or another.
  Task<std::unordered_set<QString>> onlineAmong(QStringList deviceIds);
  // Rings the device's agent, which must be on this node. The viewer side binds to the
  // first connection of `viewerUserId` that sends a message for the session.
  SessionStart startSession(const QString& deviceId, const QString& ownerId, const QString& viewerUserId);
  // The same wherever the agent is: on another node, that node's relay rings it.
  Task<SessionStart> placeSession(QString deviceId, QString ownerId, QString viewerUserId);
  // Ends a session on behalf of one of its two accounts, wherever it lives; false when there
  // is no such session for that account. Throws StoreUnavailable when Redis cannot say.
  Task<bool> endSession(QString sessionId, QString userId, QString reason);

  // Closes the connections opened with a sign-in that has just been revoked.
  void revokeToken(const QString& tokenDigest);
  // Whether that sign-in was revoked a short while ago: a connection checked before and handed
  // over after is refused.
  bool revokedLately(const QString& tokenDigest) const { return _revokedLately.count(tokenDigest) > 0; }
  // The service is stopping: forgets every session and closes every connection saying so.
  void closeAll();

  int connectionCount() const { return static_cast<int>(_conns.size()); }
  int agentCount() const { return static_cast<int>(_agents.size()); }
  int sessionCount() const { return static_cast<int>(_sessions.size()); }

 private:
  enum class SessionState { Ringing, Accepted, Connected };
  struct Conn;
  struct Session;
  // Who sent a session message: a connection on this node or one on another node.
  struct Sender {
    SignalRole role = SignalRole::Viewer;
    QString userId;
    QString node;  // empty: this node
    quint64 conn = 0;
  };

  void handleSessionMessage(Conn& conn, const QString& type, const QJsonObject& msg);
  void handleFrom(const Sender& from, const QString& type, const QJsonObject& msg);
  void replyTo(const Sender& to, const QJsonObject& msg);
  // A viewer's message for a session that lives on another node goes there; false when
  // there is no such session for this viewer.
  bool forwardToHome(Conn& conn, const QString& sessionId, const QJsonObject& msg);
  void supersedeLocal(const QString& deviceId);
  void forgetAgent(const QString& deviceId, quint64 connId);
  void revokeLocal(const QString& tokenDigest);
  void checkPeers();
  bool endLocalSession(const QString& sessionId, const QString& userId, const QString& reason);
  // Bus questions; nullopt or StoreUnavailable when Redis did not answer.
  Task<std::optional<QStringList>> agentNodes(QStringList deviceIds);
  Task<std::optional<QJsonObject>> sessionRecord(QString sessionId);
  // A session look-up for a viewer's messages came back.
  void lookedUp(quint64 connId, const QString& sessionId, const std::optional<QJsonObject>& record);
  void endSessionsWith(const std::unordered_set<QString>& deadNodes);
  void publish(const QString& node, const QJsonObject& msg);
  void sendTo(Conn& conn, const QJsonObject& msg);
  void sendToAgent(Session& s, const QJsonObject& msg);
  void sendToViewer(Session& s, const QJsonObject& msg);
  // Tells the other side(s) and forgets the session.
  void finishSession(const QString& sessionId, const QJsonObject* toAgent, const QJsonObject* toViewer);
  // Ends the connection's sessions as a disconnect does, then closes it.
  void dropConn(quint64 connId, int closeCode, const QString& reason);
  // Closes without telling anyone; callers that owe a notice have sent it.
  void closeConn(quint64 connId, int closeCode, const QString& reason);
  void sweepIdle();
  // One side's signalling of a session is gone: a connected session waits for it to come
  // back, any other ends now, telling the other side `reason`.
  void sideLeft(const QString& sessionId, bool agentLeft);
  // A reconnected agent takes its device's session back.
  void reattachAgent(Conn& conn);

  SignalTimeouts _timeouts;
  Clock& _clock;
  std::function<QJsonArray(const QString&)> _iceFor;
  quint64 _nextConnId = 0;
  std::unordered_map<quint64, std::unique_ptr<Conn>> _conns;
  std::unordered_map<QString, quint64> _agents;  // deviceId -> connection
  std::unordered_map<QString, std::unique_ptr<Session>> _sessions;
  std::unordered_map<QString, QString> _sessionOfDevice;
  Timer _idleSweep;
  SignalBus* _bus = nullptr;
  Timer _leaseTick;
  quint64 _nextRequest = 0;
  // Starts another node was asked to ring, by request: that node and the answer awaited.
  struct PendingStart {
    QString node;
    Completer<SessionStart> answer;
  };
  std::unordered_map<quint64, PendingStart> _pendingStarts;
  // Sessions that ended before their viewer spoke for them: what the viewer is owed when it
  // does, for a while.
  struct UnheardEnd {
    QString viewerUserId;
    QJsonObject note;
    Timer expiry;
  };
  std::unordered_map<QString, UnheardEnd> _unheardEnds;
  // Sign-ins revoked lately, by digest, with when (monotonic ms); forgotten by the idle sweep.
  std::unordered_map<QString, qint64> _revokedLately;
  // Bus answers check it: one that arrives after the hub went is dropped.
  std::shared_ptr<int> _life = std::make_shared<int>(0);
};

}  // namespace halvoren::cloud
