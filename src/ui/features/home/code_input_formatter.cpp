/*
 * Rewrites the device-code field's text on each validation: disallowed characters are dropped,
 * then the rest is regrouped from scratch. The cursor is carried through both steps as a count of
 * kept characters before it, so separators added or removed do not shift it.
 */
#include "ui/features/home/code_input_formatter.h"

namespace halvoren::ui {

namespace {
bool allowed(QChar c) {
  return c.isDigit() || c.isSpace() || c == u'.';
}
}  // namespace

CodeInputFormatter::Result CodeInputFormatter::group(const QString& text, int cursor) {
  QString bare;
  int before = 0;  // characters other than white space before the cursor
  for (int i = 0; i < text.size(); ++i) {
    if (text[i].isSpace()) continue;
    if (i < cursor) ++before;
    bare += text[i];
  }
  QString grouped;
  for (int i = 0; i < bare.size(); ++i) {
    if (i > 0 && i % 3 == 0) grouped += u' ';
    grouped += bare[i];
  }
  if (cursor <= 0) return {grouped, cursor};
  // Counts the separators before the cursor: after 3 characters (3 - 1) / 3 = 0 keeps it at 3,
  // before the space; after 4 it is 1, giving 5.
  const int offset = before + (before > 0 ? (before - 1) / 3 : 0);
  return {grouped, std::min<int>(offset, grouped.size())};
}

CodeInputFormatter::Result CodeInputFormatter::format(const QString& text, int cursor) {
  QString kept;
  int keptCursor = 0;
  for (int i = 0; i < text.size(); ++i) {
    if (!allowed(text[i])) continue;
    if (i < cursor) ++keptCursor;
    kept += text[i];
  }
  return group(kept, cursor <= 0 ? cursor : keptCursor);
}

QString CodeInputFormatter::displayCode(const QString& code) {
  QString bare;
  for (QChar c : code)
    if (!c.isSpace()) bare += c;
  if (bare.size() != 9) return bare;
  return bare.left(3) + u' ' + bare.mid(3, 3) + u' ' + bare.mid(6);
}

QValidator::State CodeInputFormatter::validate(QString& input, int& pos) const {
  const Result r = format(input, pos);
  input = r.text;
  pos = r.cursor;
  // The input has already been corrected in place, so no edit is refused.
  return Acceptable;
}

}  // namespace halvoren::ui
