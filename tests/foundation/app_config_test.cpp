/*
 * Checks how AppConfig derives its WebSocket address from the API address, and how environment
 * variables replace the built-in defaults. The second test loads the configuration twice, before
 * and after setting variables, and compares the two results.
 */
#include "core/app_config.h"

#include <gtest/gtest.h>

using namespace halvoren;

namespace {

// Only the scheme changes: https becomes wss and http becomes ws, with host, port and path kept.
// Another scheme or an empty address comes back unchanged.
TEST(AppConfig, WsBaseFollowsTheScheme) {
  const struct {
    const char* api;
    const char* ws;
  } cases[] = {
      {"https://cloud.example.com/api", "wss://cloud.example.com/api"},
      {"http://127.0.0.1:48280", "ws://127.0.0.1:48280"},
      {"http://host:8080/base/path", "ws://host:8080/base/path"},
      {"ftp://elsewhere", "ftp://elsewhere"},
      {"", ""},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.apiBase = QString::fromLatin1(c.api);
    EXPECT_EQ(config.wsBase(), QString::fromLatin1(c.ws)) << c.api;
  }
}

TEST(AppConfig, EnvironmentOverridesBuildDefaults) {
  // A default-constructed environment is empty, so variables set on the machine running the test
  // cannot leak into the defaults.
  QProcessEnvironment env;
  AppConfig defaults = AppConfig::load(env);
  EXPECT_FALSE(defaults.apiBase.isEmpty());
  EXPECT_FALSE(defaults.appVersion.isEmpty());

  env.insert(QStringLiteral("HALVOREN_API_BASE"), QStringLiteral("https://self.hosted"));
  env.insert(QStringLiteral("HALVOREN_WEB_BASE"), QStringLiteral("  "));
  AppConfig overridden = AppConfig::load(env);
  EXPECT_EQ(overridden.apiBase, QStringLiteral("https://self.hosted"));
  EXPECT_EQ(overridden.wsBase(), QStringLiteral("wss://self.hosted"));
  EXPECT_EQ(overridden.webBase, defaults.webBase) << "a blank override is ignored";

  // What a program started later (at login) must be given to reach the same service.
  EXPECT_TRUE(defaults.environmentOverrides().isEmpty());
  // The blank HALVOREN_WEB_BASE is absent here: an ignored override is not handed on either.
  const QList<std::pair<QString, QString>> handedOn{{"HALVOREN_API_BASE", "https://self.hosted"}};
  EXPECT_EQ(overridden.environmentOverrides(), handedOn);
}

}  // namespace
