#include "io_worker.h"

#include <boost/asio/post.hpp>

#include <vector>

namespace halvoren::cloud {

namespace asio = boost::asio;

IoWorker::IoWorker(std::chrono::milliseconds sweepEvery) : _sweepEvery(sweepEvery) {
  _io.emplace(1);
  _guard.emplace(_io->get_executor());
  _sweepTimer.emplace(*_io);
}

IoWorker::~IoWorker() {
  stop();
  _sweepTimer.reset();
  _guard.reset();
  // Dropped handlers may hold the last reference to a connection; it unregisters here.
  _io.reset();
}

void IoWorker::start() {
  scheduleSweep();
  _thread = std::thread([this] { _io->run(); });
}

void IoWorker::stop() {
  if (!_thread.joinable()) return;
  _io->stop();
  _thread.join();
}

void IoWorker::add(const std::shared_ptr<NetConnection>& c) {
  _conns.emplace(c.get(), c);
  ++_count;
}

void IoWorker::remove(NetConnection* c) {
  if (_conns.erase(c) > 0) --_count;
}

void IoWorker::shutdownAll() {
  asio::post(*_io, [this] {
    std::vector<std::shared_ptr<NetConnection>> live;
    for (auto& [raw, weak] : _conns) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
    for (auto& c : live) c->shutdown();
  });
}

void IoWorker::scheduleSweep() {
  _sweepTimer->expires_after(_sweepEvery);
  _sweepTimer->async_wait([this](const boost::system::error_code& ec) {
    if (ec) return;
    const SteadyTime now = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<NetConnection>> live;
    live.reserve(_conns.size());
    for (auto& [raw, weak] : _conns) {
      if (auto c = weak.lock()) live.push_back(std::move(c));
    }
    for (auto& c : live) c->sweep(now);
    scheduleSweep();
  });
}

}  // namespace halvoren::cloud
