#include "wording/viewer_wording.h"

#include "wording/api_errors.h"
#include "wording/session_labels.h"

namespace halvoren {

QString ViewerWording::addConnection(int openTabs, int limit) {
  return QStringLiteral("再连一台（%1/%2）").arg(openTabs).arg(limit);
}

std::optional<QString> ViewerWording::hostRefusal(const QString& code) {
  if (code == QLatin1String("control_not_allowed"))
    return QStringLiteral("对方已关闭“允许对方控制本机”，当前只能观看");
  if (code == QLatin1String("clipboard_not_allowed"))
    return QStringLiteral("对方已关闭“允许对方同步剪贴板”，剪贴板未同步到对方");
  if (code == QLatin1String("files_not_allowed"))
    return QStringLiteral("对方已关闭“允许对方发送文件”，文件未发送");
  if (code == QLatin1String("too_many_files"))
    return QStringLiteral("对方正在接收的文件已达上限，请稍后再发");
  if (code == QLatin1String("insufficient_space")) return QStringLiteral("对方磁盘空间不足，文件未发送");
  if (code == QLatin1String("platform_input_refused"))
    return QStringLiteral("对方电脑的系统未允许远程控制（需有人在对方电脑上确认），当前只能观看");
  if (code == QLatin1String("platform_capture_refused"))
    return QStringLiteral("对方电脑的系统拒绝了屏幕共享（需有人在对方电脑上确认），暂时没有画面");
  return std::nullopt;
}

QString ViewerWording::phase(ViewerPhase phase) {
  switch (phase) {
    case ViewerPhase::connecting:
      return connecting();
    case ViewerPhase::reaching:
      return reaching();
    case ViewerPhase::negotiating:
      return negotiating();
    case ViewerPhase::connected:
      return connected();
    case ViewerPhase::reconnecting:
      return reconnecting();
    case ViewerPhase::startFailed:
      return failed();
    case ViewerPhase::rejected:
      return rejected();
    case ViewerPhase::linkFailed:
      return connectionFailed();
    case ViewerPhase::ended:
      return ended();
    case ViewerPhase::networkLost:
      return networkLost();
  }
  return {};
}

QString ViewerWording::statusLine(const ViewerConnectionView& view) {
  if (view.progress) return SessionLabels::status(view.progress->text());
  return phase(view.phase);
}

std::optional<QString> ViewerWording::detail(const ViewerConnectionView& view) {
  if (!isOver(view.phase)) return std::nullopt;
  if (view.phase == ViewerPhase::startFailed) return ApiErrors::friendly(view.startError);
  if (view.failure == QLatin1String("link_failed")) return linkFailedDetail();
  if (view.failure == QLatin1String("signalling_lost")) return signallingLostDetail();
  return SessionLabels::failReason(view.failure);
}

QString ViewerWording::notice(const ViewerNotice& notice) {
  switch (notice.kind) {
    case ViewerNotice::Kind::privacyUnavailable:
      return privacyUnavailable(notice.code);
    case ViewerNotice::Kind::hostRefusal:
      return hostRefusal(notice.code).value_or(notice.code);
    case ViewerNotice::Kind::sessionStatus:
      return SessionLabels::status(notice.status.text());
    case ViewerNotice::Kind::signallingAway:
      return signallingAwayNotice();
  }
  return {};
}

QString ViewerWording::deskRefusal(DeskRefusal refusal) {
  return refusal == DeskRefusal::noMediaBackend ? noMediaBackend() : tabLimitReached();
}

QString ViewerWording::tabTitle(const QString& title) {
  return title.isEmpty() ? untitledRemote() : title;
}

}  // namespace halvoren
