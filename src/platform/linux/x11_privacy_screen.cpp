#include "platform/linux/x11_privacy_screen.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <memory>

namespace halvoren {

namespace {

struct ResourcesFree {
  void operator()(XRRScreenResources* r) const { XRRFreeScreenResources(r); }
};
struct GammaFree {
  void operator()(XRRCrtcGamma* g) const { XRRFreeGamma(g); }
};
using Resources = std::unique_ptr<XRRScreenResources, ResourcesFree>;
using Gamma = std::unique_ptr<XRRCrtcGamma, GammaFree>;

// Errors of one request (a CRTC that went away between listing and setting) must not end the
// process through Xlib's default handler.
int ignoreXError(Display*, XErrorEvent*) {
  return 0;
}

class ErrorTrap {
 public:
  ErrorTrap() : _previous(XSetErrorHandler(ignoreXError)) {}
  ~ErrorTrap() { XSetErrorHandler(_previous); }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;

 private:
  int (*_previous)(Display*, XErrorEvent*);
};

std::vector<quint16> ramp(const unsigned short* values, int size) {
  return std::vector<quint16>(values, values + size);
}

}  // namespace

void X11PrivacyScreen::DisplayCloser::operator()(Display* d) const {
  if (d) XCloseDisplay(d);
}

std::unique_ptr<X11PrivacyScreen> X11PrivacyScreen::open(QString statePath, const QString& displayName) {
  const QByteArray name = displayName.toLocal8Bit();
  std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(name.isEmpty() ? nullptr : name.constData()));
  if (!display) return nullptr;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  if (!XRRQueryExtension(display.get(), &eventBase, &errorBase) ||
      !XRRQueryVersion(display.get(), &major, &minor) || major < 1 || (major == 1 && minor < 2)) {
    qDebug() << "[privacy] the X server has no RandR 1.2: the screens cannot be darkened";
    return nullptr;
  }
  std::unique_ptr<X11PrivacyScreen> screen(new X11PrivacyScreen(std::move(display), std::move(statePath)));
  screen->recoverLeftover();
  return screen;
}

X11PrivacyScreen::X11PrivacyScreen(std::unique_ptr<Display, DisplayCloser> display, QString statePath)
    : _display(std::move(display)), _statePath(std::move(statePath)) {}

X11PrivacyScreen::~X11PrivacyScreen() {
  restore();
}

QString X11PrivacyScreen::displayName() const {
  return QString::fromLocal8Bit(DisplayString(_display.get()));
}

void X11PrivacyScreen::recoverLeftover() {
  QFile file(_statePath);
  if (!file.exists()) return;
  if (!file.open(QIODevice::ReadOnly)) return;
  const std::optional<SavedGamma> saved = SavedGamma::fromJson(file.read(4 << 20));
  file.close();
  if (!saved) {
    qDebug() << "[privacy] unreadable saved gamma dropped";
    QFile::remove(_statePath);
    return;
  }
  // Ramps of another display are left for a start on that one.
  if (saved->display != displayName()) return;
  qDebug() << "[privacy] the screens were left dark: restoring them";
  apply(*saved);
  QFile::remove(_statePath);
}

void X11PrivacyScreen::apply(const SavedGamma& gamma) {
  Display* d = _display.get();
  ErrorTrap trap;
  for (const SavedGamma::Crtc& crtc : gamma.crtcs) {
    const int size = XRRGetCrtcGammaSize(d, RRCrtc(crtc.id));
    if (size <= 0 || size_t(size) != crtc.red.size()) continue;
    Gamma g(XRRAllocGamma(size));
    if (!g) continue;
    std::copy(crtc.red.begin(), crtc.red.end(), g->red);
    std::copy(crtc.green.begin(), crtc.green.end(), g->green);
    std::copy(crtc.blue.begin(), crtc.blue.end(), g->blue);
    XRRSetCrtcGamma(d, RRCrtc(crtc.id), g.get());
  }
  XSync(d, False);
}

PrivacyBlackout X11PrivacyScreen::darken() {
  if (_saved) return PrivacyBlackout::applied;
  Display* d = _display.get();
  ErrorTrap trap;
  Resources resources(XRRGetScreenResourcesCurrent(d, DefaultRootWindow(d)));
  if (!resources) return PrivacyBlackout::failed;
  SavedGamma saved;
  saved.display = displayName();
  for (int i = 0; i < resources->ncrtc; ++i) {
    const RRCrtc id = resources->crtcs[i];
    const int size = XRRGetCrtcGammaSize(d, id);
    if (size <= 0) continue;
    Gamma g(XRRGetCrtcGamma(d, id));
    if (!g || g->size != size) continue;
    saved.crtcs.push_back(
        SavedGamma::Crtc{quint64(id), ramp(g->red, size), ramp(g->green, size), ramp(g->blue, size)});
  }
  if (saved.crtcs.empty()) {
    qDebug() << "[privacy] no CRTC has gamma ramps: the screens cannot be darkened";
    return PrivacyBlackout::unsupported;
  }
  // Kept before anything changes: without it a crash would leave the screens dark for good.
  QDir().mkpath(QFileInfo(_statePath).absolutePath());
  QSaveFile file(_statePath);
  if (!file.open(QIODevice::WriteOnly) || file.write(saved.toJson()) < 0 || !file.commit()) {
    qDebug().noquote() << "[privacy] the ramps in force could not be kept:" << file.errorString();
    return PrivacyBlackout::failed;
  }
  QFile::setPermissions(_statePath, QFile::ReadOwner | QFile::WriteOwner);

  for (const SavedGamma::Crtc& crtc : saved.crtcs) {
    Gamma zero(XRRAllocGamma(int(crtc.red.size())));
    if (!zero) continue;
    std::fill(zero->red, zero->red + zero->size, 0);
    std::fill(zero->green, zero->green + zero->size, 0);
    std::fill(zero->blue, zero->blue + zero->size, 0);
    XRRSetCrtcGamma(d, RRCrtc(crtc.id), zero.get());
  }
  XSync(d, False);
  _saved = std::move(saved);
  qDebug() << "[privacy] screens darkened:" << _saved->crtcs.size() << "CRTC(s)";
  return PrivacyBlackout::applied;
}

void X11PrivacyScreen::restore() {
  if (!_saved) return;
  apply(*_saved);
  _saved.reset();
  QFile::remove(_statePath);
  qDebug() << "[privacy] screens restored";
}

}  // namespace halvoren
