#pragma once

#include "services/host/agent_lan_server.h"
#include "services/lan/lan_agent_service.h"
#include "services/upnp/quiet_upnp_mapper.h"

namespace halvoren {

// The agent host's LAN server: LAN direct mode on its standard ports.
class LanAgentServerLink final : public AgentLanServer {
 public:
  explicit LanAgentServerLink(Clock& clock, LanAgentService::Ports ports = {}, LanLinkSource links = lanLinks)
      : _service(clock, ports, std::move(links)) {}
  void setMessageCallback(MessageCallback callback) override {
    _service.setMessageCallback(std::move(callback));
  }
  Task<> start(QString code, QString deviceId, QString name, QString password) override {
    return _service.start(std::move(code), std::move(deviceId), std::move(name), std::move(password));
  }
  Task<> stop() override { return _service.stop(); }
  void sendToViewers(const QJsonObject& message) override { _service.sendToViewers(message); }
  void updatePassword(QString password) override { _service.updatePassword(std::move(password)); }

  LanAgentService& service() { return _service; }

 private:
  LanAgentService _service;
};

// The agent host's gateway port mapping.
class UpnpPortMapperLink final : public AgentPortMapper {
 public:
  explicit UpnpPortMapperLink(Clock& clock) : _mapper(clock) {}
  Task<> startUdpHint() override { return _mapper.startUdpHint(); }
  Task<> stop() override { return _mapper.stop(); }

 private:
  QuietUpnpMapper _mapper;
};

}  // namespace halvoren
