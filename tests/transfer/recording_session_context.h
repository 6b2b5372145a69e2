#pragma once

#include "core/async/clock.h"
#include "services/session/session_context.h"

#include <QJsonObject>

#include <vector>

namespace halvoren::test {

// A session seen only through what a transfer companion sends and publishes.
class RecordingSessionContext : public SessionContext {
 public:
  // Time as the test moves it; the system's when absent.
  Clock* manualClock = nullptr;
  WebrtcRole role() const override { return WebrtcRole::agent; }
  QString sessionId() const override { return QStringLiteral("rec"); }
  bool isDisposed() const override { return disposed; }
  Clock& clock() const override { return manualClock ? *manualClock : systemClock(); }
  rtc::PeerConnection* peerConnection() const override { return nullptr; }
  HostInput* hostInput() const override { return nullptr; }
  ShareQuality currentQuality() const override { return _quality; }
  void setCurrentQuality(const ShareQuality& q) override { _quality = q; }
  ShareQuality baseQuality() const override { return _quality; }
  void setBaseQuality(const ShareQuality& q) override { _quality = q; }
  std::optional<QString> preferredSourceId() const override { return std::nullopt; }
  QString mode() const override { return QStringLiteral("p2p"); }
  void setMode(const QString&) override {}
  bool iceEverConnected() const override { return true; }
  void publishStatus(const SessionStatus&) override {}
  void publishFileEvent(const FileXferEvent& event) override { events.push_back(event); }
  void publishSourceSwitch(const SourceSwitchEvent&) override {}
  void publishStats(const MediaLinkStats&) override {}
  void sendOnInputPath(const QJsonObject& message) override { sent.push_back(message); }
  void sendOnTransferPath(const QJsonObject& message) override { sent.push_back(message); }
  rtc::DataChannel* inputChannel() const override { return nullptr; }
  rtc::DataChannel* transferChannel() const override { return nullptr; }
  bool isSendable(const rtc::DataChannel*) const override { return false; }
  Task<> createAndSendOffer() override { co_return; }
  Task<> qualityProfileStep(ShareQuality, bool) override { co_return; }

  // The messages of one type, in the order sent.
  std::vector<QJsonObject> sentOfType(const QString& type) const {
    std::vector<QJsonObject> out;
    for (const QJsonObject& m : sent)
      if (m.value(QStringLiteral("type")).toString() == type) out.push_back(m);
    return out;
  }
  bool hasEvent(const QString& kind) const {
    for (const FileXferEvent& e : events)
      if (FileXferEvent::code(e.kind) == kind) return true;
    return false;
  }

  bool disposed = false;
  std::vector<QJsonObject> sent;
  std::vector<FileXferEvent> events;

 private:
  ShareQuality _quality = presetForId(QStringLiteral("low"));
};

}  // namespace halvoren::test
