#include "ui/features/history/history_wording.h"

namespace halvoren {

QString HistoryWording::heading() {
  return QStringLiteral("历史连接");
}
QString HistoryWording::loading() {
  return QStringLiteral("加载中…");
}
QString HistoryWording::countLine(int count) {
  return QStringLiteral("共 %1 条，记录全部成功连接过的设备。").arg(count);
}
QString HistoryWording::clear() {
  return QStringLiteral("清空");
}
QString HistoryWording::searchHint() {
  return QStringLiteral("搜索备注、识别码或验证码");
}
QString HistoryWording::emptyHistory() {
  return QStringLiteral("暂无历史连接");
}
QString HistoryWording::noMatch() {
  return QStringLiteral("没有匹配的记录");
}
QString HistoryWording::unknownTime() {
  return QStringLiteral("未知时间");
}
QString HistoryWording::viewScreenshots() {
  return QStringLiteral("查看截屏");
}
QString HistoryWording::copyCode() {
  return QStringLiteral("复制识别码");
}
QString HistoryWording::note() {
  return QStringLiteral("笔记");
}
QString HistoryWording::remark() {
  return QStringLiteral("备注");
}
QString HistoryWording::remove() {
  return QStringLiteral("删除");
}
QString HistoryWording::connect() {
  return QStringLiteral("连接");
}
QString HistoryWording::codeCopied() {
  return QStringLiteral("已复制识别码");
}
QString HistoryWording::cancel() {
  return QStringLiteral("取消");
}
QString HistoryWording::save() {
  return QStringLiteral("保存");
}
QString HistoryWording::remarkTitle() {
  return QStringLiteral("编辑备注");
}
QString HistoryWording::remarkHint() {
  return QStringLiteral("例如：公司电脑、家里主机");
}
QString HistoryWording::noteTitle() {
  return QStringLiteral("设备笔记");
}
QString HistoryWording::noteHint() {
  return QStringLiteral("记录关于这台设备的详细信息、密码备忘等…");
}
QString HistoryWording::discardNoteTitle() {
  return QStringLiteral("放弃修改？");
}
QString HistoryWording::discardNoteText() {
  return QStringLiteral("备注有未保存的修改，关闭后将丢失。");
}
QString HistoryWording::keepEditing() {
  return QStringLiteral("继续编辑");
}
QString HistoryWording::discard() {
  return QStringLiteral("放弃");
}
QString HistoryWording::historyUnreadable() {
  return QStringLiteral("无法读取历史记录：本机存储暂不可用");
}
QString HistoryWording::noteSaved() {
  return QStringLiteral("笔记已保存");
}
QString HistoryWording::removeTitle() {
  return QStringLiteral("删除记录");
}
QString HistoryWording::removeText(const QString& title) {
  return QStringLiteral("确定删除「%1」？").arg(title);
}
QString HistoryWording::clearTitle() {
  return QStringLiteral("清空历史");
}
QString HistoryWording::clearText(int count) {
  return QStringLiteral("确定清空全部 %1 条历史连接？此操作不可恢复。").arg(count);
}
QString HistoryWording::noScreenshotRecords() {
  return QStringLiteral("暂无截屏记录");
}
QString HistoryWording::screenshotsTitle(const QString& title) {
  return title + QStringLiteral(" 的截屏");
}
QString HistoryWording::noScreenshots() {
  return QStringLiteral("暂无截屏");
}
QString HistoryWording::imageBroken() {
  return QStringLiteral("图片已损坏或丢失");
}

}  // namespace halvoren
