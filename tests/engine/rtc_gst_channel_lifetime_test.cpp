// A data channel the remote side announces in-band reaches us on webrtcbin's thread and is
// adopted later on the loop. These tests put the connection's end between the two and then let
// the channel speak: nothing of ours may still be listening on freed memory, and the reference
// taken at the announcement must be given back.
#include "rtc/gst/gst_peer_connection.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace halvoren::rtc {
namespace {

class GstAnnouncedChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    factory = std::make_unique<GstPeerConnectionFactory>();
    remote = factory->create({});
    local = factory->create({});
    // A channel straight from webrtcbin stands in for one the remote side would announce.
    g_signal_emit_by_name(webrtcbinOf(remote.get()), "create-data-channel", "late", nullptr, &channel);
    ASSERT_NE(channel, nullptr);
  }
  void TearDown() override {
    if (channel) g_object_unref(channel);
    local.reset();
    remote.reset();
  }
  static GstElement* webrtcbinOf(PeerConnection* pc) {
    return static_cast<GstPeerConnection*>(pc)->webrtcbin();
  }
  static void drainLoop() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
  int refs() const { return int(G_OBJECT(channel)->ref_count); }
  // The channel's own signals, as webrtcbin would emit them once it is up or going down.
  void channelSpeaks() {
    g_signal_emit_by_name(channel, "on-message-string", "after the end");
    g_signal_emit_by_name(channel, "on-open");
    g_signal_emit_by_name(channel, "on-close");
  }

  std::unique_ptr<GstPeerConnectionFactory> factory;
  std::unique_ptr<PeerConnection> remote;
  std::unique_ptr<PeerConnection> local;
  GstWebRTCDataChannel* channel = nullptr;
};

TEST_F(GstAnnouncedChannelTest, ConnectionDestroyedBeforeAdoption) {
  const int before = refs();
  int adopted = 0;
  QObject::connect(local.get(), &PeerConnection::dataChannel, [&] { ++adopted; });
  g_signal_emit_by_name(webrtcbinOf(local.get()), "on-data-channel", channel);
  local.reset();
  drainLoop();
  EXPECT_EQ(adopted, 0);
  EXPECT_EQ(refs(), before);
  channelSpeaks();
  drainLoop();
}

TEST_F(GstAnnouncedChannelTest, ConnectionClosedBeforeAdoption) {
  const int before = refs();
  int adopted = 0;
  QObject::connect(local.get(), &PeerConnection::dataChannel, [&] { ++adopted; });
  g_signal_emit_by_name(webrtcbinOf(local.get()), "on-data-channel", channel);
  local->close();
  drainLoop();
  EXPECT_EQ(adopted, 0);
  EXPECT_EQ(refs(), before);
  channelSpeaks();
  drainLoop();
  local.reset();
  channelSpeaks();
}

TEST_F(GstAnnouncedChannelTest, AdoptedChannelIsReleasedWithItsConnection) {
  const int before = refs();
  DataChannel* adopted = nullptr;
  QStringList texts;
  QObject::connect(local.get(), &PeerConnection::dataChannel, [&](DataChannel* dc) {
    adopted = dc;
    QObject::connect(dc, &DataChannel::textMessage, [&](const QString& t) { texts << t; });
  });
  g_signal_emit_by_name(webrtcbinOf(local.get()), "on-data-channel", channel);
  drainLoop();
  ASSERT_NE(adopted, nullptr);
  EXPECT_EQ(adopted->label(), "late");
  EXPECT_EQ(adopted->readyState(), DataChannelState::Open);
  g_signal_emit_by_name(channel, "on-message-string", "hello");
  drainLoop();
  EXPECT_EQ(texts, QStringList{"hello"});
  local.reset();
  EXPECT_EQ(refs(), before);
  channelSpeaks();
  drainLoop();
}

}  // namespace
}  // namespace halvoren::rtc
