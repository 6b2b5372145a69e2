#pragma once

#include "core/app_config.h"
#include "core/async/manual_clock.h"
#include "core/async/run_sync.h"
#include "core/halvoren_client.h"
#include "core/local_prefs.h"
#include "services/cloud/auth_service.h"
#include "services/cloud/device_service.h"
#include "services/cloud/local_cloud_prefs.h"
#include "services/cloud/runtime_service.h"
#include "services/cloud/session_api.h"
#include "services/cloud/signal_client.h"
#include "services/host/agent_host.h"
#include "services/host/agent_lan_server.h"
#include "services/host/host_input_service.h"
#include "support/cloud_account.h"
#include "support/cloud_service_process.h"
#include "support/event_pump.h"
#include "support/memory_secret_store.h"
#include "wording/agent_wording.h"

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace halvoren::test {

inline constexpr Ms kAgentWatchdog{15000};

// Stands in for LAN direct mode: remembers what the host gave it and lets a test speak to the
// host the way the LAN server does, through the message callback.
class FakeLanServer final : public AgentLanServer {
 public:
  struct Record {
    MessageCallback callback;
    QStringList started;  // "code id name password" per start
    QList<QJsonObject> sent;
    QStringList passwords;
    int stops = 0;
  };
  explicit FakeLanServer(std::shared_ptr<Record> record) : _r(std::move(record)) {}
  void setMessageCallback(MessageCallback callback) override { _r->callback = std::move(callback); }
  Task<> start(QString code, QString deviceId, QString name, QString password) override {
    _r->started << QStringList{code, deviceId, name, password}.join(' ');
    co_return;
  }
  Task<> stop() override {
    ++_r->stops;
    co_return;
  }
  void sendToViewers(const QJsonObject& message) override { _r->sent << message; }
  void updatePassword(QString password) override { _r->passwords << password; }

 private:
  std::shared_ptr<Record> _r;
};

// Starts a session on a host by code and password. The host's signalling connection may still
// be opening when it reports itself online, so the service is asked again until it rings.
inline QString ringHost(SessionApi& sessions, const AgentHostState& host) {
  QString sessionId;
  const bool rang = pumpUntil([&] {
    try {
      sessionId =
          runSync(sessions.start(host.deviceCode, std::nullopt, host.devicePassword.value_or(QString())),
                  kAgentWatchdog)
              .sessionId;
      return true;
    } catch (const std::exception&) {
      return false;
    }
  });
  EXPECT_TRUE(rang);
  EXPECT_FALSE(sessionId.isEmpty());
  return sessionId;
}

// Every status line a host published, in order.
struct StatusLog {
  explicit StatusLog(AgentHost& host) {
    QObject::connect(&host, &AgentHost::stateChanged, &host, [this](const AgentHostState& s) {
      if (statuses.isEmpty() || !(statuses.last() == s.status)) statuses << s.status;
    });
  }
  QList<AgentHostLine> lines() const {
    QList<AgentHostLine> out;
    for (const AgentHostStatus& s : statuses) out << s.line;
    return out;
  }
  bool saw(AgentHostLine line) const { return lines().contains(line); }
  // The lines as a person reads them, for a failure message.
  std::string text() const {
    QStringList out;
    for (const AgentHostStatus& s : statuses) out << AgentWording::statusLine(s);
    return out.join('|').toStdString();
  }
  QList<AgentHostStatus> statuses;
};

// A viewer that speaks the signal protocol itself: its own signal connection and inbox.
struct ProtocolViewer {
  ProtocolViewer(CloudAccount& account) : signal(account.config, *account.prefs) {
    handler = makeSignalHandler([this](const QJsonObject& m) { inbox << m; });
    signal.addHandler(handler);
  }
  int count(const QString& type, const QString& sessionId = {}) const {
    int n = 0;
    for (const QJsonObject& m : inbox)
      if (m.value("type") == type && (sessionId.isEmpty() || m.value("sessionId") == sessionId)) ++n;
    return n;
  }
  SignalClient signal;
  SignalHandler handler;
  QList<QJsonObject> inbox;
};

}  // namespace halvoren::test
