#include "services/viewer/viewer_desk.h"

#include <QDebug>
#include <QRegularExpression>

#include <chrono>

namespace halvoren {
namespace {

qint64 systemNowUs() {
  using namespace std::chrono;
  return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// A supplied clock makes tab ids predictable; an empty function falls back to the system clock.
ViewerDesk::ViewerDesk(std::function<qint64()> nowUs, QObject* parent)
    : QObject(parent), _nowUs(nowUs ? std::move(nowUs) : systemNowUs) {}

QString ViewerDesk::normalizeCode(const std::optional<QString>& code) {
  static const QRegularExpression whiteSpace(QStringLiteral("\\s+"));
  // Removes white space anywhere, so "123 456 789" and "123456789" name the same remote. No code
  // gives an empty string.
  return code.value_or(QString()).remove(whiteSpace);
}

QString ViewerDesk::titleFor(const QString& title, const QString& normalizedCode) {
  const QString trimmed = title.trimmed();
  if (!trimmed.isEmpty()) return trimmed;
  if (normalizedCode.size() == 9) {
    return normalizedCode.left(3) + ' ' + normalizedCode.mid(3, 3) + ' ' + normalizedCode.mid(6);
  }
  return normalizedCode;
}

std::optional<DeskRefusal> ViewerDesk::open(const std::optional<QString>& deviceCode,
                                            const std::optional<QString>& deviceId, const QString& password,
                                            const QString& title) {
  if (_unavailable) return DeskRefusal::noMediaBackend;
  const QString code = normalizeCode(deviceCode);
  if (!code.isEmpty()) {
    QList<ViewerTab> tabs = _state.tabs();
    for (ViewerTab& tab : tabs) {
      if (normalizeCode(tab.deviceCode) != code) continue;
      // The password just typed replaces the one the tab had: it may be the one that failed.
      if (!password.isEmpty()) tab.password = password;
      ++tab.reopened;
      publish(_state.withTabs(tabs).withActiveId(tab.id).withVisible(true));
      return std::nullopt;
    }
  }
  if (_state.tabs().size() >= kMaxTabs) return DeskRefusal::tabLimit;

  ViewerTab tab;
  tab.id = newTabId(!code.isEmpty() ? code : deviceId.value_or(QString()));
  tab.deviceId = deviceId;
  tab.deviceCode = deviceCode;
  tab.password = password;
  tab.title = titleFor(title, code);
  QList<ViewerTab> tabs = _state.tabs();
  tabs.append(tab);
  publish(_state.withTabs(tabs).withActiveId(tab.id).withVisible(true));
  qDebug().noquote() << "[desk] opened tab" << tab.id;
  return std::nullopt;
}

QString ViewerDesk::newTabId(const QString& suffix) const {
  // Two opens within one microsecond (a script, a fast clock) must still give two ids: closing
  // one tab removes every tab with its id.
  qint64 us = _nowUs();
  auto taken = [this](const QString& id) {
    for (const auto& tab : _state.tabs()) {
      if (tab.id == id) return true;
    }
    return false;
  };
  QString id;
  do {
    // If 1000_abc is taken, the next round tries 1001_abc, until an id is free.
    id = QString::number(us++) + '_' + suffix;
  } while (taken(id));
  return id;
}

void ViewerDesk::show() {
  if (!_state.tabs().isEmpty()) publish(_state.withVisible(true));
}

void ViewerDesk::hide() {
  // An empty desk goes back to the default state, which also drops a leftover layout.
  publish(_state.tabs().isEmpty() ? ViewerDeskState() : _state.withVisible(false));
}

void ViewerDesk::focus(const QString& tabId) {
  // An unknown id changes nothing, so the active id cannot point to a missing tab.
  for (const auto& tab : _state.tabs()) {
    if (tab.id == tabId) {
      publish(_state.withActiveId(tabId).withVisible(true));
      return;
    }
  }
}

void ViewerDesk::close(const QString& tabId) {
  QList<ViewerTab> remaining;
  for (const auto& tab : _state.tabs()) {
    if (tab.id != tabId) remaining.append(tab);
  }
  // An id that is gone already (a second close from a screen being torn down) changes nothing;
  // it must not bring a hidden desk back.
  if (remaining.size() == _state.tabs().size()) return;
  if (remaining.isEmpty()) {
    publish(ViewerDeskState());
    return;
  }
  std::optional<QString> activeId = _state.activeId();
  // Closing the active tab activates the last one left: with A, B and C open and B active, closing
  // B selects C.
  if (activeId == tabId) activeId = remaining.last().id;
  // A single remaining tab has no use for a grid, so the layout returns to tabs.
  const ViewerLayout layout = remaining.size() > 1 ? _state.layout() : ViewerLayout::Tabs;
  publish(_state.withTabs(remaining).withActiveId(activeId).withLayout(layout).withVisible(true));
}

void ViewerDesk::closeAll() {
  publish(ViewerDeskState());
}

void ViewerDesk::setLayout(ViewerLayout layout) {
  if (!_state.tabs().isEmpty()) publish(_state.withLayout(layout).withVisible(true));
}

void ViewerDesk::toggleLayout() {
  setLayout(_state.layout() == ViewerLayout::Grid ? ViewerLayout::Tabs : ViewerLayout::Grid);
}

void ViewerDesk::publish(ViewerDeskState next) {
  // An equal state is not announced, so repeated calls do not make listeners rebuild.
  if (next == _state) return;
  // Stored before the signal, so a listener that reads the desk sees the new state.
  _state = std::move(next);
  emit stateChanged(_state);
}

std::optional<DeskRefusal> openRemoteViewer(ViewerDesk& desk, const std::optional<QString>& deviceCode,
                                            const QString& password, const QString& title,
                                            const std::optional<QString>& deviceId) {
  return desk.open(deviceCode, deviceId, password, title);
}

}  // namespace halvoren
