/*
 * Keeps the ASCII digits and puts a space before the fourth and seventh, so "12a34" becomes "123
 * 4" without trailing space.
 */
#include "ui/features/viewer/add_dialog_code_formatter.h"

namespace halvoren {

QString AddDialogCodeFormatter::format(const QString& text) {
  QString out;
  int digits = 0;
  for (const QChar c : text) {
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) continue;
    if (digits == kMaxDigits) break;
    if (digits == 3 || digits == 6) out.append(QLatin1Char(' '));
    out.append(c);
    ++digits;
  }
  return out;
}

}  // namespace halvoren
