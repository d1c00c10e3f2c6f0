#include "tests/support/LoopbackServer.h"

#include <stdexcept>

namespace kivtest {

LoopbackServer::LoopbackServer(Handler handler)
    : LoopbackServer(std::make_unique<httplib::Server>(), std::move(handler)) {}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server, Handler handler)
    : server_(std::move(server)), port_(server_->bind_to_any_port("127.0.0.1")) {
    if (port_ < 0) {
        throw std::runtime_error("no loopback port");
    }
    server_->Get(".*", handler).Post(".*", handler).Put(".*", handler).Delete(".*", handler);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    while (!server_->is_running()) {
        std::this_thread::yield();
    }
}

LoopbackServer::~LoopbackServer() {
    server_->stop();
    thread_.join();
}

std::string LoopbackServer::Url() const {
    return "http://127.0.0.1:" + std::to_string(port_);
}

}  // namespace kivtest
