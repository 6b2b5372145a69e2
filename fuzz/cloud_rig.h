#pragma once

#include "cloud_service.h"

#include "core/async/manual_clock.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace halvoren::fuzz {

// The cloud service without a transport, on a manual clock, password work done at once. One
// per run: its store keeps what earlier inputs made, as a long-running service's does.
struct CloudRig {
  CloudRig() {
    cloud::CloudConfig config;
    config.dataDir = dir.path();
    config.hashOps = 1;
    config.hashMemKib = 8;
    // Every answer within one settle: no slowed-down sign-ins, no end to registrations.
    config.passwordDelayMaxMs = 0;
    config.registrationsPerAddress = 1 << 30;
    service = std::make_unique<cloud::CloudService>(config, cloud::CloudService::openSqlite(config), clock,
                                                    [](std::function<void()> job) { job(); });
  }

  // The one answer to a request; aborts when there is none or more than one.
  cloud::ApiReply call(const cloud::ApiRequest& request) {
    int answers = 0;
    cloud::ApiReply reply;
    service->handle(request, [&](const cloud::ApiReply& r) {
      ++answers;
      reply = r;
    });
    for (int i = 0; i < 3 && answers == 0; ++i) {
      clock.settle();
      QCoreApplication::processEvents();
    }
    if (answers != 1) std::abort();
    if (reply.status < 200 || reply.status > 599) std::abort();
    return reply;
  }

  cloud::ApiRequest post(const QString& path, const QJsonObject& body, const QString& token = {}) {
    cloud::ApiRequest r;
    r.method = QStringLiteral("POST");
    r.path = path;
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (!token.isEmpty()) r.authorization = "Bearer " + token.toUtf8();
    r.address = QStringLiteral("10.0.0.1");
    return r;
  }

  // A signed-in account: its token and user id.
  std::pair<QString, QString> account(const QString& email) {
    const cloud::ApiReply reply = call(post(QStringLiteral("/api/v1/auth/register"),
                                            {{"email", email}, {"password", "pass-word-1"}, {"name", "n"}}));
    if (reply.status != 200) std::abort();
    return {reply.body.value("token").toString(), reply.body.value("user").toObject().value("id").toString()};
  }

  // A device of the account: its id.
  QString device(const QString& token) {
    const cloud::ApiReply reply =
        call(post(QStringLiteral("/api/v1/devices"),
                  {{"name", "host"}, {"password", "devpass1"}, {"platform", "linux"}}, token));
    if (reply.status != 200) std::abort();
    return reply.body.value("device").toObject().value("id").toString();
  }

  QTemporaryDir dir;
  ManualClock clock;
  std::unique_ptr<cloud::CloudService> service;
};

}  // namespace halvoren::fuzz
