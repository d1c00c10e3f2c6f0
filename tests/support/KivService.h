#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/Fault.h"

namespace kivtest {

/// An exchange of a service that is down. The port of one that has stopped might be another test's by now.
inline constexpr char kUnreachableExchangeUrl[] = "http://127.0.0.1:1/v1/exchanges/exchange-1";

struct ServiceOptions {
    /// Both go into URLs as they are.
    std::string collectionId = "collection-1";
    std::string exchangeId = "exchange-1";
    std::string token = "secret-token";
    /// The name of a header that, like the token, must never reach the storage.
    std::string customHeader = "X-Custom";
    /// Relationships in a page of a closure.
    std::size_t pageSize = 1000;
    /// Compresses the JSON of successful answers, whatever the client says it accepts.
    bool gzip = false;
    /// A request to the storage must start within this time of its URL's making.
    std::chrono::milliseconds urlLifetime = std::chrono::seconds(60);
    std::chrono::milliseconds syncDelay{};
    /// Of every exchange, beside or in place of fileName, fileUrn and schemaNamespace: {{"isTest", "true"}}.
    std::map<std::string, std::string> attributes;
    /// If not, the first part of each size stands in for all others. Finding memory for a gigabyte takes
    /// longer than receiving it, and a benchmark would measure that.
    bool keepsParts = true;
    /// If not, sync requests are answered without being read, beyond their size, and a finish applies
    /// nothing: a benchmark then measures the caller alone.
    bool readsSyncs = true;
};

struct RecordedRequest {
    std::string method;
    /// Path and query, as they were sent.
    std::string target;
    /// By name in lower case.
    std::map<std::string, std::string> headers;
    /// Empty for a PUT.
    std::string body;
};

/// The Kiv service and its storage, on two loopback ports, with one empty exchange to begin with. Any thread
/// may call.
///
/// It is strict, and lists as a violation every refusal but those that a correct client can meet:
/// - 400 for the download URL of a binary that isn't there;
/// - 401 for a token that `SetToken` has replaced, and 403 for an expired URL;
/// - 404 for an unknown exchange, and for the status, finish or discard of an unknown fulfillment;
/// - 409 for the finish of a closed fulfillment, and for the discard of a finished one.
///
/// A fulfillment is INITIAL until its first sync or binary, and then IN_PROGRESS until it is closed. Any
/// request but a start or a finish can be repeated to the same effect.
class KivService {
public:
    /// Part of the query of every signed URL, to search logs for.
    static constexpr char kSignatureMark[] = "secret-signature";

    struct Interval {
        std::chrono::steady_clock::time_point start;
        std::chrono::steady_clock::time_point end;
    };

    explicit KivService(ServiceOptions options = {});
    /// Cuts the requests that are under way, stalled ones too.
    ~KivService();

    const ServiceOptions& Options() const;
    const std::string& CollectionId() const { return Options().collectionId; }
    /// "http://127.0.0.1:<port>"
    std::string Endpoint() const;
    /// "<endpoint>/v1/collections/<collection>/exchanges/<exchange>"
    std::string ExchangeUrl() const;
    /// A value of `filters` that finds the first exchange. Filters have the form "attribute.<name>==<value>".
    std::string Filter() const;

    std::string Token() const;
    void SetToken(std::string token);

    /// See `FaultScript`. A request is hit once its token or signature has been accepted.
    FaultHandle Inject(Operation operation, Fault fault, int times = 1);

    /// What the finished fulfillments have left in the first exchange. See `AssetGraph::Content`.
    nlohmann::json Content() const;

    // What has arrived, refused or not, since the construction or `ClearRequests`.

    std::size_t Count(Operation operation) const;
    std::vector<RecordedRequest> Requests(Operation operation) const;
    /// From the headers of the first PUT to the last byte of the last.
    std::optional<Interval> PutInterval() const;
    void ClearRequests();

    /// One line for each, since the construction.
    std::vector<std::string> Violations() const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivtest
