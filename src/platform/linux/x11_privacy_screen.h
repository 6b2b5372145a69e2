#pragma once

#include "platform/linux/saved_gamma.h"
#include "platform/privacy_screen.h"

#include <QString>

#include <memory>
#include <optional>

typedef struct _XDisplay Display;

namespace halvoren {

// Darkens the monitors by setting every CRTC's gamma ramps to zero. The ramps act between the
// framebuffer and the monitor, so capture, which reads the framebuffer, sees the desktop as it
// is. The ramps in force are written to statePath before anything changes and the file is
// removed once they are back, so a start after a crash while dark puts them back. Its own
// connection to the X server. Loop thread only.
class X11PrivacyScreen final : public PrivacyScreen {
 public:
  // Nothing when the display cannot be opened or has no RandR 1.2 (no CRTC gamma). Puts back
  // the ramps a process that died dark on the same display left in statePath.
  static std::unique_ptr<X11PrivacyScreen> open(QString statePath, const QString& displayName = QString());
  ~X11PrivacyScreen() override;
  X11PrivacyScreen(const X11PrivacyScreen&) = delete;
  X11PrivacyScreen& operator=(const X11PrivacyScreen&) = delete;

  PrivacyBlackout darken() override;
  void restore() override;
  bool dark() const override { return _saved.has_value(); }

 private:
  struct DisplayCloser {
    void operator()(Display* d) const;
  };
  X11PrivacyScreen(std::unique_ptr<Display, DisplayCloser> display, QString statePath);
  QString displayName() const;
  // Sets the ramps of every CRTC in `gamma` that still exists with the same ramp size.
  void apply(const SavedGamma& gamma);
  void recoverLeftover();

  std::unique_ptr<Display, DisplayCloser> _display;
  QString _statePath;
  std::optional<SavedGamma> _saved;
};

}  // namespace halvoren
