#pragma once

#include "services/cloud/signal_sender.h"
#include "services/session/host_input.h"

#include <QStringList>
#include <QVariantList>

namespace halvoren::test {

// Records every injector call as one line ("move 0.5 0.25", "button down right", ...), so a test
// compares the whole sequence at once.
class RecordingHostInput : public HostInput {
 public:
  void moveNormalized(double x, double y) override { calls << QStringLiteral("move %1 %2").arg(x).arg(y); }
  void mouseButton(const QString& action, const QString& button) override {
    calls << QStringLiteral("button %1 %2").arg(action, button);
  }
  void mouseWheel(int delta, bool horizontal) override {
    calls << QStringLiteral("wheel %1 %2").arg(delta).arg(horizontal ? "h" : "v");
  }
  void keyEvent(bool down, int keyCode) override {
    calls << QStringLiteral("key %1 %2").arg(down ? "down" : "up").arg(keyCode);
  }
  void typeText(const QString& text) override { calls << QStringLiteral("text ") + text; }
  void bindCaptureScreen(const QStringList& sourceIds, const std::optional<QString>& sourceId,
                         std::optional<int> frameWidth, std::optional<int> frameHeight) override {
    calls << QStringLiteral("bind %1 %2 %3x%4")
                 .arg(sourceIds.join(','), sourceId.value_or(QStringLiteral("-")))
                 .arg(frameWidth.value_or(0))
                 .arg(frameHeight.value_or(0));
  }
  void clearCaptureBinding() override { calls << QStringLiteral("clear-binding"); }
  bool platformRefusesInput() override { return platformRefuses; }

  QStringList calls;
  // As a Wayland desktop that refused input, or whose dialog nobody approved.
  bool platformRefuses = false;
};

// Collects outgoing signal messages in order.
class RecordingSignalSender : public SignalSender {
 public:
  void send(const QVariantMap& message) override { sent << message; }
  // Copies the matching messages in sending order; a message without a type matches only an empty
  // type.
  QList<QVariantMap> ofType(const QString& type) const {
    QList<QVariantMap> out;
    for (const QVariantMap& m : sent)
      if (m.value(QStringLiteral("type")).toString() == type) out << m;
    return out;
  }
  QList<QVariantMap> sent;
};

}  // namespace halvoren::test
