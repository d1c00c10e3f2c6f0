#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace kivtest {

/// An HTTP server on 127.0.0.1, on a port that the system picks. It answers from its construction to its
/// destruction, each request on a thread of its own pool.
class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    /// Hands every request, whatever its method and path, to `handler`.
    explicit LoopbackServer(Handler handler);
    /// The same on a prepared server, such as an `httplib::SSLServer`.
    LoopbackServer(std::unique_ptr<httplib::Server> server, Handler handler);
    ~LoopbackServer();

    int Port() const { return port_; }
    /// "http://127.0.0.1:<port>"
    std::string Url() const;

private:
    std::unique_ptr<httplib::Server> server_;
    int port_;
    std::thread thread_;
};

}  // namespace kivtest
