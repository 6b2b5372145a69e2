/*
 * Checks the exact Objective-C messages AppNapActivity sends, using a fake runtime that runs
 * without the real one. The fake answers each call with a pointer to a stored name and logs
 * receiver and selector as text, so a test can compare the whole conversation in order. Options
 * and reason are kept apart from that log. The second test covers the two ways to fail: no runtime
 * to load, and a runtime that returns no token.
 */
#include "platform/macos/app_nap_activity.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <map>
#include <string>

namespace halvoren::macos {
namespace {

// Objects and selectors are the addresses of their names in these tables, so the recorded
// messages read back as text.
class FakeRuntime : public ObjcRuntime {
 public:
  QStringList messages;
  std::uint64_t options = 0;
  std::string reason;
  // Makes the begin call return null in place of a token; the message is still logged.
  bool refuse = false;

  void* getClass(const char* name) override { return intern(name); }
  void* selector(const char* name) override { return intern(name); }
  void* send(void* receiver, void* sel) override {
    messages << QStringLiteral("%1 %2").arg(text(receiver), text(sel));
    // The retained pointer has a different name from the token itself, so later messages would
    // show which of the two was used.
    return intern(text(sel) == QLatin1String("processInfo") ? "info" : "retainedToken");
  }
  void* sendText(void* receiver, void* sel, const char* value) override {
    messages << QStringLiteral("%1 %2").arg(text(receiver), text(sel));
    reason = value;
    return intern("reasonString");
  }
  void* sendOptionsObject(void* receiver, void* sel, std::uint64_t value, void* object) override {
    messages << QStringLiteral("%1 %2 %3").arg(text(receiver), text(sel), text(object));
    options = value;
    return refuse ? nullptr : intern("token");
  }

 private:
  // A name seen before keeps its first entry, so the same name gives the same address each time.
  // Map nodes do not move when others are added, so pointers already handed out stay valid.
  void* intern(const std::string& name) { return &_names.try_emplace(name, name).first->second; }
  // Reads the pointer as a stored string, so it must come from intern() and must not be null.
  static QString text(void* p) { return QString::fromStdString(*static_cast<std::string*>(p)); }
  std::map<std::string, std::string> _names;
};

class NoLibraries : public MacLibraries {
 public:
  void* open(const char*) override { return nullptr; }
  void* symbol(void*, const char*) override { return nullptr; }
  void close(void*) override {}
};

TEST(AppNapActivityTest, BeginsOnceWithTheOptionsAndReasonAndKeepsTheToken) {
  auto runtime = std::make_unique<FakeRuntime>();
  // Taken before the move, because the pointer is empty afterwards; it is valid as long as
  // `activity` keeps the runtime alive.
  FakeRuntime& fake = *runtime;
  AppNapActivity activity(std::move(runtime));
  ASSERT_TRUE(activity.begin());
  EXPECT_TRUE(activity.active());
  EXPECT_EQ(fake.options, 0xFF00EFFFFFULL);
  EXPECT_EQ(fake.reason, "Prevent App Nap for Remote Desktop Capture");
  EXPECT_EQ(fake.messages, (QStringList{QStringLiteral("NSProcessInfo processInfo"),
                                        QStringLiteral("NSString stringWithUTF8String:"),
                                        QStringLiteral("info beginActivityWithOptions:reason: reasonString"),
                                        QStringLiteral("token retain")}));
  // A second begin() still reports success but sends nothing, so the log stays at four messages.
  EXPECT_TRUE(activity.begin());
  EXPECT_EQ(fake.messages.size(), 4) << "never begun twice";
}

TEST(AppNapActivityTest, WithoutTheRuntimeOrWhenRefusedNothingIsActive) {
  NoLibraries none;
  AppNapActivity missing(openObjcRuntime(none));
  EXPECT_FALSE(missing.begin());
  auto runtime = std::make_unique<FakeRuntime>();
  runtime->refuse = true;
  AppNapActivity refused(std::move(runtime));
  EXPECT_FALSE(refused.begin());
  EXPECT_FALSE(refused.active());
}

}  // namespace
}  // namespace halvoren::macos
