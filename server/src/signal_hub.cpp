#include "signal_hub.h"

#include "cloud_store.h"
#include "json_input.h"
#include "secret_tools.h"

#include "core/protocol/message_types.h"

#include <QDebug>
#include <QJsonDocument>
#include <QRegularExpression>

namespace halvoren::cloud {

namespace {

// Messages a viewer may still be owed while its connection has not yet identified itself
// for the session; more than this is a viewer that is not coming.
constexpr int kMaxViewerBacklog = 256;
// Sessions of other nodes one viewer connection may be looking up at once.
constexpr int kMaxLookUpsPerConn = 16;
// Ended sessions whose viewer has not heard of it yet, kept at most.
constexpr size_t kMaxUnheardEnds = 4096;
// How long a revoked sign-in is remembered for connections still being handed over.
constexpr qint64 kRevokedMemoryMs = 60 * 1000;

QString roleName(SignalRole r) {
  return r == SignalRole::Agent ? "agent" : "viewer";
}

// Failure codes are echoed to the other side; only plain codes pass.
QString cleanCode(const QJsonValue& v, const QString& fallback) {
  // A value that is not text reads as "" and gets the fallback, as does a phrase such as "no
  // route", because of its space.
  static const QRegularExpression code(QStringLiteral("^[a-z0-9_.:-]{1,64}$"));
  const QString s = v.toString();
  return code.match(s).hasMatch() ? s : fallback;
}

}  // namespace

struct SignalHub::Conn {
  quint64 id = 0;
  std::unique_ptr<SignalLink> link;  // released in closeConn
  SignalIdentity who;
  qint64 lastSeenMs = 0;
  std::unordered_set<QString> sessions;
  // Sessions of another node this viewer connection spoke for: session id -> that node.
  std::unordered_map<QString, QString> remoteSessions;
  // Sessions being looked up on the bus, with this connection's messages for them meanwhile.
  std::unordered_map<QString, QList<QJsonObject>> lookingUp;
};

struct SignalHub::Session {
  QString id;
  QString deviceId;
  QString ownerId;
  QString viewerUserId;
  quint64 agentConn = 0;
  quint64 viewerConn = 0;  // 0 until the viewer's connection speaks for the session
  QString viewerNode;      // the node of that connection; empty: this one
  SessionState state = SessionState::Ringing;
  QList<QJsonObject> viewerBacklog;
  // The agent's messages while its signalling reconnects.
  QList<QJsonObject> agentBacklog;
  Timer deadline;
  // Runs while one side's signalling is away from a connected session.
  Timer grace;
};

SignalHub::SignalHub(SignalTimeouts timeouts, Clock& clock, std::function<QJsonArray(const QString&)> iceFor)
    : _timeouts(timeouts), _clock(clock), _iceFor(std::move(iceFor)) {
  // A quarter of the idle limit, held between 1 and 5 seconds: a limit of 60 s gives 15 s and so 5
  // s, one of 2 s gives 500 ms and so 1 s. A silent connection may therefore outlast its limit by
  // up to one period.
  const Ms every = std::max(Ms(1000), std::min(Ms(5000), _timeouts.idle / 4));
  _idleSweep = _clock.every(every, [this] { sweepIdle(); });
}

SignalHub::~SignalHub() {
  // Both timers call back into this object, so they stop before its state is taken down.
  _idleSweep.cancel();
  _leaseTick.cancel();
  closeAll();
}

void SignalHub::attachBus(SignalBus* bus) {
  _bus = bus;
  // The bus renews the lease itself; this looks after the nodes this one's sessions span.
  const Ms every = std::max(Ms(100), _bus->lease() / 3);
  _leaseTick = _clock.every(every, [this] { checkPeers(); });
}

void SignalHub::publish(const QString& node, const QJsonObject& msg) {
  if (_bus) _bus->publish(node, msg);
}

// Sessions are cleared first, so closing the connections sends no session notices, just the close
// itself. The ids are collected beforehand because closeConn erases from _conns during the loop.
void SignalHub::closeAll() {
  _sessions.clear();
  _sessionOfDevice.clear();
  std::vector<quint64> ids;
  for (auto& [id, c] : _conns) ids.push_back(id);
  for (quint64 id : ids) closeConn(id, close_code::goingAway, "server_stopping");
}

quint64 SignalHub::adopt(std::unique_ptr<SignalLink> link, SignalIdentity identity) {
  auto conn = std::make_unique<Conn>();
  conn->id = ++_nextConnId;
  conn->link = std::move(link);
  conn->who = std::move(identity);
  conn->lastSeenMs = _clock.monotonicMs();
  const quint64 id = conn->id;
  Conn& c = *conn;
  _conns.emplace(id, std::move(conn));

  if (c.who.role == SignalRole::Agent) {
    supersedeLocal(c.who.deviceId);
    _agents[c.who.deviceId] = id;
    if (_bus) {
      // The device's agent on another node, if any, is replaced the same way.
      _bus->claimAgent(c.who.deviceId, [this, life = std::weak_ptr<int>(_life),
                                        deviceId = c.who.deviceId](const QString& previous) {
        if (life.expired()) return;
        publish(previous, QJsonObject{{"op", "supersede"}, {"deviceId", deviceId}});
      });
    }
    sendTo(c, QJsonObject{{"type", signal_type::ready}, {"deviceId", c.who.deviceId}});
    // What the viewer said while this device's signalling was away follows the greeting.
    reattachAgent(c);
  } else {
    sendTo(c, QJsonObject{{"type", signal_type::ready}});
  }
  qDebug().noquote() << "[ws] open" << roleName(c.who.role) << "conn" << id;
  return id;
}

// Removes this node's agent for the device, because a newer one connected here or on another node.
// Does nothing when there is none.
void SignalHub::supersedeLocal(const QString& deviceId) {
  auto old = _agents.find(deviceId);
  if (old == _agents.end()) return;
  const quint64 oldId = old->second;
  // Erased before the connection closes, so forgetAgent finds no entry in closeConn and does not
  // release the bus claim, which by then may belong to the newer agent.
  _agents.erase(old);
  // The viewers of the old connection's sessions learn why their session ended; the old
  // connection is told it was replaced, then closed.
  if (auto oc = _conns.find(oldId); oc != _conns.end()) {
    // A copy, because finishSession removes ids from the connection's own set.
    const auto sessions = oc->second->sessions;
    for (const QString& sid : sessions) {
      const QJsonObject toViewer{
          {"type", signal_type::ended}, {"sessionId", sid}, {"reason", "agent_reconnected"}};
      const QJsonObject toAgent{{"type", signal_type::ended}, {"sessionId", sid}, {"reason", "superseded"}};
      finishSession(sid, &toAgent, &toViewer);
    }
  }
  closeConn(oldId, close_code::superseded, "superseded");
}

void SignalHub::forgetAgent(const QString& deviceId, quint64 connId) {
  auto a = _agents.find(deviceId);
  if (a == _agents.end() || a->second != connId) return;
  _agents.erase(a);
  if (_bus) _bus->releaseAgent(deviceId);
}

void SignalHub::onBinary(quint64 connId) {
  // Same consequences as a disconnect: the other side of a session must not wait for it.
  dropConn(connId, close_code::unsupportedData, "text_only");
}

Task<std::optional<QStringList>> SignalHub::agentNodes(QStringList deviceIds) {
  Completer<std::optional<QStringList>> answer;
  // The bus answers every question, "not answered" included, within its own limit.
  _bus->agentNodes(deviceIds,
                   [answer](const std::optional<QStringList>& nodes) mutable { answer.complete(nodes); });
  co_return co_await answer.wait();
}

Task<std::unordered_set<QString>> SignalHub::onlineAmong(QStringList deviceIds) {
  std::unordered_set<QString> online;
  QStringList elsewhere;
  for (const QString& id : deviceIds) {
    if (_agents.count(id) > 0) {
      online.insert(id);
    } else {
      elsewhere << id;
    }
  }
  if (!_bus || elsewhere.isEmpty()) co_return online;
  const std::optional<QStringList> nodes = co_await agentNodes(elsewhere);
  // Not known right now counts as offline: a listing is not refused for it.
  if (!nodes) co_return online;
  for (qsizetype i = 0; i < elsewhere.size(); ++i) {
    if (!nodes->at(i).isEmpty()) online.insert(elsewhere[i]);
  }
  co_return online;
}

Task<SessionStart> SignalHub::placeSession(QString deviceId, QString ownerId, QString viewerUserId) {
  if (_agents.count(deviceId) > 0 || !_bus) co_return startSession(deviceId, ownerId, viewerUserId);
  const QStringList asked{deviceId};
  const std::optional<QStringList> nodes = co_await agentNodes(asked);
  if (!nodes) throw StoreUnavailable("redis did not answer where the agent is");
  // The agent may have come to this node meanwhile.
  if (_agents.count(deviceId) > 0) co_return startSession(deviceId, ownerId, viewerUserId);
  const QString node = nodes->value(0);
  if (node.isEmpty() || node == _bus->nodeId()) co_return SessionStart{SessionStartOutcome::AgentOffline, {}};
  const quint64 request = ++_nextRequest;
  Completer<SessionStart> answer;
  _pendingStarts.emplace(request, PendingStart{node, answer});
  _bus->watchNode(node);
  publish(node, QJsonObject{{"op", "start"},
                            {"request", QString::number(request)},
                            {"from", _bus->nodeId()},
                            {"deviceId", deviceId},
                            {"ownerId", ownerId},
                            {"viewerUserId", viewerUserId}});
  // A node that died since its claim was read never answers: its agent counts as offline.
  const Ms limit = _bus->lease();
  SessionStart started;
  try {
    started = co_await answer.wait(limit, _clock);
  } catch (const std::exception&) {
    started = SessionStart{SessionStartOutcome::AgentOffline, {}};
  }
  _pendingStarts.erase(request);
  co_return started;
}

SessionStart SignalHub::startSession(const QString& deviceId, const QString& ownerId,
                                     const QString& viewerUserId) {
  auto agent = _agents.find(deviceId);
  if (agent == _agents.end()) return {SessionStartOutcome::AgentOffline, {}};
  if (auto current = _sessionOfDevice.find(deviceId); current != _sessionOfDevice.end()) {
    auto s = _sessions.find(current->second);
    if (s != _sessions.end()) {
      if (s->second->state == SessionState::Connected) return {SessionStartOutcome::DeviceBusy, {}};
      // A session still setting up gives way to the newer request: its viewer has most
      // likely given up already.
      const QString oldId = s->first;
      const QJsonObject note{{"type", signal_type::ended}, {"sessionId", oldId}, {"reason", "superseded"}};
      finishSession(oldId, &note, &note);
    }
  }
  auto session = std::make_unique<Session>();
  session->id = newId("ses_");
  session->deviceId = deviceId;
  session->ownerId = ownerId;
  session->viewerUserId = viewerUserId;
  session->agentConn = agent->second;
  const QString sid = session->id;
  session->deadline = _clock.after(_timeouts.ring, [this, sid] {
    const QJsonObject toViewer{{"type", signal_type::failed}, {"sessionId", sid}, {"error", "ring_timeout"}};
    const QJsonObject toAgent{{"type", signal_type::ended}, {"sessionId", sid}, {"reason", "ring_timeout"}};
    finishSession(sid, &toAgent, &toViewer);
  });
  Session& s = *session;
  _sessions.emplace(sid, std::move(session));
  _sessionOfDevice[deviceId] = sid;
  // A record whose write fails is written once Redis answers again; meanwhile the viewer can
  // speak for the session only from this node.
  if (_bus) {
    _bus->putSession(sid, QJsonObject{{"node", _bus->nodeId()},
                                      {"ownerId", ownerId},
                                      {"viewerUserId", viewerUserId},
                                      {"deviceId", deviceId}});
  }
  Conn& agentConn = *_conns.at(s.agentConn);
  agentConn.sessions.insert(sid);
  sendTo(agentConn,
         QJsonObject{{"type", signal_type::incoming},
                     {"sessionId", sid},
                     {"session", QJsonObject{{"id", sid}, {"status", "ringing"}, {"device_id", deviceId}}}});
  return {SessionStartOutcome::Started, sid};
}

Task<std::optional<QJsonObject>> SignalHub::sessionRecord(QString sessionId) {
  Completer<std::pair<std::optional<QJsonObject>, bool>> answer;
  _bus->session(sessionId, [answer](const std::optional<QJsonObject>& record, bool answered) mutable {
    answer.complete(std::make_pair(record, answered));
  });
  const auto [record, answered] = co_await answer.wait();
  if (!answered) throw StoreUnavailable("redis did not answer where the session is");
  co_return record;
}

Task<bool> SignalHub::endSession(QString sessionId, QString userId, QString reason) {
  if (endLocalSession(sessionId, userId, reason)) co_return true;
  if (_sessions.count(sessionId) > 0) co_return false;
  if (!_bus || sessionId.isEmpty() || sessionId.size() > 64) co_return false;
  const std::optional<QJsonObject> record = co_await sessionRecord(sessionId);
  if (!record) co_return false;
  const QString node = record->value("node").toString();
  if (node.isEmpty() || node == _bus->nodeId()) co_return false;
  if (record->value("ownerId").toString() != userId && record->value("viewerUserId").toString() != userId)
    co_return false;
  publish(node, QJsonObject{{"op", "end"}, {"sessionId", sessionId}, {"userId", userId}, {"reason", reason}});
  co_return true;
}

bool SignalHub::endLocalSession(const QString& sessionId, const QString& userId, const QString& reason) {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end()) return false;
  const Session& s = *it->second;
  if (s.viewerUserId != userId && s.ownerId != userId) return false;
  const QJsonObject note{
      {"type", signal_type::ended}, {"sessionId", sessionId}, {"reason", cleanCode(reason, "hangup")}};
  finishSession(sessionId, &note, &note);
  return true;
}

void SignalHub::revokeToken(const QString& tokenDigest) {
  revokeLocal(tokenDigest);
  // Connections opened with it on other nodes go too.
  if (_bus) publish({}, QJsonObject{{"op", "revoke"}, {"from", _bus->nodeId()}, {"digest", tokenDigest}});
}

void SignalHub::revokeLocal(const QString& tokenDigest) {
  _revokedLately[tokenDigest] = _clock.monotonicMs();
  std::vector<quint64> ids;
  for (auto& [id, c] : _conns) {
    if (c->who.tokenDigest == tokenDigest) ids.push_back(id);
  }
  // Same consequences for their sessions as a disconnect.
  for (quint64 id : ids) onClosed(id);
}

void SignalHub::sendTo(Conn& conn, const QJsonObject& msg) {
  if (conn.link) conn.link->sendText(QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact)));
}

void SignalHub::sendToAgent(Session& s, const QJsonObject& msg) {
  if (auto it = _conns.find(s.agentConn); it != _conns.end()) {
    sendTo(*it->second, msg);
    return;
  }
  if (s.grace.active() && s.agentBacklog.size() < kMaxViewerBacklog) s.agentBacklog << msg;
}

void SignalHub::reattachAgent(Conn& conn) {
  auto current = _sessionOfDevice.find(conn.who.deviceId);
  if (current == _sessionOfDevice.end()) return;
  auto it = _sessions.find(current->second);
  if (it == _sessions.end() || it->second->agentConn != 0 || !it->second->grace.active()) return;
  Session& s = *it->second;
  qDebug().noquote() << "[ws] agent back for" << s.id;
  s.grace.cancel();
  s.agentConn = conn.id;
  conn.sessions.insert(s.id);
  const QList<QJsonObject> backlog = std::move(s.agentBacklog);
  s.agentBacklog.clear();
  for (const QJsonObject& m : backlog) sendTo(conn, m);
}

void SignalHub::sideLeft(const QString& sid, bool agentLeft) {
  auto it = _sessions.find(sid);
  if (it == _sessions.end()) return;
  Session& s = *it->second;
  const QJsonObject note{{"type", signal_type::ended},
                         {"sessionId", sid},
                         {"reason", agentLeft ? "agent_disconnected" : "viewer_disconnected"}};
  if (s.state != SessionState::Connected) {
    finishSession(sid, agentLeft ? nullptr : &note, agentLeft ? &note : nullptr);
    return;
  }
  // The other side hears nothing unless the grace runs out; the side that comes back takes
  // its place (an agent of the device, or the viewer's account speaking for the session).
  if (agentLeft) {
    s.agentConn = 0;
  } else {
    if (s.viewerNode.isEmpty()) {
      if (auto c = _conns.find(s.viewerConn); c != _conns.end()) c->second->sessions.erase(sid);
    }
    s.viewerConn = 0;
    s.viewerNode.clear();
  }
  if (s.grace.active()) return;
  qDebug().noquote() << "[ws]" << (agentLeft ? "agent" : "viewer") << "signalling away from" << sid;
  s.grace = _clock.after(_timeouts.reconnectGrace, [this, sid, agentLeft, note] {
    finishSession(sid, agentLeft ? nullptr : &note, agentLeft ? &note : nullptr);
  });
}

// Chooses among three routes: over the bus to a viewer on another node, straight to a local
// connection, or into the backlog while no connection has claimed the session.
void SignalHub::sendToViewer(Session& s, const QJsonObject& msg) {
  if (s.viewerConn != 0 && !s.viewerNode.isEmpty()) {
    const QString type = msg.value("type").toString();
    QJsonObject out{{"op", "deliver"},
                    {"conn", QString::number(s.viewerConn)},
                    {"text", QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact))}};
    // The viewer's node forgets the session with its last message.
    if (type == signal_type::ended || type == signal_type::failed) out.insert("ends", s.id);
    publish(s.viewerNode, out);
    return;
  }
  if (s.viewerConn != 0) {
    if (auto it = _conns.find(s.viewerConn); it != _conns.end()) sendTo(*it->second, msg);
    return;
  }
  // Once 256 messages wait, newer ones are dropped, so what the viewer gets later is the unbroken
  // start of the exchange.
  if (s.viewerBacklog.size() < kMaxViewerBacklog) s.viewerBacklog << msg;
}

void SignalHub::finishSession(const QString& sessionId, const QJsonObject* toAgent,
                              const QJsonObject* toViewer) {
  auto it = _sessions.find(sessionId);
  if (it == _sessions.end()) return;
  std::unique_ptr<Session> s = std::move(it->second);
  _sessions.erase(it);
  s->deadline.cancel();
  if (auto d = _sessionOfDevice.find(s->deviceId); d != _sessionOfDevice.end() && d->second == sessionId) {
    _sessionOfDevice.erase(d);
  }
  s->grace.cancel();
  const bool viewerOwed = toViewer && s->viewerConn == 0 && _unheardEnds.size() < kMaxUnheardEnds;
  // The record stays while the viewer is owed the end, so its messages still find this node.
  if (_bus && !viewerOwed) _bus->dropSession(sessionId);
  if (toAgent) sendToAgent(*s, *toAgent);
  if (toViewer && s->viewerConn != 0) sendToViewer(*s, *toViewer);
  if (viewerOwed) {
    // A viewer that has not spoken for the session yet hears of its end when it does.
    UnheardEnd& owed = _unheardEnds[sessionId];
    owed.viewerUserId = s->viewerUserId;
    owed.note = *toViewer;
    owed.expiry = _clock.after(_timeouts.ring, [this, sessionId] {
      _unheardEnds.erase(sessionId);
      if (_bus) _bus->dropSession(sessionId);
    });
  }
  for (quint64 cid : {s->agentConn, s->viewerNode.isEmpty() ? s->viewerConn : quint64(0)}) {
    if (auto c = _conns.find(cid); c != _conns.end()) c->second->sessions.erase(sessionId);
  }
}

void SignalHub::onText(quint64 connId, const QString& text) {
  auto it = _conns.find(connId);
  if (it == _conns.end()) return;
  Conn& conn = *it->second;
  // Any text counts as a sign of life, even one that does not parse, so it postpones the idle
  // sweep.
  conn.lastSeenMs = _clock.monotonicMs();
  const JsonInput in = parseJsonObject(text.toUtf8());
  if (!in.ok()) {
    sendTo(conn, QJsonObject{{"type", signal_type::error}, {"error", in.error}});
    return;
  }
  const QString type = in.object.value("type").toString();
  if (type == signal_type::ping) {
    sendTo(conn, QJsonObject{{"type", signal_type::pong}});
    return;
  }
  // Its arrival was all that mattered, and that is recorded above.
  if (type == signal_type::pong) return;
  // Every session message type shares this prefix.
  if (type.startsWith(QLatin1String("session."))) {
    handleSessionMessage(conn, type, in.object);
    return;
  }
  sendTo(conn, QJsonObject{{"type", signal_type::error}, {"error", "unknown_type"}});
}

namespace {

// Lists what each role may send. An offer from a viewer is refused, and so are types such as
// accepted or ended from either side, because the hub alone issues them.
bool mayRelay(SignalRole role, const QString& type) {
  static const QStringList agentTypes{signal_type::accept,    signal_type::offer, signal_type::iceCandidate,
                                      signal_type::connected, signal_type::fail,  signal_type::hangup};
  static const QStringList viewerTypes{signal_type::viewerReady,  signal_type::answer,
                                       signal_type::iceCandidate, signal_type::connected,
                                       signal_type::fail,         signal_type::hangup};
  return (role == SignalRole::Agent ? agentTypes : viewerTypes).contains(type);
}

}  // namespace

void SignalHub::handleSessionMessage(Conn& conn, const QString& type, const QJsonObject& msg) {
  // The empty node marks the sender as connected here.
  const Sender from{conn.who.role, conn.who.userId, {}, conn.id};
  if (!mayRelay(conn.who.role, type)) {
    replyTo(from, QJsonObject{{"type", signal_type::error}, {"error", "unknown_type"}});
    return;
  }
  const QString sid = msg.value("sessionId").toString();
  // Only viewers are forwarded, since an agent's session lives on the agent's own node. When
  // forwarding fails, handleFrom finds no session and gives the usual refusal.
  if (_bus && conn.who.role == SignalRole::Viewer && _sessions.count(sid) == 0 &&
      forwardToHome(conn, sid, msg))
    return;
  handleFrom(from, type, msg);
}

void SignalHub::lookedUp(quint64 connId, const QString& sid, const std::optional<QJsonObject>& record) {
  auto it = _conns.find(connId);
  if (it == _conns.end()) return;
  Conn& conn = *it->second;
  auto waiting = conn.lookingUp.find(sid);
  if (waiting == conn.lookingUp.end()) return;
  const QList<QJsonObject> held = std::move(waiting->second);
  conn.lookingUp.erase(waiting);
  QString home;
  // Only the account that started the session learns that it exists elsewhere.
  if (record && record->value("viewerUserId").toString() == conn.who.userId)
    home = record->value("node").toString();
  if (!home.isEmpty() && home != _bus->nodeId() && _sessions.count(sid) == 0) {
    conn.remoteSessions[sid] = home;
    _bus->watchNode(home);
    for (const QJsonObject& msg : held) forwardToHome(conn, sid, msg);
    return;
  }
  // Not elsewhere: answered here, in the order they came.
  const Sender from{conn.who.role, conn.who.userId, {}, conn.id};
  for (const QJsonObject& msg : held) {
    if (_conns.count(connId) == 0) return;
    handleFrom(from, msg.value("type").toString(), msg);
  }
}

bool SignalHub::forwardToHome(Conn& conn, const QString& sid, const QJsonObject& msg) {
  QString home;
  if (auto known = conn.remoteSessions.find(sid); known != conn.remoteSessions.end()) {
    home = known->second;
  } else {
    if (sid.isEmpty() || sid.size() > 64) return false;
    // Later messages for the session wait behind the look-up, so they keep their order.
    if (auto waiting = conn.lookingUp.find(sid); waiting != conn.lookingUp.end()) {
      if (waiting->second.size() >= kMaxViewerBacklog) return true;  // a viewer that floods loses the excess
      waiting->second << msg;
      return true;
    }
    if (static_cast<int>(conn.lookingUp.size()) >= kMaxLookUpsPerConn) return false;
    conn.lookingUp[sid] << msg;
    _bus->session(sid, [this, life = std::weak_ptr<int>(_life), connId = conn.id, sid](
                           const std::optional<QJsonObject>& record, bool answered) {
      if (life.expired()) return;
      if (!answered) qDebug().noquote() << "[bus] cannot look a session up: redis did not answer";
      lookedUp(connId, sid, record);
    });
    return true;
  }
  publish(home, QJsonObject{{"op", "viewer"},
                            {"node", _bus->nodeId()},
                            {"conn", QString::number(conn.id)},
                            {"userId", conn.who.userId},
                            {"message", msg}});
  return true;
}

// Answers the connection that sent a message, whether or not it belongs to a session. An id
// without a node is local.
void SignalHub::replyTo(const Sender& to, const QJsonObject& msg) {
  if (to.node.isEmpty()) {
    if (auto it = _conns.find(to.conn); it != _conns.end()) sendTo(*it->second, msg);
    return;
  }
  publish(to.node,
          QJsonObject{{"op", "deliver"},
                      {"conn", QString::number(to.conn)},
                      {"text", QString::fromUtf8(QJsonDocument(msg).toJson(QJsonDocument::Compact))}});
}

void SignalHub::handleFrom(const Sender& from, const QString& type, const QJsonObject& msg) {
  const bool fromAgent = from.role == SignalRole::Agent;
  if (!mayRelay(from.role, type)) {
    replyTo(from, QJsonObject{{"type", signal_type::error}, {"error", "unknown_type"}});
    return;
  }
  const QString sid = msg.value("sessionId").toString();
  auto it = _sessions.find(sid);
  bool allowed = false;
  if (it != _sessions.end()) {
    Session& s = *it->second;
    if (fromAgent) {
      allowed = from.node.isEmpty() && s.agentConn == from.conn;
    } else if (s.viewerUserId == from.userId) {
      // The viewer's connection is the first one of the starting account that speaks for
      // the session; from then on no other connection may.
      allowed = (s.viewerConn == from.conn && s.viewerNode == from.node) || s.viewerConn == 0;
    }
  }
  if (!allowed && !fromAgent) {
    // A session that ended before its viewer spoke: the viewer learns how, once.
    auto unheard = _unheardEnds.find(sid);
    if (unheard != _unheardEnds.end() && unheard->second.viewerUserId == from.userId) {
      const QJsonObject note = unheard->second.note;
      _unheardEnds.erase(unheard);
      if (_bus) _bus->dropSession(sid);
      replyTo(from, note);
      return;
    }
  }
  if (!allowed) {
    // Same answer for "no such session" and "not yours": nothing to learn from probing.
    replyTo(from,
            QJsonObject{{"type", signal_type::error}, {"error", "session_not_found"}, {"sessionId", sid}});
    return;
  }
  Session& s = *it->second;
  if (!fromAgent && s.viewerConn == 0) {
    s.viewerConn = from.conn;
    s.viewerNode = from.node;
    // A viewer whose signalling came back takes its session again.
    s.grace.cancel();
    if (_bus && !from.node.isEmpty()) _bus->watchNode(from.node);
    if (from.node.isEmpty()) {
      if (auto c = _conns.find(from.conn); c != _conns.end()) c->second->sessions.insert(sid);
    }
    const QList<QJsonObject> backlog = std::move(s.viewerBacklog);
    s.viewerBacklog.clear();
    for (const QJsonObject& m : backlog) replyTo(from, m);
  }

  if (type == signal_type::accept) {
    if (s.state != SessionState::Ringing) return;  // a repeated accept changes nothing
    s.state = SessionState::Accepted;
    s.deadline = _clock.after(_timeouts.connect, [this, sid] {
      const QJsonObject note{{"type", signal_type::failed}, {"sessionId", sid}, {"error", "connect_timeout"}};
      finishSession(sid, &note, &note);
    });
    sendToAgent(s, QJsonObject{{"type", signal_type::accepted},
                               {"sessionId", sid},
                               {"deviceId", s.deviceId},
                               {"iceServers", _iceFor ? _iceFor(s.ownerId) : QJsonArray{}}});
    sendToViewer(s,
                 QJsonObject{{"type", signal_type::accepted}, {"sessionId", sid}, {"deviceId", s.deviceId}});
    return;
  }
  if (type == signal_type::hangup) {
    const QJsonObject note{{"type", signal_type::ended}, {"sessionId", sid}, {"reason", "hangup"}};
    finishSession(sid, fromAgent ? nullptr : &note, fromAgent ? &note : nullptr);
    return;
  }
  if (type == signal_type::fail) {
    const QJsonObject note{{"type", signal_type::failed},
                           {"sessionId", sid},
                           {"error", cleanCode(msg.value("error"), "ice_failed")}};
    finishSession(sid, fromAgent ? nullptr : &note, fromAgent ? &note : nullptr);
    return;
  }
  // Only the fields the other side reads travel on; anything else the sender added stays here.
  QJsonObject out{{"type", type}, {"sessionId", sid}};
  if (type == signal_type::offer || type == signal_type::answer) {
    if (!msg.value("sdp").isObject()) {
      replyTo(from,
              QJsonObject{{"type", signal_type::error}, {"error", "invalid_message"}, {"sessionId", sid}});
      return;
    }
    out.insert("sdp", msg.value("sdp"));
  } else if (type == signal_type::iceCandidate) {
    if (!msg.value("candidate").isObject()) {
      replyTo(from,
              QJsonObject{{"type", signal_type::error}, {"error", "invalid_message"}, {"sessionId", sid}});
      return;
    }
    out.insert("candidate", msg.value("candidate"));
  } else if (type == signal_type::connected) {
    out.insert("mode", cleanCode(msg.value("mode"), "p2p"));
    if (s.state != SessionState::Connected) {
      s.state = SessionState::Connected;
      s.deadline.cancel();
    }
  }
  if (fromAgent) {
    sendToViewer(s, out);
  } else {
    sendToAgent(s, out);
  }
}

void SignalHub::onClosed(quint64 connId) {
  dropConn(connId, close_code::normal, {});
}

void SignalHub::dropConn(quint64 connId, int closeCode, const QString& reason) {
  auto it = _conns.find(connId);
  if (it == _conns.end()) return;
  Conn& conn = *it->second;
  const bool agent = conn.who.role == SignalRole::Agent;
  if (agent) forgetAgent(conn.who.deviceId, connId);
  // The other side of each of its sessions learns why the session ended.
  const auto sessions = conn.sessions;
  for (const QString& sid : sessions) sideLeft(sid, agent);
  closeConn(connId, closeCode, reason);
}

// Removes the connection and closes its link without telling local session partners; dropConn and
// supersedeLocal do that beforehand.
void SignalHub::closeConn(quint64 connId, int closeCode, const QString& reason) {
  auto it = _conns.find(connId);
  if (it == _conns.end()) return;
  std::unique_ptr<Conn> conn = std::move(it->second);
  // Out of the map before the link closes, so a call that comes back with this id during the close
  // finds nothing.
  _conns.erase(it);
  if (conn->who.role == SignalRole::Agent) forgetAgent(conn->who.deviceId, connId);
  // The nodes holding sessions this viewer spoke for tell their agents it has gone.
  for (const auto& [sid, home] : conn->remoteSessions) {
    // The receiver compares node and connection with the session's viewer, so the notice has no
    // effect if another connection holds it.
    publish(home, QJsonObject{{"op", "gone"},
                              {"sessionId", sid},
                              {"node", _bus ? _bus->nodeId() : QString()},
                              {"conn", QString::number(connId)}});
  }
  // Sessions still naming this connection lose their side quietly (callers that owe the
  // other side a notice have sent it already).
  for (const QString& sid : conn->sessions) {
    if (auto s = _sessions.find(sid); s != _sessions.end()) {
      if (s->second->agentConn == connId) s->second->agentConn = 0;
      if (s->second->viewerNode.isEmpty() && s->second->viewerConn == connId) s->second->viewerConn = 0;
    }
  }
  std::unique_ptr<SignalLink> link = std::move(conn->link);
  if (!link) return;
  link->close(closeCode, reason);
  link.reset();
  qDebug().noquote() << "[ws] closed conn" << connId << (reason.isEmpty() ? QString() : reason);
}

void SignalHub::sweepIdle() {
  const qint64 now = _clock.monotonicMs();
  // Far longer than any upgrade takes from its check to its hand-over.
  for (auto it = _revokedLately.begin(); it != _revokedLately.end();) {
    it = now - it->second > kRevokedMemoryMs ? _revokedLately.erase(it) : std::next(it);
  }
  std::vector<quint64> idle;
  for (auto& [id, c] : _conns) {
    if (now - c->lastSeenMs >= _timeouts.idle.count()) idle.push_back(id);
  }
  for (quint64 id : idle) dropConn(id, close_code::goingAway, "idle");
}

void SignalHub::onBusMessage(const QJsonObject& m) {
  if (!_bus) return;
  const QString op = m.value("op").toString();
  const QString sid = m.value("sessionId").toString();
  if (op == "deliver") {
    auto it = _conns.find(m.value("conn").toString().toULongLong());
    if (it == _conns.end()) return;
    Conn& conn = *it->second;
    if (conn.link) conn.link->sendText(m.value("text").toString());
    if (m.contains("ends")) conn.remoteSessions.erase(m.value("ends").toString());
  } else if (op == "viewer") {
    const Sender from{SignalRole::Viewer, m.value("userId").toString(), m.value("node").toString(),
                      m.value("conn").toString().toULongLong()};
    if (from.node.isEmpty() || from.conn == 0) return;
    const QJsonObject msg = m.value("message").toObject();
    handleFrom(from, msg.value("type").toString(), msg);
  } else if (op == "gone") {
    auto it = _sessions.find(sid);
    if (it == _sessions.end()) return;
    const Session& s = *it->second;
    if (s.viewerNode != m.value("node").toString() ||
        s.viewerConn != m.value("conn").toString().toULongLong())
      return;
    sideLeft(sid, /*agentLeft=*/false);
  } else if (op == "start") {
    const SessionStart started = startSession(m.value("deviceId").toString(), m.value("ownerId").toString(),
                                              m.value("viewerUserId").toString());
    publish(m.value("from").toString(), QJsonObject{{"op", "started"},
                                                    {"request", m.value("request")},
                                                    {"outcome", static_cast<int>(started.outcome)},
                                                    {"sessionId", started.sessionId}});
  } else if (op == "started") {
    auto it = _pendingStarts.find(m.value("request").toString().toULongLong());
    if (it == _pendingStarts.end()) return;
    const int outcome = m.value("outcome").toInt();
    if (outcome < 0 || outcome > static_cast<int>(SessionStartOutcome::DeviceBusy)) return;
    it->second.answer.complete(
        SessionStart{static_cast<SessionStartOutcome>(outcome), m.value("sessionId").toString()});
  } else if (op == "end") {
    endLocalSession(sid, m.value("userId").toString(), m.value("reason").toString());
  } else if (op == "supersede") {
    supersedeLocal(m.value("deviceId").toString());
  } else if (op == "judged_down") {
    // That node ended every session it shared with this one when it gave this node up: the
    // sides here are told the same, as if it had died.
    const QString by = m.value("by").toString();
    if (!by.isEmpty() && by != _bus->nodeId()) endSessionsWith({by});
  } else if (op == "revoke") {
    if (m.value("from").toString() != _bus->nodeId()) revokeLocal(m.value("digest").toString());
  }
}

void SignalHub::checkPeers() {
  std::unordered_set<QString> peers;
  for (const auto& [sid, s] : _sessions) {
    if (!s->viewerNode.isEmpty()) peers.insert(s->viewerNode);
  }
  for (const auto& [id, c] : _conns) {
    for (const auto& [sid, home] : c->remoteSessions) peers.insert(home);
  }
  if (peers.empty()) return;
  // Beats tell of a death first; this catches the nodes never heard beating.
  _bus->deadAmong(QStringList(peers.begin(), peers.end()),
                  [this, life = std::weak_ptr<int>(_life)](const QStringList& dead) {
                    if (life.expired()) return;
                    endSessionsWith(std::unordered_set<QString>(dead.begin(), dead.end()));
                  });
}

void SignalHub::onNodeDown(const QString& node) {
  // Starts still waiting for that node's answer get the one a dead node's agent has.
  for (auto& [request, pending] : _pendingStarts) {
    if (pending.node == node) pending.answer.complete(SessionStart{SessionStartOutcome::AgentOffline, {}});
  }
  endSessionsWith({node});
}

void SignalHub::endSessionsWith(const std::unordered_set<QString>& dead) {
  if (dead.empty()) return;
  // The other side of a session on a node that died is told as if the connection there had
  // dropped.
  std::vector<QString> orphaned;
  for (const auto& [sid, s] : _sessions) {
    if (dead.count(s->viewerNode) > 0) orphaned.push_back(sid);
  }
  for (const QString& sid : orphaned) {
    qDebug().noquote() << "[bus] viewer's node is gone, ending" << sid;
    const QJsonObject note{
        {"type", signal_type::ended}, {"sessionId", sid}, {"reason", "viewer_disconnected"}};
    finishSession(sid, &note, nullptr);
  }
  // Viewers here whose session lived there, whether or not its agent is back elsewhere.
  for (auto& [id, c] : _conns) {
    for (auto r = c->remoteSessions.begin(); r != c->remoteSessions.end();) {
      if (dead.count(r->second) == 0) {
        ++r;
        continue;
      }
      qDebug().noquote() << "[bus] agent's node is gone, ending" << r->first;
      sendTo(*c,
             QJsonObject{
                 {"type", signal_type::ended}, {"sessionId", r->first}, {"reason", "agent_disconnected"}});
      r = c->remoteSessions.erase(r);
    }
  }
}

}  // namespace halvoren::cloud
