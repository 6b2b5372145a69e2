#include "signal_hub.h"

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

QString roleName(SignalRole r) {
  return r == SignalRole::Agent ? "agent" : "viewer";
}

// Failure codes are echoed to the other side; only plain codes pass.
QString cleanCode(const QJsonValue& v, const QString& fallback) {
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
};

struct SignalHub::Session {
  QString id;
  QString deviceId;
  QString ownerId;
  QString viewerUserId;
  quint64 agentConn = 0;
  quint64 viewerConn = 0;  // 0 until the viewer's connection speaks for the session
  SessionState state = SessionState::Ringing;
  QList<QJsonObject> viewerBacklog;
  Timer deadline;
};

SignalHub::SignalHub(SignalTimeouts timeouts, Clock& clock, std::function<QJsonArray(const QString&)> iceFor)
    : _timeouts(timeouts), _clock(clock), _iceFor(std::move(iceFor)) {
  const Ms every = std::max(Ms(1000), std::min(Ms(5000), _timeouts.idle / 4));
  _idleSweep = _clock.every(every, [this] { sweepIdle(); });
}

SignalHub::~SignalHub() {
  _idleSweep.cancel();
  closeAll();
}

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
    auto old = _agents.find(c.who.deviceId);
    if (old != _agents.end()) {
      const quint64 oldId = old->second;
      _agents.erase(old);
      // The viewers of the old connection's sessions learn why their session ended; the old
      // connection is told it was replaced, then closed.
      if (auto oc = _conns.find(oldId); oc != _conns.end()) {
        const auto sessions = oc->second->sessions;
        for (const QString& sid : sessions) {
          const QJsonObject toViewer{
              {"type", signal_type::ended}, {"sessionId", sid}, {"reason", "agent_reconnected"}};
          const QJsonObject toAgent{
              {"type", signal_type::ended}, {"sessionId", sid}, {"reason", "superseded"}};
          finishSession(sid, &toAgent, &toViewer);
        }
      }
      closeConn(oldId, close_code::superseded, "superseded");
    }
    _agents[c.who.deviceId] = id;
    sendTo(c, QJsonObject{{"type", signal_type::ready}, {"deviceId", c.who.deviceId}});
  } else {
    sendTo(c, QJsonObject{{"type", signal_type::ready}});
  }
  qDebug().noquote() << "[ws] open" << roleName(c.who.role) << "conn" << id;
  return id;
}

void SignalHub::onBinary(quint64 connId) {
  // Same consequences as a disconnect: the other side of a session must not wait for it.
  dropConn(connId, close_code::unsupportedData, "text_only");
}

bool SignalHub::agentOnline(const QString& deviceId) const {
  return _agents.count(deviceId) > 0;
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
  Conn& agentConn = *_conns.at(s.agentConn);
  agentConn.sessions.insert(sid);
  sendTo(agentConn,
         QJsonObject{{"type", signal_type::incoming},
                     {"sessionId", sid},
                     {"session", QJsonObject{{"id", sid}, {"status", "ringing"}, {"device_id", deviceId}}}});
  return {SessionStartOutcome::Started, sid};
}

bool SignalHub::endSession(const QString& sessionId, const QString& userId, const QString& reason) {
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
  if (auto it = _conns.find(s.agentConn); it != _conns.end()) sendTo(*it->second, msg);
}

void SignalHub::sendToViewer(Session& s, const QJsonObject& msg) {
  if (s.viewerConn != 0) {
    if (auto it = _conns.find(s.viewerConn); it != _conns.end()) sendTo(*it->second, msg);
    return;
  }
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
  if (toAgent) sendToAgent(*s, *toAgent);
  // A viewer that never identified itself has no connection to tell.
  if (toViewer && s->viewerConn != 0) sendToViewer(*s, *toViewer);
  for (quint64 cid : {s->agentConn, s->viewerConn}) {
    if (auto c = _conns.find(cid); c != _conns.end()) c->second->sessions.erase(sessionId);
  }
}

void SignalHub::onText(quint64 connId, const QString& text) {
  auto it = _conns.find(connId);
  if (it == _conns.end()) return;
  Conn& conn = *it->second;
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
  if (type == signal_type::pong) return;
  // Every session message type shares this prefix.
  if (type.startsWith(QLatin1String("session."))) {
    handleSessionMessage(conn, type, in.object);
    return;
  }
  sendTo(conn, QJsonObject{{"type", signal_type::error}, {"error", "unknown_type"}});
}

void SignalHub::handleSessionMessage(Conn& conn, const QString& type, const QJsonObject& msg) {
  const bool fromAgent = conn.who.role == SignalRole::Agent;
  static const QStringList agentTypes{signal_type::accept,    signal_type::offer, signal_type::iceCandidate,
                                      signal_type::connected, signal_type::fail,  signal_type::hangup};
  static const QStringList viewerTypes{signal_type::viewerReady,  signal_type::answer,
                                       signal_type::iceCandidate, signal_type::connected,
                                       signal_type::fail,         signal_type::hangup};
  if (!(fromAgent ? agentTypes : viewerTypes).contains(type)) {
    sendTo(conn, QJsonObject{{"type", signal_type::error}, {"error", "unknown_type"}});
    return;
  }
  const QString sid = msg.value("sessionId").toString();
  auto it = _sessions.find(sid);
  bool allowed = false;
  if (it != _sessions.end()) {
    Session& s = *it->second;
    if (fromAgent) {
      allowed = s.agentConn == conn.id;
    } else if (s.viewerUserId == conn.who.userId) {
      // The viewer's connection is the first one of the starting account that speaks for
      // the session; from then on no other connection may.
      allowed = s.viewerConn == conn.id || s.viewerConn == 0;
    }
  }
  if (!allowed) {
    // Same answer for "no such session" and "not yours": nothing to learn from probing.
    sendTo(conn,
           QJsonObject{{"type", signal_type::error}, {"error", "session_not_found"}, {"sessionId", sid}});
    return;
  }
  Session& s = *it->second;
  if (!fromAgent && s.viewerConn == 0) {
    s.viewerConn = conn.id;
    conn.sessions.insert(sid);
    const QList<QJsonObject> backlog = std::move(s.viewerBacklog);
    s.viewerBacklog.clear();
    for (const QJsonObject& m : backlog) sendTo(conn, m);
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
      sendTo(conn,
             QJsonObject{{"type", signal_type::error}, {"error", "invalid_message"}, {"sessionId", sid}});
      return;
    }
    out.insert("sdp", msg.value("sdp"));
  } else if (type == signal_type::iceCandidate) {
    if (!msg.value("candidate").isObject()) {
      sendTo(conn,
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
  if (agent) {
    if (auto a = _agents.find(conn.who.deviceId); a != _agents.end() && a->second == connId) _agents.erase(a);
  }
  // The other side of each of its sessions learns why the session ended.
  const auto sessions = conn.sessions;
  for (const QString& sid : sessions) {
    const QJsonObject note{{"type", signal_type::ended},
                           {"sessionId", sid},
                           {"reason", agent ? "agent_disconnected" : "viewer_disconnected"}};
    finishSession(sid, agent ? nullptr : &note, agent ? &note : nullptr);
  }
  closeConn(connId, closeCode, reason);
}

void SignalHub::closeConn(quint64 connId, int closeCode, const QString& reason) {
  auto it = _conns.find(connId);
  if (it == _conns.end()) return;
  std::unique_ptr<Conn> conn = std::move(it->second);
  _conns.erase(it);
  if (conn->who.role == SignalRole::Agent) {
    if (auto a = _agents.find(conn->who.deviceId); a != _agents.end() && a->second == connId)
      _agents.erase(a);
  }
  // Sessions still naming this connection lose their side quietly (callers that owe the
  // other side a notice have sent it already).
  for (const QString& sid : conn->sessions) {
    if (auto s = _sessions.find(sid); s != _sessions.end()) {
      if (s->second->agentConn == connId) s->second->agentConn = 0;
      if (s->second->viewerConn == connId) s->second->viewerConn = 0;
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
  std::vector<quint64> idle;
  for (auto& [id, c] : _conns) {
    if (now - c->lastSeenMs >= _timeouts.idle.count()) idle.push_back(id);
  }
  for (quint64 id : idle) dropConn(id, close_code::goingAway, "idle");
}

}  // namespace halvoren::cloud
