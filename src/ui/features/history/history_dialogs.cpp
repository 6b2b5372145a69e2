#include "ui/features/history/history_dialogs.h"

#include "ui/features/history/history_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/widgets/hv_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextCursor>
#include <QVBoxLayout>

#include <memory>

namespace halvoren::ui {

namespace {

// The Save buttons, the Enter key in the remark field and the finished handlers of both editors
// share this result string; a handler runs its callback on an exact match.
const QString kSave = QStringLiteral("save");

QLabel* smallMuted(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(HalvorenTheme::font(12));
  label->setStyleSheet(QStringLiteral("color: %1;").arg(HalvorenTheme::css(HalvorenTheme::muted())));
  return label;
}

// The caption under a field: what it belongs to on the left, the counter on the right.
QLabel* addCaption(QVBoxLayout* body, QWidget* parent, const QString& caption) {
  auto* row = new QHBoxLayout;
  auto* left = smallMuted(caption, parent);
  left->setObjectName(QStringLiteral("fieldCaption"));
  auto* counter = smallMuted({}, parent);
  counter->setObjectName(QStringLiteral("fieldCounter"));
  row->addWidget(left, 1);
  row->addWidget(counter);
  body->addLayout(row);
  return counter;
}

// "保存" closes the dialog only once the text is kept; a failed store leaves it open, text and all.
void keepOpenUntilSaved(HvDialog* dialog, QPushButton* save, std::function<void()> trySave) {
  QObject::disconnect(save, &QPushButton::clicked, dialog, nullptr);
  QObject::connect(save, &QPushButton::clicked, dialog, std::move(trySave));
}

// Five characters of 32 give "5/32". The length is in UTF-16 code units, so many emoji count as
// two or more.
QString counterText(qsizetype length, int limit) {
  return QStringLiteral("%1/%2").arg(length).arg(limit);
}

}  // namespace

HvDialog* HistoryDialogs::editRemark(QWidget* from, const RecentRemote& entry, QObject* context,
                                     std::function<bool(QString)> onSave) {
  auto* dialog = new HvDialog(from, HistoryWording::remarkTitle());
  auto* field = new QLineEdit(entry.remark(), dialog->card());
  field->setObjectName(QStringLiteral("remarkField"));
  field->setPlaceholderText(HistoryWording::remarkHint());
  field->setMaxLength(kRemarkLimit);
  dialog->body()->addWidget(field);
  QLabel* counter = addCaption(dialog->body(), dialog->card(), entry.displayCode());
  const auto count = [field, counter] { counter->setText(counterText(field->text().size(), kRemarkLimit)); };
  count();
  QObject::connect(field, &QLineEdit::textChanged, counter, count);
  dialog->addAction(HistoryWording::cancel(), QStringLiteral("cancel"));
  QPushButton* save = dialog->addAction(HistoryWording::save(), kSave, "primary");
  QPointer<QObject> guard(context);
  const auto trySave = [dialog, guard, field, onSave] {
    if (guard && onSave(field->text())) dialog->done(kSave);
  };
  keepOpenUntilSaved(dialog, save, trySave);
  QObject::connect(field, &QLineEdit::returnPressed, dialog, trySave);
  dialog->open();
  field->setFocus();
  return dialog;
}

HvDialog* HistoryDialogs::editNote(QWidget* from, const RecentRemote& entry, QObject* context,
                                   std::function<bool(QString)> onSave) {
  auto* dialog = new HvDialog(from, HistoryWording::noteTitle(), 848);
  auto* field = new QPlainTextEdit(dialog->card());
  field->setObjectName(QStringLiteral("noteField"));
  field->setPlainText(entry.note().left(kNoteLimit));
  field->setPlaceholderText(HistoryWording::noteHint());
  field->setMinimumWidth(320);
  // The full size where the window allows it; a smaller window keeps the dialog inside.
  const QWidget* window = from->window();
  field->setFixedHeight(std::clamp(window->height() - 260, 160, 600));
  field->setFont(HalvorenTheme::font(14));
  dialog->body()->addWidget(field);
  QLabel* counter = addCaption(dialog->body(), dialog->card(), entry.title());
  const auto limit = [field, counter] {
    const QString text = field->toPlainText();
    if (text.size() > kNoteLimit) {
      // Refuse what goes past the limit, wherever it was typed or pasted.
      const QSignalBlocker block(field);
      QTextCursor cursor = field->textCursor();
      const int position = std::min<int>(cursor.position(), kNoteLimit);
      field->setPlainText(text.left(kNoteLimit));
      cursor = field->textCursor();
      cursor.setPosition(position);
      field->setTextCursor(cursor);
    }
    counter->setText(counterText(field->toPlainText().size(), kNoteLimit));
  };
  limit();
  QObject::connect(field, &QPlainTextEdit::textChanged, counter, limit);
  // Up to 50 000 characters of work: once the text differs from what was stored, Escape or a tap
  // in the margin asks before it is thrown away; the buttons still do what they say.
  const QString stored = field->toPlainText();
  QObject::connect(field, &QPlainTextEdit::textChanged, dialog,
                   [dialog, field, stored] { dialog->setDismissible(field->toPlainText() == stored); });
  auto asking = std::make_shared<QPointer<HvDialog>>();
  QObject::connect(dialog, &HvDialog::dismissRefused, dialog, [dialog, asking] {
    if (*asking && (*asking)->isOpen()) return;
    auto* ask = new HvDialog(dialog, HistoryWording::discardNoteTitle(), 380);
    *asking = ask;
    ask->setObjectName(QStringLiteral("discardNote"));
    auto* text = new QLabel(HistoryWording::discardNoteText(), ask->card());
    text->setWordWrap(true);
    text->setFont(HalvorenTheme::font(14));
    ask->body()->addWidget(text);
    ask->addAction(HistoryWording::keepEditing(), QString());
    ask->addAction(HistoryWording::discard(), QStringLiteral("discard"), "danger");
    QObject::connect(ask, &HvDialog::finished, dialog, [dialog](const QString& result) {
      if (result == QLatin1String("discard")) dialog->done(QString());
    });
    ask->open();
  });
  dialog->addAction(HistoryWording::cancel(), QStringLiteral("cancel"));
  QPushButton* save = dialog->addAction(HistoryWording::save(), kSave, "primary");
  QPointer<QObject> guard(context);
  keepOpenUntilSaved(dialog, save, [dialog, guard, field, onSave] {
    if (guard && onSave(field->toPlainText())) dialog->done(kSave);
  });
  dialog->open();
  field->setFocus();
  return dialog;
}

HvDialog* HistoryDialogs::confirm(QWidget* from, const QString& title, const QString& text,
                                  const QString& action, const char* kind, QObject* context,
                                  std::function<void()> onConfirm) {
  auto* dialog = new HvDialog(from, title);
  auto* label = new QLabel(text, dialog->card());
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setFont(HalvorenTheme::font(14));
  dialog->body()->addWidget(label);
  // Copied into the handler, since finished arrives after this function has returned.
  const QString yes = QStringLiteral("confirm");
  dialog->addAction(HistoryWording::cancel(), QStringLiteral("cancel"));
  dialog->addAction(action, yes, kind);
  QPointer<QObject> guard(context);
  QObject::connect(dialog, &HvDialog::finished, dialog, [guard, yes, onConfirm](const QString& result) {
    if (result == yes && guard) onConfirm();
  });
  dialog->open();
  return dialog;
}

}  // namespace halvoren::ui
