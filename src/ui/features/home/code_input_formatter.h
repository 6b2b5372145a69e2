#pragma once

#include <QString>
#include <QValidator>

namespace halvoren::ui {

// The device-code field's two filters, applied to every edit the user makes: only digits,
// white space and "." pass; then the rest is written out in groups of three separated by single
// spaces (dots of an address are grouped like digits). The cursor keeps its place among the
// characters, staying before a separating space after completing a group, so deleting that
// space only moves the cursor and the grouping comes back at once.
class CodeInputFormatter : public QValidator {
  Q_OBJECT
 public:
  using QValidator::QValidator;

  struct Result {
    QString text;
    int cursor = 0;
  };

  // Both filters on an edited text with its cursor.
  static Result format(const QString& text, int cursor);
  // Only the grouping (for text already filtered).
  static Result group(const QString& text, int cursor);
  // Code in groups of three when it has nine characters after removing white space, else that
  // code unchanged (the form of a title or a filled-in recent).
  static QString displayCode(const QString& code);

  State validate(QString& input, int& pos) const override;
};

}  // namespace halvoren::ui
