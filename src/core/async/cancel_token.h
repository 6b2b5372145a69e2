#pragma once

#include <QObject>

namespace halvoren {

// A cancel switch handed to long operations (downloads). Cancelling is sticky: work started
// after the switch was thrown is cancelled at once.
class CancelToken : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void cancel() {
    if (_cancelled) return;
    _cancelled = true;
    emit cancelled();
  }
  bool isCancelled() const { return _cancelled; }

 signals:
  void cancelled();

 private:
  bool _cancelled = false;
};

}  // namespace halvoren
