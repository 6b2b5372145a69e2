/*
 * Plays the device end of a remote session for viewer tests, driven by cloud messages. Each
 * message is recorded in the inbox at once and then queued for a coroutine that answers a ring,
 * builds the WebRTC session on acceptance and sends the offer. The offer needs both an initialised
 * session and the viewer's ready message, which may come in either order, so ready ids are
 * remembered. Tests call goOnline() first, then pump events and read the inbox, session and
 * injector.
 */
#pragma once

#include "core/async/run_sync.h"
#include "core/async/serial_queue.h"
#include "core/async/task_scope.h"
#include "core/protocol/message_types.h"
#include "rtc/peer_connection_factory.h"
#include "services/session/webrtc_session.h"
#include "services/signal/signal_client.h"
#include "support/event_pump.h"
#include "support/recording_host_input.h"
#include "support/synthetic_screen_share.h"

#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <memory>

namespace halvoren::test {

inline constexpr Ms kHostWatchdog{15000};

// A host on the cloud: goes online as its device, accepts every ring, shares a synthetic screen
// and injects into the given sink (a recording one by default). It stands in for the agent host
// until that is available to these tests.
class TestHost {
 public:
  TestHost(AppConfig config, CloudPrefs& prefs, rtc::PeerConnectionFactory& factory, QString deviceId,
           HostInput* input = nullptr)
      : _input(input ? input : &injector),
        _signal(std::make_unique<SignalClient>(config, prefs)),
        _factory(factory),
        _deviceId(std::move(deviceId)) {
    _handler = makeSignalHandler([this](const QJsonObject& m) { onSignal(m); });
    _signal->addHandler(_handler);
  }
  // Members are destroyed in reverse order, so _signal would go before the session that was built
  // with a reference to it. Disposing here runs while both still exist.
  ~TestHost() {
    if (session) runSync(session->dispose(), kHostWatchdog);
    _queue.clear();
    _scope.cancelAll();
  }

  bool goOnline() {
    // Drops old messages, so a ready from an earlier connection cannot satisfy the wait below.
    inbox.clear();
    runSync(_signal->connect(QStringLiteral("agent"), _deviceId), kHostWatchdog);
    return pumpUntil([this] { return received(signal_type::ready); });
  }
  // Needs a live session: call it only after an accepted message has been handled and before ended
  // resets it.
  void hangUp() { _signal->send(signal_type::hangup, QJsonObject{{"sessionId", session->sessionId()}}); }
  bool received(const QString& type) const { return count(type) > 0; }
  int count(const QString& type) const {
    return int(std::count_if(inbox.begin(), inbox.end(),
                             [&](const QJsonObject& m) { return m.value("type") == type; }));
  }

  QList<QJsonObject> inbox;
  // Null until an accepted message is handled, and null again after ended.
  std::unique_ptr<WebrtcSession> session;
  RecordingHostInput injector;

 private:
  void onSignal(const QJsonObject& m) {
    // Recorded before handling is queued, so received() can be true while the session does not yet
    // reflect the message.
    inbox << m;
    (void)_queue.enqueue(handle(m), "[host] signal");
  }

  // The message is taken by value because the coroutine frame must keep it across suspensions.
  Task<> handle(QJsonObject m) {
    const QString type = m.value("type").toString();
    const QString sessionId = m.value("sessionId").toString();
    if (type == signal_type::incoming) {
      // A ring carries its id inside the session object, unlike the later messages with their
      // top-level sessionId.
      const QString id = m.value("session").toObject().value("id").toString();
      _signal->send(signal_type::accept, QJsonObject{{"sessionId", id}});
    } else if (type == signal_type::accepted) {
      if (session) {
        auto disposing = session->dispose();
        co_await std::move(disposing);
      }
      WebrtcSessionServices services{_factory, systemClock(), _input};
      services.builtInStunUrls = {};
      services.companions.screenShare = [](SessionContext& s) {
        return std::make_unique<SyntheticScreenShare>(s);
      };
      session = std::make_unique<WebrtcSession>(m.value("iceServers").toArray().toVariantList(),
                                                WebrtcRole::agent, sessionId, *_signal, services);
      auto init = session->init();
      co_await std::move(init);
      // The viewer may have reported ready before the cloud confirmed the acceptance here.
      if (_readySessionIds.contains(sessionId)) {
        auto offering = offerOnce(sessionId);
        co_await std::move(offering);
      }
    } else if (type == signal_type::viewerReady) {
      // Stored even when no session matches: ready for s1, then accepted for s1, still yields an
      // offer once init() finishes.
      _readySessionIds << sessionId;
      if (session && session->sessionId() == sessionId) {
        auto offering = offerOnce(sessionId);
        co_await std::move(offering);
      }
    } else if ((type == signal_type::answer || type == signal_type::iceCandidate) && session &&
               session->sessionId() == sessionId) {
      auto handling = session->handleRemoteSignal(m.toVariantMap());
      co_await std::move(handling);
    } else if (type == signal_type::ended && session && session->sessionId() == sessionId) {
      auto disposing = session->dispose();
      co_await std::move(disposing);
      session.reset();
    }
  }

  HostInput* _input;
  // One offer per session: a repeated "ready" is only counted in the inbox.
  Task<> offerOnce(QString sessionId) {
    if (_offeredSessionId == sessionId) co_return;
    // Set before awaiting, so a repeat arriving while the offer is being made returns early. Only
    // the latest id is kept.
    _offeredSessionId = sessionId;
    auto offering = session->createAndSendOffer();
    co_await std::move(offering);
  }

  std::unique_ptr<SignalClient> _signal;
  rtc::PeerConnectionFactory& _factory;
  QString _deviceId;
  QString _offeredSessionId;
  QSet<QString> _readySessionIds;
  SignalHandler _handler;
  SerialQueue _queue;
  TaskScope _scope;
};

}  // namespace halvoren::test
