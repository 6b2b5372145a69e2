#pragma once

#include "rtc/peer_connection.h"
#include "services/session/session_companions.h"
#include "services/session/session_context.h"
#include "support/synthetic_frame_source.h"

#include <QJsonArray>
#include <QJsonObject>

#include <memory>

namespace halvoren::test {

// An agent's screen for session tests: a moving 640×360 test pattern put on the connection when
// sharing starts; answers a request for the screens with that one screen.
class SyntheticScreenShare : public ScreenShareHook {
 public:
  explicit SyntheticScreenShare(SessionContext& session) : _session(session) {}
  ~SyntheticScreenShare() override { disposeCaptureStream(); }

  Task<> startShare() override {
    _source = std::make_unique<rtc::SyntheticFrameSource>(640, 360, 30, QStringLiteral("test-screen"));
    sender = _session.peerConnection()->addVideoSender(_source.get());
    _source->start();
    co_return;
  }
  Task<> replySources() override {
    _session.sendOnTransferPath(
        {{"type", "sources_list"},
         {"selectedId", "test-screen"},
         {"selectedName", "测试屏幕"},
         {"sources", QJsonArray{QJsonObject{{"id", "test-screen"}, {"name", "测试屏幕"}}}}});
    co_return;
  }
  bool hasCaptureStream() const override { return _source != nullptr; }
  void disposeCaptureStream() override {
    if (_source) _source->stop();
  }

  rtc::VideoSender* sender = nullptr;

 private:
  SessionContext& _session;
  std::unique_ptr<rtc::SyntheticFrameSource> _source;
};

}  // namespace halvoren::test
