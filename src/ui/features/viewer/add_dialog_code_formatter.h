#pragma once

#include <QString>

namespace halvoren {

// The add-connection dialog's code field takes device codes only: the digits of what was typed or
// pasted, at most nine, written 3-3-3 ("123 456 789"). Dots and letters vanish, so a LAN address
// cannot be entered here.
class AddDialogCodeFormatter {
 public:
  static constexpr int kMaxDigits = 9;
  static QString format(const QString& text);
};

}  // namespace halvoren
