#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/support/Fault.h"
#include "tests/support/LoopbackServer.h"

namespace kivtest {

/// The successful answer to an operation: JSON, bytes or nothing.
struct Answer {
    nlohmann::json json;
    std::string bytes;
};

/// Puts the outcome of one request to a `KivService` on the wire, sound or spoilt by a fault.
class Reply {
public:
    Reply(httplib::Response& response, Connection& connection, bool gzip, std::string decoyUrl)
        : response_(response), connection_(connection), gzip_(gzip), decoyUrl_(std::move(decoyUrl)) {}

    /// Calls `perform`, unless the fault forestalls it, and passes on what it throws.
    void Send(Operation operation, const std::optional<Fault>& fault, const std::function<Answer()>& perform);
    void SendError(int status, const std::string& reason);

private:
    struct Body {
        const char* type;
        std::string bytes;
    };

    static Body ErrorBody(const std::string& reason);
    Body Encode(Operation operation, Answer answer);
    void SendWhole(int status, Body body);
    void SendHalf(Body body);
    void SendSlowly(int status, Body body, std::chrono::milliseconds duration);

    httplib::Response& response_;
    Connection& connection_;
    bool gzip_;
    std::string decoyUrl_;
};

}  // namespace kivtest
