#include "tests/support/LoopbackServer.h"

#include <algorithm>
#include <future>
#include <list>
#include <mutex>
#include <set>
#include <stdexcept>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivtest {
namespace {

using namespace std::chrono_literals;

constexpr char kHost[] = "127.0.0.1";
/// The library asks for a body in pieces of 4 KiB; a system call for each would slow large uploads.
constexpr std::size_t kReadAheadBytes = 256 << 10;
/// How far a Content-Length is believed before the bytes have come.
constexpr std::uint64_t kMaxReservedBytes = 64 << 20;
/// Longer than any test, so that a client never finds a kept connection closed.
constexpr auto kIdleTimeout = 10min;

/// In place of the library's pool, which a handful of slow requests exhausts.
class ThreadPerConnection final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> serve) override {
        threads_.remove_if(
            [](const auto& thread) { return thread.wait_for(0s) == std::future_status::ready; });
        threads_.push_back(std::async(std::launch::async, std::move(serve)));
    }
    void shutdown() override { threads_.clear(); }

private:
    std::list<std::future<void>> threads_;
};

class SocketConnection final : public Connection, public httplib::Stream {
public:
    explicit SocketConnection(int socket) : socket_(socket) {}

    /// Called between a request's headers and its body.
    void Begin(httplib::Request& request) {
        request_ = &request;
        start_ = std::chrono::steady_clock::now();
        bodiless_ = !request.has_header("Content-Length") && !request.has_header("Transfer-Encoding");
        request.body.reserve(
            std::min(request.get_header_value<std::uint64_t>("Content-Length"), kMaxReservedBytes));
    }
    /// Called after the answer. Returns whether the connection can take another request.
    bool End() {
        bodiless_ = false;
        return !reset_;
    }

    std::chrono::steady_clock::time_point RequestStart() const override { return start_; }
    std::string TakeBody() override { return std::move(request_->body); }
    bool Wait(std::chrono::milliseconds duration) override {
        pollfd hangUp{.fd = socket_, .events = POLLRDHUP};
        return ::poll(&hangUp, 1, static_cast<int>(duration.count())) == 0;
    }
    void Reset() override {
        const linger abortOnClose{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(socket_, SOL_SOCKET, SO_LINGER, &abortOnClose, sizeof abortOnClose);
        reset_ = true;
    }

    ssize_t read(char* data, std::size_t size) override {
        if (bodiless_) {
            return 0;  // The library would read on until the client hangs up.
        }
        if (unread_.empty()) {
            const ssize_t received = ::recv(socket_, buffer_.get(), kReadAheadBytes, 0);
            if (received <= 0) {
                return received;
            }
            unread_ = {buffer_.get(), static_cast<std::size_t>(received)};
        }
        const std::size_t count = unread_.copy(data, size);
        unread_.remove_prefix(count);
        return static_cast<ssize_t>(count);
    }
    ssize_t write(const char* data, std::size_t size) override {
        return reset_ ? -1 : ::send(socket_, data, size, MSG_NOSIGNAL);
    }
    bool is_readable() const override { return true; }
    bool is_writable() const override { return !reset_; }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        Address(::getpeername, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        Address(::getsockname, ip, port);
    }
    socket_t socket() const override { return socket_; }

private:
    void Address(int (*query)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
        sockaddr_in address{};
        socklen_t size = sizeof address;
        query(socket_, reinterpret_cast<sockaddr*>(&address), &size);
        ip = kHost;
        port = ntohs(address.sin_port);
    }

    int socket_;
    std::unique_ptr<char[]> buffer_ = std::make_unique_for_overwrite<char[]>(kReadAheadBytes);
    std::string_view unread_;
    httplib::Request* request_ = nullptr;
    std::chrono::steady_clock::time_point start_;
    bool bodiless_ = false;
    bool reset_ = false;
};

/// The library has no way to pass a connection to the handler that it calls on this thread.
thread_local Connection* currentConnection = nullptr;

/// Leaves HTTP to the library, but keeps the sockets, which the library would hide.
class PlainServer final : public httplib::Server {
public:
    PlainServer() { set_read_timeout(kIdleTimeout).set_write_timeout(kIdleTimeout); }

    /// Ends every connection, present and future.
    void CutConnections() {
        const std::scoped_lock lock(mutex_);
        cut_ = true;
        for (const int socket : sockets_) {
            ::shutdown(socket, SHUT_RDWR);
        }
    }

private:
    bool process_and_close_socket(socket_t socket) override {
        std::unique_lock lock(mutex_);
        if (!cut_) {
            sockets_.insert(socket);
            lock.unlock();
            Serve(socket);
            lock.lock();
            sockets_.erase(socket);
        }
        return ::close(socket) == 0;
    }

    void Serve(int socket) {
        SocketConnection connection(socket);
        currentConnection = &connection;
        const auto begin = [&](httplib::Request& request) { connection.Begin(request); };
        bool last = false;
        while (!last && process_request(connection, false, last, begin) && connection.End()) {
        }
        currentConnection = nullptr;
    }

    std::mutex mutex_;
    std::set<int> sockets_;
    bool cut_ = false;
};

}  // namespace

LoopbackServer::LoopbackServer(Handler handler)
    : LoopbackServer(std::make_unique<PlainServer>(), std::move(handler)) {}

LoopbackServer::LoopbackServer(ConnectionHandler handler)
    : LoopbackServer(
          [handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
              handler(request, response, *currentConnection);
          }) {}

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server, Handler handler)
    : server_(std::move(server)) {
    server_->new_task_queue = [] { return new ThreadPerConnection; };
    server_->set_tcp_nodelay(true);
    if (!dynamic_cast<PlainServer*>(server_.get())) {
        server_->set_keep_alive_max_count(1);
    }
    // This also displaces the default option, SO_REUSEPORT, under which two servers may get the same port.
    server_->set_socket_options([this](socket_t socket) { listener_ = socket; });
    port_ = server_->bind_to_any_port(kHost);
    // The library listens with a backlog of 5, and a connection beyond it is retried only after a second.
    if (port_ < 0 || ::listen(listener_, SOMAXCONN) != 0) {
        throw std::runtime_error("no loopback port");
    }
    server_->Get(".*", handler).Post(".*", handler).Put(".*", handler).Delete(".*", handler);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

LoopbackServer::~LoopbackServer() {
    // Fails the thread's accept, now or when it gets there; `stop` would miss a thread that has yet to start.
    ::shutdown(listener_, SHUT_RDWR);
    if (auto* plain = dynamic_cast<PlainServer*>(server_.get())) {
        plain->CutConnections();
    }
    thread_.join();
}

std::string LoopbackServer::Url() const {
    return std::string("http://") + kHost + ":" + std::to_string(port_);
}

}  // namespace kivtest
