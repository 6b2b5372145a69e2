#pragma once

#include "core/async/loop_post.h"
#include "core/async/task_scope.h"
#include "services/cloud/signal_sender.h"
#include "services/session/webrtc_session.h"

#include <QPointer>
#include <QStringList>
#include <QVariantMap>

namespace halvoren::test {

// Carries offer, answer and candidates to the other session of a local pair from the loop, as
// an owner would (never inside the sender's call), and keeps the types of everything sent.
class MemorySignal : public SignalSender {
 public:
  void send(const QVariantMap& message) override {
    const QString type = message.value(QStringLiteral("type")).toString();
    sent << type;
    messages << message;
    if (type != QLatin1String("session.offer") && type != QLatin1String("session.answer") &&
        type != QLatin1String("session.ice_candidate"))
      return;
    QPointer<WebrtcSession> target = peer;
    TaskScope* s = scope;
    postToMainLoop([target, s, message] {
      if (target) spawn(*s, target->handleRemoteSignal(message), "[test] remote signal");
    });
  }

  QPointer<WebrtcSession> peer;
  TaskScope* scope = nullptr;
  QStringList sent;
  QList<QVariantMap> messages;
};

}  // namespace halvoren::test
