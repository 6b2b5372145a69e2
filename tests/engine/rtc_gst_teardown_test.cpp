// A session that reconnects builds a fresh pair of connections every time. Each one that is
// closed and destroyed must take its whole pipeline with it: the ICE agent's candidate and
// discovery sockets and webrtcbin's threads. Anything left behind piles up with every
// reconnect, so the pair is built and torn down several times and the process must end each
// round holding no more than it did after the first.
#include "core/async/run_sync.h"
#include "core/async/task_scope.h"
#include "rtc/gst/gst_peer_connection.h"
#include "rtc/gst/gst_peer_connection_factory.h"
#include "support/event_pump.h"
#include "support/negotiate_pair.h"
#include "support/synthetic_frame_source.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

namespace halvoren::rtc {
namespace {

using test::pumpUntil;

struct ProcessHoldings {
  int descriptors = 0;
  // Threads webrtcbin starts for itself and for its ICE agent, named after the element.
  int webrtcThreads = 0;
};

ProcessHoldings holdingsNow() {
  ProcessHoldings h;
  h.descriptors = int(QDir(QStringLiteral("/proc/self/fd"))
                          .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
                          .size());
  const QString tasks = QStringLiteral("/proc/self/task");
  for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(tasks + QLatin1Char('/') + tid + QStringLiteral("/comm"));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("webrtcbin")) ++h.webrtcThreads;
  }
  return h;
}

Task<void> deliverCandidate(PeerConnection* to, IceCandidate c) {
  co_await to->addIceCandidate(std::move(c));
}

struct TeardownCase {
  const char* name;
  // Negotiated and connected (ICE, DTLS, SCTP up, video flowing) before the close, or closed
  // as built.
  bool connect;
};

void PrintTo(const TeardownCase& c, std::ostream* os) {
  *os << c.name;
}

// One pair as a session builds it: both pre-negotiated channels, video from one end. Returns
// how many of the two webrtcbin elements outlived their connection.
int buildUseAndDestroyPair(GstPeerConnectionFactory& factory, bool connect) {
  TaskScope scope;
  SyntheticFrameSource source(160, 120, 30);
  std::unique_ptr<PeerConnection> ends[] = {factory.create({}), factory.create({})};
  DataChannel* inputs[2] = {};
  for (int i = 0; i < 2; ++i) {
    DataChannelInit input;
    input.id = 0;
    input.negotiated = true;
    inputs[i] = ends[i]->createDataChannel(QStringLiteral("input"), input);
    DataChannelInit xfer;
    xfer.id = 1;
    xfer.negotiated = true;
    ends[i]->createDataChannel(QStringLiteral("xfer"), xfer);
    PeerConnection* other = ends[1 - i].get();
    QObject::connect(ends[i].get(), &PeerConnection::localCandidate, [&scope, other](const IceCandidate& c) {
      spawn(scope, deliverCandidate(other, c), "candidate");
    });
  }
  ends[0]->addVideoSender(&source);
  if (connect) {
    source.start();
    runSync(negotiatePair(ends[0].get(), ends[1].get()));
    EXPECT_TRUE(pumpUntil([&] {
      return inputs[0]->readyState() == DataChannelState::Open &&
             inputs[1]->readyState() == DataChannelState::Open;
    }));
  }
  gpointer elements[2] = {};
  for (int i = 0; i < 2; ++i) {
    elements[i] = static_cast<GstPeerConnection*>(ends[i].get())->webrtcbin();
    g_object_add_weak_pointer(G_OBJECT(elements[i]), &elements[i]);
  }
  for (auto& end : ends) end->close();
  for (auto& end : ends) end.reset();
  // Whatever the connections posted before they went is delivered and dropped.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  int alive = 0;
  for (gpointer& element : elements) {
    if (!element) continue;
    ++alive;
    g_object_remove_weak_pointer(G_OBJECT(element), &element);
  }
  return alive;
}

class GstTeardownTest : public ::testing::TestWithParam<TeardownCase> {};

TEST_P(GstTeardownTest, EachClosedPairGivesBackItsSocketsAndThreads) {
  // The runner hands back the allocator's free memory after every destroyed connection.
  int destroyed = 0;
  GstRtcOptions options;
  options.afterConnectionDestroyed = [&destroyed] { ++destroyed; };
  GstPeerConnectionFactory factory(options);
  // The first round loads plugins and starts what GStreamer and GLib keep for the process.
  EXPECT_EQ(buildUseAndDestroyPair(factory, GetParam().connect), 0);
  EXPECT_EQ(destroyed, 2);
  // webrtcbin's own thread is told to stop, not joined, so it may take a moment to be gone.
  ProcessHoldings now;
  EXPECT_TRUE(pumpUntil([&] {
    now = holdingsNow();
    return now.webrtcThreads == 0;
  })) << now.webrtcThreads
      << " webrtcbin threads outlived the first pair";
  const ProcessHoldings warm = now;
  for (int round = 1; round <= 3; ++round) {
    EXPECT_EQ(buildUseAndDestroyPair(factory, GetParam().connect), 0) << "round " << round;
    EXPECT_EQ(destroyed, 2 * (round + 1)) << "round " << round;
    const bool settled = pumpUntil([&] {
      now = holdingsNow();
      return now.webrtcThreads == 0 && now.descriptors <= warm.descriptors;
    });
    EXPECT_EQ(now.webrtcThreads, 0) << "round " << round;
    EXPECT_LE(now.descriptors, warm.descriptors) << "round " << round;
    if (!settled) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Rounds, GstTeardownTest,
                         ::testing::Values(TeardownCase{"ClosedAsBuilt", false},
                                           TeardownCase{"ClosedWhileConnected", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace halvoren::rtc
