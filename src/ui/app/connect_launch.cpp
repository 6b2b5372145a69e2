#include "ui/app/connect_launch.h"

#include "services/viewer/viewer_desk.h"
#include "ui/app/app_context.h"
#include "ui/app/halvoren_app.h"
#include "ui/features/home/code_input_formatter.h"
#include "ui/features/viewer/add_connection_dialog.h"
#include "ui/features/viewer/viewer_desk_overlay.h"
#include "ui/features/viewer/viewer_hub.h"
#include "ui/features/viewer/viewer_screen.h"
#include "ui/widgets/hv_notice.h"
#include "wording/viewer_wording.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace halvoren::ui {

namespace {

const QByteArray kVerb = QByteArrayLiteral("connect ");
// How many turns of the loop a new tab's screen may take to appear before full screen is
// given up on (the hub builds it on the desk's next state).
constexpr int kScreenLookups = 50;

// The new tab's screen goes full screen once the hub has built it.
void fullScreenWhenShown(QPointer<HalvorenApp> window, QString tabId, int lookupsLeft) {
  if (!window || lookupsLeft <= 0) return;
  auto* overlay = qobject_cast<ViewerDeskOverlay*>(window->deskOverlay());
  ViewerScreen* screen = overlay && overlay->hub() ? overlay->hub()->screenFor(tabId) : nullptr;
  if (screen) {
    if (!screen->state().fullScreen) screen->toggleFullscreen();
    return;
  }
  QTimer::singleShot(20, window,
                     [window, tabId, lookupsLeft] { fullScreenWhenShown(window, tabId, lookupsLeft - 1); });
}

void openTab(HalvorenApp& window, AppContext& context, const QString& code, const QString& password,
             const QString& title, bool fullScreen) {
  ViewerDesk& desk = context.viewerDesk();
  if (const std::optional<DeskRefusal> refusal = openRemoteViewer(desk, code, password, title)) {
    HvNotice::show(&window, ViewerWording::deskRefusal(*refusal));
    return;
  }
  desk.show();
  const std::optional<QString> tabId = desk.state().activeId();
  if (fullScreen && tabId) fullScreenWhenShown(&window, *tabId, kScreenLookups);
}

}  // namespace

QByteArray ConnectLaunch::toLine() const {
  const QJsonObject body{{QStringLiteral("code"), code},
                         {QStringLiteral("password"), password},
                         {QStringLiteral("fullScreen"), fullScreen}};
  return kVerb + QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<ConnectLaunch> ConnectLaunch::fromLine(const QByteArray& line) {
  if (!line.startsWith(kVerb) || !line.endsWith('\n')) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(line.mid(kVerb.size()).trimmed());
  if (!doc.isObject()) return std::nullopt;
  const QJsonObject body = doc.object();
  const QJsonValue code = body.value(QStringLiteral("code"));
  const QJsonValue password = body.value(QStringLiteral("password"));
  const QJsonValue fullScreen = body.value(QStringLiteral("fullScreen"));
  if (!code.isString() || code.toString().isEmpty() || !password.isString() || !fullScreen.isBool())
    return std::nullopt;
  return ConnectLaunch{code.toString(), password.toString(), fullScreen.toBool()};
}

void openConnectLaunch(HalvorenApp& window, AppContext& context, const ConnectLaunch& launch) {
  if (!launch.password.isEmpty()) {
    openTab(window, context, launch.code, launch.password, CodeInputFormatter::displayCode(launch.code),
            launch.fullScreen);
    return;
  }
  // No password came with the launch: the user types it, the code already filled in.
  qDebug().noquote() << "[connect] asking for the password of" << launch.code;
  QPointer<HalvorenApp> target = &window;
  AppContext* ctx = &context;
  const bool fullScreen = launch.fullScreen;
  AddConnectionDialog* prompt =
      AddConnectionDialog::open(&window, {}, [target, ctx, fullScreen](std::optional<ConnectDraft> draft) {
        if (!draft || !target) return;
        openTab(*target, *ctx, draft->code, draft->password, draft->title, fullScreen);
      });
  prompt->codeField()->setText(launch.code);
  prompt->passwordField()->setFocus();
}

}  // namespace halvoren::ui
