#include "ui/features/viewer/add_connection_dialog.h"

#include "ui/features/viewer/add_dialog_code_formatter.h"
#include "ui/features/viewer/viewer_screen_wording.h"
#include "ui/theme/halvoren_theme.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_section_label.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace halvoren {

using ui::HalvorenTheme;
using ui::HvDialog;

namespace {

QString withoutWhiteSpace(QString text) {
  // Static, so the pattern is built once and reused.
  static const QRegularExpression space(QStringLiteral("\\s+"));
  return text.remove(space);
}

// Groups a nine-character code in threes, so "123456789" becomes "123 456 789"; a code of another
// length is returned unchanged.
QString titleForCode(const QString& code) {
  if (code.size() != 9) return code;
  return code.left(3) + QLatin1Char(' ') + code.mid(3, 3) + QLatin1Char(' ') + code.mid(6);
}

QLabel* fieldLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setFont(HalvorenTheme::font(12, QFont::Medium));
  HalvorenTheme::setTextColour(label, HalvorenTheme::muted());
  return label;
}

// One recent: its name, and under it the code in muted type when the name is not the code.
QWidget* recentRow(const RecentRemote& recent, QWidget* parent) {
  auto* row = new QWidget(parent);
  row->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* column = new QVBoxLayout(row);
  column->setContentsMargins(10, 4, 10, 4);
  column->setSpacing(0);
  auto* title = new QLabel(recent.title(), row);
  title->setFont(HalvorenTheme::font(14, QFont::Medium));
  column->addWidget(title);
  if (recent.title() != recent.displayCode()) {
    auto* code = new QLabel(recent.displayCode(), row);
    code->setFont(HalvorenTheme::codeDisplay(12, 0.4));
    HalvorenTheme::setTextColour(code, HalvorenTheme::muted());
    column->addWidget(code);
  }
  return row;
}

}  // namespace

// The returned object belongs to the dialog it opens, so the caller must not delete it or keep the
// pointer beyond the dialog's life.
AddConnectionDialog* AddConnectionDialog::open(QWidget* anchor, QList<RecentRemote> recents,
                                               std::function<void(std::optional<ConnectDraft>)> done) {
  auto* dialog = new AddConnectionDialog(anchor, std::move(recents), std::move(done));
  dialog->_dialog->open();
  dialog->_code->setFocus();
  return dialog;
}

AddConnectionDialog::AddConnectionDialog(QWidget* anchor, QList<RecentRemote> recents,
                                         std::function<void(std::optional<ConnectDraft>)> done)
    : _recents(std::move(recents)), _done(std::move(done)) {
  _dialog = new HvDialog(anchor, ViewerScreenWording::addDialogTitle(), kWidth);
  _dialog->setObjectName(QStringLiteral("viewer.addDialog"));
  setParent(_dialog);
  QVBoxLayout* body = _dialog->body();
  body->setSpacing(6);

  body->addWidget(fieldLabel(ViewerScreenWording::codeLabel(), _dialog->card()));
  _code = new QLineEdit(_dialog->card());
  _code->setObjectName(QStringLiteral("viewer.addCode"));
  _code->setFont(HalvorenTheme::codeDisplay(16, 1.2));
  _code->setPlaceholderText(QStringLiteral("123 456 789"));
  // Applied to every edit, typed or pasted; the cursor goes to the end.
  connect(_code, &QLineEdit::textChanged, this, [this](const QString& text) {
    const QString formatted = AddDialogCodeFormatter::format(text);
    if (formatted != text) _code->setText(formatted);
    _code->setCursorPosition(int(_code->text().size()));
  });
  connect(_code, &QLineEdit::returnPressed, this, &AddConnectionDialog::submit);
  body->addWidget(_code);
  body->addSpacing(6);

  body->addWidget(fieldLabel(ViewerScreenWording::passwordLabel(), _dialog->card()));
  _password = new QLineEdit(_dialog->card());
  _password->setObjectName(QStringLiteral("viewer.addPassword"));
  _password->setEchoMode(QLineEdit::Password);
  _password->setStyleSheet(QStringLiteral("lineedit-password-character: 8226;"));
  connect(_password, &QLineEdit::returnPressed, this, &AddConnectionDialog::submit);
  body->addWidget(_password);

  if (!_recents.isEmpty()) {
    body->addSpacing(10);
    body->addWidget(new ui::HvSectionLabel(ViewerScreenWording::recentLabel(), _dialog->card()));
    _recentList = new QListWidget(_dialog->card());
    _recentList->setObjectName(QStringLiteral("viewer.addRecents"));
    _recentList->setFrameShape(QFrame::NoFrame);
    _recentList->setFocusPolicy(Qt::NoFocus);
    _recentList->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; border: none; }"
                       "QListWidget::item { border-radius: 10px; }"
                       "QListWidget::item:hover { background: rgba(255,255,255,14); }"));
    for (const RecentRemote& recent : std::as_const(_recents)) {
      auto* item = new QListWidgetItem(_recentList);
      item->setSizeHint(QSize(0, 44));
      _recentList->setItemWidget(item, recentRow(recent, _recentList));
    }
    const int wanted = int(_recents.size()) * 44 + 4;
    _recentList->setFixedHeight(qMin(wanted, kRecentListMaxHeight));
    connect(_recentList, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { pickRecent(_recentList->row(item)); });
    body->addWidget(_recentList);
  }

  _dialog->addAction(ViewerScreenWording::cancel(), QString());
  QPushButton* connectButton =
      _dialog->addAction(ViewerScreenWording::connect(), QStringLiteral("connect"), "primary");
  connectButton->setObjectName(QStringLiteral("viewer.addConnect"));
  // "连接" only closes the dialog when both fields are filled.
  disconnect(connectButton, &QPushButton::clicked, _dialog, nullptr);
  connect(connectButton, &QPushButton::clicked, this, &AddConnectionDialog::submit);
  connect(_dialog, &HvDialog::finished, this, [this](const QString&) { finish(std::nullopt); });
}

// White space is removed throughout the code, so "123 456 789" is sent as "123456789", but only
// from the ends of the password. If either is empty after that, nothing happens and the dialog
// stays open.
void AddConnectionDialog::submit() {
  const QString code = withoutWhiteSpace(_code->text());
  const QString password = _password->text().trimmed();
  if (code.isEmpty() || password.isEmpty()) return;
  finish(ConnectDraft{code, password, titleForCode(code)});
}

// Connects at once with the stored code and password, ignoring what was typed in the fields. The
// range test also covers the row -1 that a list widget gives for an unknown item.
void AddConnectionDialog::pickRecent(int index) {
  if (index < 0 || index >= _recents.size()) return;
  const RecentRemote& recent = _recents[index];
  finish(ConnectDraft{recent.deviceCode(), recent.password(), recent.title()});
}

void AddConnectionDialog::finish(std::optional<ConnectDraft> draft) {
  if (_finished) return;
  // Set before the dialog is closed, because its finished signal leads back here with nullopt and
  // would otherwise report a cancel in place of the draft.
  _finished = true;
  // Moved into a local because closing the dialog may destroy this object with it; after done()
  // only locals and the parameter are used.
  auto done = std::move(_done);
  _dialog->done(draft ? QStringLiteral("connect") : QString());
  if (done) done(std::move(draft));
}

}  // namespace halvoren
