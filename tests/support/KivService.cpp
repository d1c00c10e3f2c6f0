/*
 * Runs two loopback HTTP servers, one for the JSON API and one for the storage behind signed URLs.
 * An API request is matched to an operation, recorded, checked for its token and given any waiting
 * fault; `Perform` then passes it to the `Exchange` it names. The URLs that an exchange hands out
 * lead to the storage server, which checks signature and expiry before it takes or gives bytes.
 * Handlers report errors by throwing, and `Guarded` turns these into answers and, where the client
 * is to blame, into violations. One mutex in `Impl` guards its shared records, while exchanges and
 * the fault script lock for themselves.
 */
#include "tests/support/KivService.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

#include "tests/support/Exchange.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Reply.h"

namespace kivtest {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxSyncBytes = 10'000'000;
constexpr char kDecoyPath[] = "/decoy";

struct Route {
    std::string_view method;
    /// A "*" stands for one id: of the collection, the exchange and the fulfillment, in this order.
    std::string_view path;
    Operation operation;
};

/// A request for upload URLs differs from an allocation only in its body.
constexpr Route kRoutes[] = {
    {"GET", "/v1/collections/*/exchanges", Operation::LookUp},
    {"POST", "/v1/collections/*/exchanges", Operation::CreateExchange},
    {"GET", "/v1/collections/*/exchanges/*", Operation::LookUp},
    {"POST", "/v1/collections/*/exchanges/*/fulfillments:start", Operation::Start},
    {"GET", "/v1/collections/*/exchanges/*/fulfillments/*", Operation::Status},
    {"POST", "/v1/collections/*/exchanges/*/fulfillments/*:sync", Operation::Sync},
    {"POST", "/v1/collections/*/exchanges/*/fulfillments/*:finish", Operation::Finish},
    {"DELETE", "/v1/collections/*/exchanges/*/fulfillments/*:discard", Operation::Discard},
    {"POST", "/v1/collections/*/exchanges/*/fulfillments/*/binaries:upload", Operation::AllocatePack},
    {"POST", "/v1/collections/*/exchanges/*/fulfillments/*/binaries:finish", Operation::FinishUploads},
    {"POST", "/v1/collections/*/exchanges/*/assets:get-closure", Operation::FirstClosurePage},
    {"GET", "/v1/collections/*/exchanges/*/assets:get-closure", Operation::LaterClosurePage},
    {"POST", "/v1/collections/*/exchanges/*/assets/binaries:download", Operation::DownloadUrl},
    {"GET", "/v1/exchanges", Operation::LookUp},
    {"POST", "/v1/exchanges", Operation::CreateExchange},
    {"GET", "/v1/exchanges/*", Operation::LookUp},
};

/// The texts that the stars of `pattern` stand for, if `path` matches it. Each star ends a segment, or is
/// followed in it by a fixed text.
std::optional<std::vector<std::string>> Match(std::string_view pattern, std::string_view path) {
    std::vector<std::string> ids;
    for (std::size_t star; (star = pattern.find('*')) != pattern.npos;) {
        if (!path.starts_with(pattern.substr(0, star))) {
            return std::nullopt;
        }
        path.remove_prefix(star);
        pattern.remove_prefix(star + 1);
        // The star takes its segment up to the fixed text that follows it in the pattern. For
        // "*:sync" against "f1:sync" the segment has 7 characters and the suffix 5, so the id is
        // "f1" and ":sync" is left for the final comparison.
        const std::size_t segment = std::min(path.find('/'), path.size());
        const std::size_t suffix = std::min(pattern.find('/'), pattern.size());
        // The inner `min` keeps the unsigned difference from wrapping when the segment is shorter
        // than the suffix. The id is then empty, and a later comparison fails.
        path.remove_prefix(ids.emplace_back(path.substr(0, segment - std::min(suffix, segment))).size());
    }
    return path == pattern ? std::optional(ids) : std::nullopt;
}

/// What a request to the service asks for.
struct Call {
    Operation operation;
    std::optional<std::string> collectionId;
    std::optional<std::string> exchangeId;
    std::string fulfillmentId;
};

// Looks at the first binary only. A malformed body parses to a discarded value, which contains
// nothing, so the request counts as an allocation here and fails later in `JsonBody`.
bool AsksForUploadUrls(const std::string& body) {
    const json request = json::parse(body, nullptr, false);
    const json::json_pointer flag("/binaries/0/includeUploadUrl");
    return request.contains(flag) && request.at(flag) == true;
}

Call Identify(const httplib::Request& request) {
    for (const Route& route : kRoutes) {
        const auto ids = route.method == request.method ? Match(route.path, request.path) : std::nullopt;
        if (!ids) {
            continue;
        }
        Call call{route.operation};
        auto id = ids->begin();
        // The paths under "/v1/exchanges" have no collection, so their first id, if there is one,
        // is the exchange. The optionals left empty tell `Perform` to skip the collection check or
        // to list the exchanges.
        if (route.path.starts_with("/v1/collections")) {
            call.collectionId = *id++;
        }
        if (id != ids->end()) {
            call.exchangeId = *id++;
        }
        if (id != ids->end()) {
            call.fulfillmentId = *id;
        }
        if (call.operation == Operation::AllocatePack && AsksForUploadUrls(request.body)) {
            call.operation = Operation::UploadUrls;
        }
        return call;
    }
    throw Violation(404, "no such operation");
}

/// A query parameter, or the empty text. The library's own parser mangles a value with an "=" in it.
std::string Parameter(const httplib::Request& request, const std::string& name) {
    // The separator is part of the key, so that "cursor" isn't found at the end of a longer
    // parameter name. The search runs on the raw target and decodes only the value:
    // "?filters=a==b&x=1" gives "a==b" for "filters".
    for (const char* separator : {"?", "&"}) {
        const std::string key = separator + name + "=";
        if (const std::size_t at = request.target.find(key); at != std::string::npos) {
            const std::string rest = request.target.substr(at + key.size());
            return httplib::detail::decode_url(rest.substr(0, rest.find('&')), true);
        }
    }
    return {};
}

json JsonBody(const httplib::Request& request) {
    if (!request.get_header_value("Content-Type").starts_with("application/json")) {
        throw Violation(415, "the body is not declared as JSON");
    }
    return json::parse(request.body);
}

/// The path with its query. The signature holds encoded characters, which a client must leave as they are.
std::string SignedTarget(const std::string& method, const std::string& path, const std::string& expiry) {
    const std::size_t signature = std::hash<std::string>{}(method + path + expiry);
    return path + "?expires=" + expiry + "&signature=" + KivService::kSignatureMark + "%2F" +
           std::to_string(signature) + "%3D";
}

std::string FilterText(const std::string& name, const std::string& value) {
    return "attribute." + name + "==" + value;
}

}  // namespace

class KivService::Impl {
public:
    // The servers are members and so exist before this body runs. The first exchange gets exactly
    // the configured id, on which `ExchangeUrl`, `Filter` and `Content` rely.
    explicit Impl(ServiceOptions options) : options_(std::move(options)) { AddExchange(options_.exchangeId); }

private:
    friend KivService;
    using Serve = void (Impl::*)(const httplib::Request&, Connection&, Reply&);

    /// A handler that answers whatever `serve` throws.
    LoopbackServer::ConnectionHandler Guarded(Serve serve) {
        return [this, serve](const httplib::Request& request, httplib::Response& response,
                             Connection& connection) {
            // The storage URL is read for each request, not when the handler is made: the storage
            // server's own handler is made while `storage_` is still under construction.
            Reply reply(response, connection, options_.gzip, storage_.Url() + kDecoyPath);
            const auto blame = [&](int status, const char* reason) {
                reply.SendError(status, reason);
                const std::scoped_lock lock(mutex_);
                violations_.push_back(request.method + " " + request.path + ": " + reason);
            };
            // The order of the handlers matters: a `Violation` is a `Refusal`, which is a
            // `std::exception`, so the most derived must come first. A plain refusal is answered
            // without being noted. Whatever else is thrown, such as a JSON error, counts as the
            // client's fault and becomes a 400.
            try {
                (this->*serve)(request, connection, reply);
            } catch (const Violation& violation) {
                blame(violation.status, violation.what());
            } catch (const Refusal& refusal) {
                reply.SendError(refusal.status, refusal.what());
            } catch (const std::exception& malformed) {
                blame(400, malformed.what());
            }
        };
    }

    // The order decides what tests can observe. An unknown path throws before it is recorded; a
    // request with a bad token is recorded but uses up no fault, since the token is checked before
    // `Take`.
    void ServeApi(const httplib::Request& request, Connection& connection, Reply& reply) {
        const Call call = Identify(request);
        Record(call.operation, request, connection);
        CheckToken(request.get_header_value("Authorization"));
        std::optional<Fault> fault = faults_.Take(call.operation);
        // An injected fault takes the place of the configured delay; the two don't add up.
        if (!fault && call.operation == Operation::Sync && options_.syncDelay.count() > 0) {
            fault = Fault::Delay(options_.syncDelay);
        }
        // The work is passed as a callback, because the fault decides whether and when it takes
        // effect. A `Reset` must leave the exchange untouched, while a `LostAnswer` comes after
        // the change.
        reply.Send(call.operation, fault, [&] { return Answer{.json = Perform(call, request)}; });
    }

    void CheckToken(const std::string& authorization) {
        const auto sent = [&](const std::string& token) { return authorization == "Bearer " + token; };
        const std::scoped_lock lock(mutex_);
        if (sent(tokens_.back())) {
            return;
        }
        // Earlier tokens are kept so that an expired one, which a correct client can send, is told
        // from one that was never valid. After `SetToken("b")`, a former "a" is a refusal and "c"
        // a violation.
        if (std::ranges::any_of(tokens_, sent)) {
            throw Refusal(401, "the token has expired");
        }
        throw Violation(401, authorization.empty() ? "no token" : "wrong token");
    }

    json Perform(const Call& call, const httplib::Request& request) {
        if (call.collectionId && call.collectionId != options_.collectionId) {
            throw Refusal(404, "no such collection");
        }
        if (call.operation == Operation::CreateExchange) {
            // Parsed only for its checks: a wrong content type or malformed JSON throws before an
            // exchange is added.
            JsonBody(request);
            return ExchangeRecord(AddExchange(std::nullopt));
        }
        if (!call.exchangeId) {
            return ListExchanges(Parameter(request, "filters"));
        }
        Exchange& exchange = FindExchange(*call.exchangeId);
        switch (call.operation) {
            case Operation::Start: return exchange.Start();
            case Operation::Status: return exchange.Status(call.fulfillmentId);
            case Operation::AllocatePack:
            // The two operations differ for faults and records only; the exchange reads from the
            // body what is wanted.
            case Operation::UploadUrls: return exchange.CreateBinaries(call.fulfillmentId, JsonBody(request));
            case Operation::FinishUploads:
                return exchange.FinishUploads(call.fulfillmentId, JsonBody(request));
            case Operation::Sync:
                // The limit holds even where syncs aren't read. A body of exactly 10,000,000 bytes
                // passes, and one more byte gives a 413.
                if (request.body.size() > kMaxSyncBytes) {
                    throw Violation(413, "too many bytes: " + std::to_string(request.body.size()));
                }
                if (options_.readsSyncs) {
                    exchange.Sync(call.fulfillmentId, JsonBody(request));
                }
                return nullptr;
            case Operation::FirstClosurePage: return exchange.FirstClosurePage(JsonBody(request));
            case Operation::LaterClosurePage: return exchange.LaterClosurePage(Parameter(request, "cursor"));
            case Operation::DownloadUrl: return exchange.DownloadUrls(JsonBody(request));
            // Where syncs weren't read, the exchange has nothing to apply, so finishing must only
            // close the fulfillment.
            case Operation::Finish: return exchange.Finish(call.fulfillmentId, options_.readsSyncs);
            case Operation::Discard: exchange.Discard(call.fulfillmentId); return nullptr;
            // A look-up of one exchange ends here. `FindExchange` above has already refused an
            // unknown id.
            default: return ExchangeRecord(*call.exchangeId);
        }
    }

    void ServeStorage(const httplib::Request& request, Connection& connection, Reply& reply) {
        // Checked first, so a visit to the decoy is a violation but is not recorded as a download.
        if (request.path == kDecoyPath) {
            throw Violation(404, "a redirect was followed");
        }
        const bool put = request.method == "PUT";
        const Operation operation = put ? Operation::Put : Operation::Download;
        Record(operation, request, connection);
        CheckStorageRequest(request, connection.RequestStart());
        // The target has passed the signature check by now, so its path is one that `SignedUrl`
        // built and the match has a value.
        const std::vector<std::string> ids = Match(put ? "/*/*/*" : "/*/*", request.path).value();
        reply.Send(operation, faults_.Take(operation), [&]() -> Answer {
            Exchange& exchange = FindExchange(ids[0]);
            if (!put) {
                return {.bytes = exchange.Download(ids[1])};
            }
            // `Store` releases the mutex before `PutPart` begins, which keeps the rule that it is
            // never held while an exchange works.
            exchange.PutPart(ids[1], std::stoul(ids[2]), Store(connection.TakeBody()));
            return {};
        });
    }

    // Without `keepsParts`, the first body of each size stands in for all later ones of that size.
    // Three parts of 1000 bytes share one string, so lengths stay right but contents don't, and
    // memory grows with the number of distinct sizes rather than of parts.
    std::shared_ptr<const std::string> Store(std::string bytes) {
        if (options_.keepsParts) {
            return std::make_shared<const std::string>(std::move(bytes));
        }
        const std::scoped_lock lock(mutex_);
        auto& standIn = standIns_[bytes.size()];
        return standIn ? standIn : standIn = std::make_shared<const std::string>(std::move(bytes));
    }

    void CheckStorageRequest(const httplib::Request& request, Clock::time_point start) const {
        for (const std::string& header : {std::string("Authorization"), options_.customHeader}) {
            if (request.has_header(header)) {
                throw Violation(400, header + " was sent to the storage");
            }
        }
        if (request.method == "PUT" && !request.has_header("Content-Length")) {
            throw Violation(411, "no Content-Length");
        }
        const std::string expiry = Parameter(request, "expires");
        if (request.target != SignedTarget(request.method, request.path, expiry)) {
            throw Violation(403, "wrong signature");
        }
        // Measured from the start of the request, so a slow upload isn't refused because its URL
        // ran out on the way. The expiry is a tick count of the steady clock, not a calendar time,
        // and a request at the very tick of expiry is too late.
        if (start.time_since_epoch().count() >= std::stoll(expiry)) {
            throw Refusal(403, "the URL has expired");
        }
    }

    /// "/<exchange>/<revision>" to download, and "/<exchange>/<revision>/<part>" to put.
    std::string SignedUrl(const std::string& exchangeId, const std::string& revision,
                          std::optional<std::size_t> part) const {
        const std::string path =
            "/" + exchangeId + "/" + revision + (part ? "/" + std::to_string(*part) : "");
        const Clock::time_point expiry = Clock::now() + options_.urlLifetime;
        return storage_.Url() +
               SignedTarget(part ? "PUT" : "GET", path, std::to_string(expiry.time_since_epoch().count()));
    }

    std::string AddExchange(const std::optional<std::string>& wantedId) {
        const std::scoped_lock lock(mutex_);
        // The configured exchange is already in the map when others are added, so for "x" the next
        // ids are "x-1" and "x-2". This holds only as long as no exchange is removed.
        const std::string id =
            wantedId.value_or(options_.exchangeId + "-" + std::to_string(exchanges_.size()));
        // Built in place, since an `Exchange` holds a mutex and can't be moved. The signer keeps
        // its own copy of the id and a pointer to this object.
        exchanges_.try_emplace(id, std::bind_front(&Impl::SignedUrl, this, id), options_.pageSize);
        return id;
    }

    // The reference outlives the lock: a map's elements stay where they are when others are
    // inserted, and none is erased. The exchange then does its own locking.
    Exchange& FindExchange(const std::string& id) {
        const std::scoped_lock lock(mutex_);
        if (!exchanges_.contains(id)) {
            throw Refusal(404, "no such exchange");
        }
        return exchanges_.at(id);
    }

    std::map<std::string, std::string> Attributes(const std::string& exchangeId) const {
        auto attributes = options_.attributes;
        // `insert` leaves existing keys alone, so an attribute from the options wins over the
        // default of the same name. By default the URN differs by exchange: "x-1" has
        // "urn:file:x-1".
        attributes.insert({{"fileName", "design.cad"},
                           {"fileUrn", "urn:file:" + exchangeId},
                           {"schemaNamespace", "kivtest"}});
        return attributes;
    }

    json ExchangeRecord(const std::string& id) const {
        json record;
        record["id"] = id;
        record["collection"]["id"] = options_.collectionId;
        record["createdBy"] = {{"userId", "tester"}, {"date", "2024-01-01T00:00:00Z"}};
        for (const auto& [name, value] : Attributes(id)) {
            // The first `push_back` turns the null "data" into an array.
            record["attributes"]["data"].push_back({{"name", name}, {"value", value}});
        }
        return record;
    }

    json ListExchanges(const std::string& filter) {
        const auto matches = [&](const auto& attribute) {
            // An empty filter matches any attribute, and each exchange has at least the three
            // defaults, so all are listed. Otherwise the whole text must equal that of one
            // attribute, as in "attribute.fileName==design.cad".
            return filter.empty() || filter == FilterText(attribute.first, attribute.second);
        };
        json results = json::array();
        const std::scoped_lock lock(mutex_);
        for (const std::string& id : std::views::keys(exchanges_)) {
            if (std::ranges::any_of(Attributes(id), matches)) {
                // This runs under the mutex, which isn't recursive. It works because
                // `ExchangeRecord` and `Attributes` read only the constant options; neither may
                // come to lock.
                results.push_back(ExchangeRecord(id));
            }
        }
        return {{"results", std::move(results)}, {"pagination", json::object()}};
    }

    void Record(Operation operation, const httplib::Request& request, const Connection& connection) {
        const bool put = operation == Operation::Put;
        // The body of a PUT is left out of the record; `ServeStorage` takes it from the connection
        // instead.
        RecordedRequest record{
            .method = request.method, .target = request.target, .body = put ? "" : request.body};
        for (const auto& [name, value] : request.headers) {
            // Names are stored in lower case, so tests must look them up that way. Of a repeated
            // header, only the last value met is kept.
            std::string lower = name;
            std::ranges::transform(name, lower.begin(),
                                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            record.headers[lower] = value;
        }
        const std::scoped_lock lock(mutex_);
        requests_[operation].push_back(std::move(record));
        if (put) {
            const Clock::time_point start = connection.RequestStart();
            // The interval runs from the earliest start of a PUT to the latest recording of one.
            // PUTs that started at 5 and 3 and were recorded at 6 and 9 give 3 to 9.
            putInterval_ = {putInterval_ ? std::min(putInterval_->start, start) : start, Clock::now()};
        }
    }

    const ServiceOptions options_;
    FaultScript faults_;

    /// Never held while an exchange works.
    std::mutex mutex_;
    /// The last one is valid.
    std::vector<std::string> tokens_{options_.token};
    // The mutex guards the map, not the exchanges in it.
    std::map<std::string, Exchange> exchanges_;
    std::map<Operation, std::vector<RecordedRequest>> requests_;
    std::optional<Interval> putInterval_;
    std::map<std::size_t, std::shared_ptr<const std::string>> standIns_;
    std::vector<std::string> violations_;

    // Last, so that their threads end before anything that they use.
    LoopbackServer storage_{Guarded(&Impl::ServeStorage)};
    // Declared after `storage_` and so destroyed before it, because the API's handlers ask
    // `storage_` for its URL.
    LoopbackServer api_{Guarded(&Impl::ServeApi)};
};

KivService::KivService(ServiceOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

// Defined here because destroying the implementation needs its complete type.
KivService::~KivService() = default;

const ServiceOptions& KivService::Options() const {
    return impl_->options_;
}

std::string KivService::Endpoint() const {
    return impl_->api_.Url();
}

std::string KivService::ExchangeUrl() const {
    return Endpoint() + "/v1/collections/" + CollectionId() + "/exchanges/" + Options().exchangeId;
}

std::string KivService::Filter() const {
    return FilterText("fileUrn", impl_->Attributes(Options().exchangeId).at("fileUrn"));
}

std::string KivService::Token() const {
    const std::scoped_lock lock(impl_->mutex_);
    return impl_->tokens_.back();
}

// Takes effect for requests checked from now on. The former token is answered as expired.
void KivService::SetToken(std::string token) {
    const std::scoped_lock lock(impl_->mutex_);
    impl_->tokens_.push_back(std::move(token));
}

FaultHandle KivService::Inject(Operation operation, Fault fault, int times) {
    return impl_->faults_.Add(operation, std::move(fault), times);
}

// Must not be called with the mutex held, since `FindExchange` locks it.
json KivService::Content() const {
    return impl_->FindExchange(Options().exchangeId).Content();
}

std::size_t KivService::Count(Operation operation) const {
    const std::scoped_lock lock(impl_->mutex_);
    // An operation that was never requested gets an empty entry here and counts as 0.
    return impl_->requests_[operation].size();
}

std::vector<RecordedRequest> KivService::Requests(Operation operation) const {
    const std::scoped_lock lock(impl_->mutex_);
    return impl_->requests_[operation];
}

std::optional<KivService::Interval> KivService::PutInterval() const {
    const std::scoped_lock lock(impl_->mutex_);
    return impl_->putInterval_;
}

// Violations, tokens and the counts of faults stay, so a test can clear between phases and still
// check for violations at the end.
void KivService::ClearRequests() {
    const std::scoped_lock lock(impl_->mutex_);
    impl_->requests_.clear();
    impl_->putInterval_.reset();
}

std::vector<std::string> KivService::Violations() const {
    const std::scoped_lock lock(impl_->mutex_);
    return impl_->violations_;
}

}  // namespace kivtest
