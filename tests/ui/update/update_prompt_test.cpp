// The update prompt and its dialog against the real halvoren-cloud serving a releases file; the
// installers come from a scripted server so a download can be held half-way.
#include "ui/features/update/update_prompt.h"

#include "core/async/task_scope.h"
#include "services/cloud/update_service.h"
#include "support/cloud_account.h"
#include "support/cloud_service_process.h"
#include "support/event_pump.h"
#include "support/scripted_http_server.h"
#include "ui/features/update/update_progress_dialog.h"
#include "ui/features/update/update_wording.h"
#include "ui/widgets/hv_dialog.h"
#include "ui/widgets/hv_notice.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace halvoren::test {
namespace {

using ui::HvDialog;
using ui::HvNotice;
using ui::UpdateProgressDialog;

// Notes the path before it may throw, so failed attempts are counted too. The failed-install test
// relies on this when it waits for a second entry.
class RecordingOpener final : public SystemOpener {
 public:
  QStringList opened;
  bool fail = false;
  Task<> open(QString path) override {
    opened.append(path);
    if (fail) throw OpenFailure("xdg-open", {path}, "no application");
    co_return;
  }
};

const QByteArray kInstaller = QByteArray(256 * 1024, 'h');

// Returns the digest as 64 lower-case hex characters, the form written into the releases file.
QString sha(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

class UpdatePromptTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, and the order matters: the installer server must listen before
  // its address goes into the releases file, and that file must be complete before the cloud is
  // started with it.
  static void SetUpTestSuite() {
    dir = new QTemporaryDir;
    installers = new ScriptedHttpServer;
    ASSERT_TRUE(installers->listen());
    installers->route("GET", "/halvoren-2.0.0.deb",
                      ScriptedResponse::raw(kInstaller, 200, "application/octet-stream"));
    ScriptedResponse half =
        ScriptedResponse::raw(kInstaller.left(kInstaller.size() / 2), 200, "application/octet-stream");
    // Sends 131072 of the announced 262144 bytes and then holds the connection, so progress stays
    // at 0.5 until the client gives up.
    half.stall = true;
    half.declaredLength = kInstaller.size();
    installers->route("GET", "/stalled/halvoren-2.0.0.deb", half);
    const QString base = installers->baseUrl();
    // Used as it is for %2 and in capitals for %3, so the "newer" release also shows that the case
    // of the digest does not matter. One arg() call fills the four markers together, so inserted
    // text is not searched for further markers.
    const QString good = sha(kInstaller);
    // One release per "platform", so each test asks for the case it needs from one file.
    const QString releases = QStringLiteral(R"({"releases": {
      "current": {"version": "1.0.0", "url": "%1/halvoren-2.0.0.deb", "sha256": "%2"},
      "newer": {"version": "2.0.0", "url": "%1/halvoren-2.0.0.deb", "sha256": "%3", "notes": "更快的连接"},
      "noNotes": {"version": "2.0.0", "url": "%1/halvoren-2.0.0.deb", "sha256": "%2"},
      "badDigest": {"version": "2.0.0", "url": "%1/halvoren-2.0.0.deb", "sha256": "%4"},
      "forced": {"version": "2.0.0", "url": "%1/stalled/halvoren-2.0.0.deb", "sha256": "%2", "force": true},
      "belowMinimum": {"version": "2.0.0", "url": "%1/halvoren-2.0.0.deb", "sha256": "%2", "min_supported": "1.5"},
      "stalled": {"version": "2.0.0", "url": "%1/stalled/halvoren-2.0.0.deb", "sha256": "%2"}}})")
                                 .arg(base, good, good.toUpper(), QString(64, QLatin1Char('0')));
    QFile f(dir->filePath("releases.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(releases.toUtf8());
    // Closing flushes the text to disk before another process reads it.
    f.close();
    cloud = new CloudServiceProcess(dir->filePath("data"), {"--releases", dir->filePath("releases.json")});
    if (!cloud->start()) FAIL() << "halvoren-cloud did not start: " << cloud->output().toStdString();
  }
  static void TearDownTestSuite() {
    // The cloud goes first, because it was given paths inside the folder deleted last.
    delete cloud;
    delete installers;
    delete dir;
    cloud = nullptr;
    installers = nullptr;
    dir = nullptr;
  }

  void SetUp() override {
    // The pointer is tested first, as it is still null when the suite setup stopped early.
    ASSERT_TRUE(cloud && cloud->running());
    account = std::make_unique<CloudAccount>(cloud->baseUrl());
    window.resize(1180, 760);
    window.show();
  }

  // The service as the application builds it, asking as the given platform.
  std::unique_ptr<UpdateService> service(const QString& platform) {
    UpdateService::Options options;
    options.platform = platform;
    // The cache folder is a fixture member and gtest builds a new fixture for each test, so
    // installers left by one test are not seen by the next.
    options.cacheDir = cache.filePath("updates");
    // Records the code in place of ending the process, which lets a test check that the
    // application would have quit.
    options.exitProcess = [this](int code) { exitCodes.append(code); };
    return std::make_unique<UpdateService>(account->config, *account->client, opener, systemClock(), options);
  }

  // Starts the prompt; it completes only once its dialog is closed.
  void prompt(UpdateService& updates, bool quiet) {
    // Reset before the spawn and not after it, so that a prompt which finishes at once is not
    // overwritten. It also lets one test run several prompts.
    done = false;
    spawn(scope, run(updates, quiet), "[test] prompt");
  }
  // Holds the service by reference, so the caller must keep it alive while the prompt runs. The
  // flag is set only when the prompt returns normally.
  Task<> run(UpdateService& updates, bool quiet) {
    ui::UpdatePromptServices services{updates, account->config.appVersion};
    co_await ui::promptUpdateIfAvailable(&window, services, quiet);
    done = true;
  }

  Task<> runSecond(UpdateService& updates) {
    ui::UpdatePromptServices services{updates, account->config.appVersion};
    co_await ui::promptUpdateIfAvailable(&window, services, false);
    secondDone = true;
  }

  // The dialog on screen; a closed one may linger until its deferred deletion.
  HvDialog* dialog() const {
    for (HvDialog* d : window.findChildren<HvDialog*>())
      if (d->isOpen()) return d;
    return nullptr;
  }
  // Null when no dialog is open or when the open one has no update content, so tests wait for it
  // to become non-null.
  UpdateProgressDialog* content() const {
    HvDialog* d = dialog();
    return d ? d->findChild<UpdateProgressDialog*>() : nullptr;
  }
  // Visibility is judged relative to the window, which leaves out buttons hidden in the dialog's
  // present state. Returns null if there is no match, so the result also serves as a yes or no.
  QPushButton* visibleButton(const QString& text) const {
    for (QPushButton* b : window.findChildren<QPushButton*>())
      if (b->text() == text && b->isVisibleTo(&window)) return b;
    return nullptr;
  }
  QString notice() const {
    // The cast is needed because of() takes a pointer to a non-const widget while this helper is
    // const.
    HvNotice* n = HvNotice::of(const_cast<QWidget*>(&window), false);
    return n && n->showing() ? n->text() : QString();
  }
  // A folder that was never created gives an empty list as well, the same as one that was emptied.
  QStringList cachedFiles() const { return QDir(cache.filePath("updates")).entryList(QDir::Files); }

  static QTemporaryDir* dir;
  static ScriptedHttpServer* installers;
  static CloudServiceProcess* cloud;
  std::unique_ptr<CloudAccount> account;
  QTemporaryDir cache;
  RecordingOpener opener;
  QList<int> exitCodes;
  QWidget window;
  bool done = false;
  bool secondDone = false;
  // The last member is destroyed first, so the scope goes before the window, the opener and the
  // account its tasks use.
  TaskScope scope;
};

QTemporaryDir* UpdatePromptTest::dir = nullptr;
ScriptedHttpServer* UpdatePromptTest::installers = nullptr;
CloudServiceProcess* UpdatePromptTest::cloud = nullptr;

// The start-up check and the rail entry, or the entry pressed twice: one dialog, and the second
// prompt ends without one.
TEST_F(UpdatePromptTest, ASecondPromptWhileTheDialogIsUpOpensNoSecondDialog) {
  auto updates = service("newer");
  prompt(*updates, true);
  ASSERT_TRUE(pumpUntil([&] { return dialog() != nullptr; }));
  spawn(scope, runSecond(*updates), "[test] second prompt");
  ASSERT_TRUE(pumpUntil([&] { return secondDone; }));
  int open = 0;
  for (HvDialog* d : window.findChildren<HvDialog*>()) open += d->isOpen() ? 1 : 0;
  EXPECT_EQ(open, 1);
  EXPECT_FALSE(done);
  dialog()->done(QString());
  ASSERT_TRUE(pumpUntil([&] { return done; }));
}

TEST_F(UpdatePromptTest, WithoutAnUpdateTheQuietCheckSaysNothingAndTheLoudOneSaysWhy) {
  struct Case {
    const char* platform;
    bool quiet;
    QString notice;
  };
  const Case cases[] = {
      {"current", true, {}},
      {"unknown", true, {}},  // the check fails: silent at start-up
      {"current", false, UpdateWording::upToDate()},
      {"unknown", false, UpdateWording::checkFailed()},
  };
  for (const Case& c : cases) {
    // The cases share one window, so a notice left by the case before would otherwise be read as
    // this one's.
    if (HvNotice* n = HvNotice::of(&window, false)) n->hide();
    auto updates = service(c.platform);
    prompt(*updates, c.quiet);
    // The service made in this pass is destroyed at its end, so the prompt has to be over by then.
    ASSERT_TRUE(pumpUntil([&] { return done; })) << c.platform;
    EXPECT_EQ(dialog(), nullptr) << c.platform;
    EXPECT_EQ(notice(), c.notice) << c.platform << " quiet=" << c.quiet;
  }
}

TEST_F(UpdatePromptTest, AnUpdateDownloadsWithProgressVerifiesAndInstalls) {
  auto updates = service("newer");
  // Quiet silences only the "nothing new" and "check failed" notices. A found update still opens
  // the dialog.
  prompt(*updates, true);
  ASSERT_TRUE(pumpUntil([&] { return content() != nullptr; }));
  EXPECT_EQ(dialog()->titleLabel()->text(), UpdateWording::title("2.0.0"));
  bool notes = false;
  for (QLabel* l : content()->findChildren<QLabel*>())
    notes = notes || l->text() == QStringLiteral("更快的连接");
  EXPECT_TRUE(notes);
  EXPECT_TRUE(visibleButton(UpdateWording::later()));
  EXPECT_FALSE(content()->forced());
  QPushButton* install = visibleButton(UpdateWording::downloadAndInstall());
  ASSERT_TRUE(install);
  install->click();
  // Checked without pumping events in between, so the click itself must switch the dialog to its
  // downloading state and swap "later" for "cancel".
  EXPECT_TRUE(content()->downloading());
  EXPECT_TRUE(visibleButton(UpdateWording::cancel()));
  EXPECT_FALSE(visibleButton(UpdateWording::later()));
  // The exit is the last step of the flow, so once a code is recorded the opener has already been
  // called.
  ASSERT_TRUE(pumpUntil([&] { return !exitCodes.isEmpty(); }));
  // The verified installer was handed to the desktop, then the application ended.
  ASSERT_EQ(opener.opened.size(), 1);
  QFile file(opener.opened[0]);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), kInstaller);
  EXPECT_EQ(exitCodes, QList<int>{0});
  EXPECT_DOUBLE_EQ(content()->progress(), 1.0);
  EXPECT_FALSE(content()->errorText());
  // The recorded exit does not end anything here, so the dialog stays open and the prompt has not
  // returned.
  EXPECT_FALSE(done);
}

TEST_F(UpdatePromptTest, ProgressShowsMidDownloadAndCancellingEndsQuietlyWithoutAFile) {
  auto updates = service("stalled");
  prompt(*updates, false);
  ASSERT_TRUE(pumpUntil([&] { return content() != nullptr; }));
  visibleButton(UpdateWording::downloadAndInstall())->click();
  ASSERT_TRUE(pumpUntil([&] { return content()->progress() >= 0.5; }));
  // Exact, because half of the announced bytes have arrived and 0.5 has no rounding error.
  EXPECT_DOUBLE_EQ(content()->progress(), 0.5);
  bool shown = false;
  // The label must be visible as well as carry the text, since a hidden one could hold it too.
  for (QLabel* l : content()->findChildren<QLabel*>())
    shown = shown || (l->text() == UpdateWording::downloading(50) && l->isVisibleTo(&window));
  EXPECT_TRUE(shown);
  QPushButton* cancel = visibleButton(UpdateWording::cancel());
  ASSERT_TRUE(cancel);
  cancel->click();
  ASSERT_TRUE(pumpUntil([&] { return done; }));
  EXPECT_EQ(dialog(), nullptr);
  // This was a loud check, yet cancelling is the user's own choice and gives no message.
  EXPECT_EQ(notice(), QString());
  EXPECT_TRUE(cachedFiles().isEmpty());
  EXPECT_TRUE(opener.opened.isEmpty());
}

TEST_F(UpdatePromptTest, ABadDigestSaysSoAndLeavesNoFile) {
  auto updates = service("badDigest");
  prompt(*updates, false);
  ASSERT_TRUE(pumpUntil([&] { return content() != nullptr; }));
  visibleButton(UpdateWording::downloadAndInstall())->click();
  // The click has already started the download, so this waits for its outcome and not for its
  // start.
  ASSERT_TRUE(pumpUntil([&] { return !content()->downloading(); }));
  EXPECT_EQ(content()->errorText(), UpdateWording::digestFailed());
  // The rejected file must be removed and must not have reached the opener.
  EXPECT_TRUE(cachedFiles().isEmpty());
  EXPECT_TRUE(opener.opened.isEmpty());
  // The user may try again.
  EXPECT_TRUE(visibleButton(UpdateWording::downloadAndInstall()));
  EXPECT_TRUE(visibleButton(UpdateWording::later()));
}

TEST_F(UpdatePromptTest, AFailedInstallOffersTheDownloadedInstaller) {
  // Set before the prompt starts, so the download and its digest check succeed and only the
  // hand-over to the desktop fails.
  opener.fail = true;
  auto updates = service("noNotes");
  prompt(*updates, false);
  ASSERT_TRUE(pumpUntil([&] { return content() != nullptr; }));
  // Without notes the dialog names the running version.
  bool current = false;
  for (QLabel* l : content()->findChildren<QLabel*>())
    current = current || l->text() == UpdateWording::currentVersion("1.0.0");
  EXPECT_TRUE(current);
  visibleButton(UpdateWording::downloadAndInstall())->click();
  ASSERT_TRUE(pumpUntil([&] { return !content()->downloading(); }));
  EXPECT_EQ(content()->errorText(), UpdateWording::installFailed());
  // Stops the test if no file is held, because the next line dereferences it.
  ASSERT_TRUE(content()->heldFile());
  EXPECT_TRUE(QFile::exists(*content()->heldFile()));
  EXPECT_FALSE(visibleButton(UpdateWording::downloadAndInstall()));
  QPushButton* open = visibleButton(UpdateWording::openInstaller());
  ASSERT_TRUE(open);
  open->click();
  // The first entry came from the failed installation and the second comes from this button.
  ASSERT_TRUE(pumpUntil([&] { return opener.opened.size() == 2; }));
  EXPECT_EQ(opener.opened[1], *content()->heldFile());
  // The opener records the path before it throws, so the new message may arrive a little later
  // than the entry and needs its own wait.
  ASSERT_TRUE(pumpUntil([&] { return content()->errorText() != UpdateWording::installFailed(); }));
  EXPECT_EQ(content()->errorText(), UpdateWording::openFailed("no application"));
  // The application must not quit while the installer could not be opened.
  EXPECT_TRUE(exitCodes.isEmpty());
}

TEST_F(UpdatePromptTest, TappingOutsideClosesOnlyAnUpdateThatIsNotForced) {
  struct Case {
    const char* platform;
    bool forced;
  };
  // The third release has no force flag. It is forced because the running 1.0.0 lies below its
  // minimum of 1.5.
  for (const Case c : {Case{"newer", false}, Case{"forced", true}, Case{"belowMinimum", true}}) {
    auto updates = service(c.platform);
    prompt(*updates, false);
    ASSERT_TRUE(pumpUntil([&] { return content() != nullptr; })) << c.platform;
    EXPECT_EQ(content()->forced(), c.forced) << c.platform;
    EXPECT_EQ(visibleButton(UpdateWording::later()) != nullptr, !c.forced) << c.platform;
    // Tries both ways of dismissing, a click in the corner outside the card and the Escape key.
    QTest::mouseClick(dialog(), Qt::LeftButton, {}, QPoint(4, 4));
    QTest::keyClick(dialog(), Qt::Key_Escape);
    if (!c.forced) {
      ASSERT_TRUE(pumpUntil([&] { return done; })) << c.platform;
      continue;
    }
    // Gives a wrongly accepted dismissal the chance to take effect before the dialog is checked.
    QCoreApplication::processEvents();
    ASSERT_TRUE(content()) << c.platform;
    EXPECT_FALSE(done);
    if (std::string(c.platform) != "forced") {
      // This release has a complete download, so it cannot be held half-way for the cancel step
      // below. The dialog is closed by code, and the prompt ends before its service is destroyed.
      dialog()->done(QString());
      ASSERT_TRUE(pumpUntil([&] { return done; }));
      continue;
    }
    // "取消" during a forced download still closes the dialog, and the download with it.
    visibleButton(UpdateWording::downloadAndInstall())->click();
    ASSERT_TRUE(pumpUntil([&] { return content()->progress() >= 0.5; }));
    visibleButton(UpdateWording::cancel())->click();
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(cachedFiles().isEmpty());
  }
}

TEST_F(UpdatePromptTest, ClosingTheWindowDuringADownloadCancelsIt) {
  auto updates = service("stalled");
  // Separate from the fixture's window, so it can be deleted in the middle of the test.
  auto* holder = new QWidget;
  holder->resize(800, 600);
  holder->show();
  // The service and the window are passed as arguments because the lambda is a temporary: captures
  // would die with it while the coroutine is still running, whereas parameters live in the
  // coroutine itself.
  JoinHandle<void> running = scope.spawn(
      [](UpdateService& u, QWidget* w) -> Task<> {
        ui::UpdatePromptServices services{u, QStringLiteral("1.0.0")};
        co_await ui::promptUpdateIfAvailable(w, services, false);
      }(*updates, holder),
      "[test] prompt");
  ASSERT_TRUE(pumpUntil([&] { return holder->findChild<UpdateProgressDialog*>() != nullptr; }));
  auto* c = holder->findChild<UpdateProgressDialog*>();
  for (QPushButton* b : c->findChildren<QPushButton*>())
    if (b->text() == UpdateWording::downloadAndInstall()) b->click();
  ASSERT_TRUE(pumpUntil([&] { return c->progress() >= 0.5; }));
  // Destroys the dialog along with the window, so the pointer to it must not be used after this.
  delete holder;
  // Checked before events are pumped again, so the partial file must already be gone when the
  // delete returns.
  EXPECT_TRUE(cachedFiles().isEmpty());
  // The prompt must also come to an end without its window and not wait for a dialog that no
  // longer exists.
  ASSERT_TRUE(pumpUntil([&] { return running.finished(); }));
  EXPECT_TRUE(opener.opened.isEmpty());
}

}  // namespace
}  // namespace halvoren::test
