#include "wording/viewer_wording.h"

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
  return std::nullopt;
}

}  // namespace halvoren
