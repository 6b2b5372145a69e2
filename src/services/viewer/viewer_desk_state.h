#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace halvoren {

// One open viewer tab.
struct ViewerTab {
  QString id;
  std::optional<QString> deviceId;
  // Exactly as given: a nine-character device code or a LAN IPv4 address.
  std::optional<QString> deviceCode;
  QString password;
  QString title;
  // How often the code was opened again while this tab was open: its connection retries a
  // failed attempt each time, with the password given last.
  int reopened = 0;

  bool operator==(const ViewerTab&) const = default;
};

enum class ViewerLayout { Tabs, Grid };

// The desk as published: immutable, changed only by publishing an edited copy.
class ViewerDeskState {
 public:
  ViewerDeskState() = default;

  const QList<ViewerTab>& tabs() const { return _tabs; }
  const std::optional<QString>& activeId() const { return _activeId; }
  bool visible() const { return _visible; }
  ViewerLayout layout() const { return _layout; }

  // The tab with the active id, else the first tab, else none.
  std::optional<ViewerTab> active() const;
  // Position of active() in the list; 0 when there is none.
  int activeIndex() const;

  ViewerDeskState withTabs(QList<ViewerTab> tabs) const;
  ViewerDeskState withActiveId(std::optional<QString> id) const;
  ViewerDeskState withVisible(bool visible) const;
  ViewerDeskState withLayout(ViewerLayout layout) const;

  bool operator==(const ViewerDeskState&) const = default;

 private:
  QList<ViewerTab> _tabs;
  std::optional<QString> _activeId;
  bool _visible = false;
  ViewerLayout _layout = ViewerLayout::Tabs;
};

}  // namespace halvoren
