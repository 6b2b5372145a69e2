#pragma once

#include "platform/ime_lock.h"

#include <QList>
#include <QObject>
#include <QPointer>

namespace halvoren {

// The input-source lock on Linux. X11 input methods (IBus, Fcitx) are per application and ask
// the focused object whether it takes composed text; while locked, every capture view answers
// that it does not and wants Latin keys only, so key presses reach the viewer unchanged. Nothing
// system-wide is switched, so there is nothing to remember for restore.
class LinuxImeLock final : public QObject, public ImeLock {
  Q_OBJECT
 public:
  explicit LinuxImeLock(QObject* parent = nullptr);

  void disable() override;
  void restore() override;
  void addCaptureView(QObject* view) override;
  bool locked() const { return _locked; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Has the toolkit ask the focused object again, so the change takes effect without a refocus.
  void refreshInputMethod();

  bool _locked = false;
  QList<QPointer<QObject>> _views;
};

}  // namespace halvoren
