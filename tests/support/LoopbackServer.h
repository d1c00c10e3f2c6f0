#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace kivtest {

/// The connection on which a request came in. It is valid until the answer has been written, so a content
/// provider may use it too.
class Connection {
public:
    /// When the request's headers had arrived.
    virtual std::chrono::steady_clock::time_point RequestStart() const = 0;
    /// Moves the body out of the request.
    virtual std::string TakeBody() = 0;
    /// Sleeps. Returns false, and at once, when the client hangs up or the server is being destroyed.
    virtual bool Wait(std::chrono::milliseconds duration) = 0;
    /// Sends nothing more, and ends the connection with a TCP reset.
    virtual void Reset() = 0;

protected:
    ~Connection() = default;
};

/// An HTTP server on 127.0.0.1, on a port that the system picks. It answers from its construction to its
/// destruction, each connection on a thread of its own. The destructor cuts the connections that are open and
/// waits for running handlers. Like every `httplib::Server`, it makes the process ignore SIGPIPE.
class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    using ConnectionHandler = std::function<void(const httplib::Request&, httplib::Response&, Connection&)>;

    /// Hands every request, whatever its method and path, to `handler`.
    explicit LoopbackServer(Handler handler);
    explicit LoopbackServer(ConnectionHandler handler);
    /// The same on a prepared server, such as an `httplib::SSLServer`. Its connections can't be cut, so each
    /// serves one request and none lingers.
    LoopbackServer(std::unique_ptr<httplib::Server> server, Handler handler);
    ~LoopbackServer();

    int Port() const { return port_; }
    /// "http://127.0.0.1:<port>"
    std::string Url() const;

private:
    std::unique_ptr<httplib::Server> server_;
    int listener_ = -1;
    int port_ = -1;
    std::thread thread_;
};

}  // namespace kivtest
