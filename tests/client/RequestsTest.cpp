// What the client puts on the wire, as a server that shares no code with it sees it.

#include <mutex>

#include <gmock/gmock.h>

#include "client/api/AssetsApi.h"
#include "client/api/ExchangesApi.h"
#include "client/api/FulfillmentsApi.h"
#include "client/api/Operation.h"
#include "client/runtime/JsonBody.h"
#include "tests/client/ClientSupport.h"
#include "tests/support/LoopbackServer.h"

namespace kivtest {
namespace {

using namespace norvane::kiv::client;
using namespace api;
using namespace model;
using std::string;

constexpr char kJson[] = "application/json";
constexpr char kChangeSet[] = "application/vnd.changeset+json";

template <class Record>
std::shared_ptr<Record> Read(const string& json) {
    auto record = std::make_shared<Record>();
    record->fromJson(web::json::value::parse(json));
    return record;
}

/// A client, and a server that notes each request and answers it in the type it accepts.
class Requests : public testing::Test {
protected:
    Requests() {
        configuration_->setBaseUrl(server_.Url() + "/base");
        configuration_->setUserAgent("agent/1");
    }

    /// The one request that has arrived since the last was taken.
    httplib::Request TakeRequest() {
        auto requests = TakeRequests();
        EXPECT_EQ(requests.size(), 1u);
        return requests.at(0);
    }

    std::vector<httplib::Request> TakeRequests() {
        const std::lock_guard lock(mutex_);
        return std::exchange(requests_, {});
    }

    httplib::Request Post(const ApiClient::Parameters& headers, const ApiClient::Parameters& form,
                          const ApiClient::FileParameters& files, const string& contentType,
                          std::shared_ptr<IHttpBody> body = nullptr) {
        client_->callApi("/p", "POST", {}, body, headers, form, files, contentType)
            .get()
            .content_ready()
            .get();
        return TakeRequest();
    }

    const std::shared_ptr<ApiConfiguration> configuration_ = std::make_shared<ApiConfiguration>();
    const std::shared_ptr<const ApiClient> client_ = std::make_shared<ApiClient>(configuration_);
    const FulfillmentsApi fulfillments_{client_};
    const AssetsApi assets_{client_};
    const ExchangesApi exchanges_{client_};

private:
    std::mutex mutex_;
    std::vector<httplib::Request> requests_;
    LoopbackServer server_{[this](const httplib::Request& request, httplib::Response& response) {
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
        response.set_content(R"({"id":"i","binaries":[],"results":[],"assets":[]})",
                             request.get_header_value("Accept"));
    }};
};

/// Waits for an operation, and gives its result as JSON text.
template <class Record>
string Result(const pplx::task<std::shared_ptr<Record>>& task) {
    return task.get()->toJson().serialize();
}

string Result(const pplx::task<void>& task) {
    task.get();
    return "";
}

TEST_F(Requests, EveryOperationSendsItsRowAndReadsItsRecord) {
    configuration_->getDefaultHeaders() = {{"Authorization", "Bearer t"}};
    const auto expect = [&](const string& result, const string& expectedResult, const string& line,
                            const string& accept, const string& body = "") {
        SCOPED_TRACE(line);
        const auto request = TakeRequest();
        EXPECT_EQ(request.method + " " + request.target, line);
        EXPECT_EQ(request.get_header_value("Accept"), accept);
        EXPECT_EQ(request.get_header_value("Authorization"), "Bearer t");
        EXPECT_EQ(request.get_header_value("User-Agent"), "agent/1");
        EXPECT_EQ(request.get_header_value("Content-Type"), body.empty() ? "" : kJson);
        EXPECT_EQ(request.body, body);
        EXPECT_EQ(result, expectedResult);
    };
    const string id = R"({"id":"i"})";
    const string binaries = R"({"binaries":[]})";
    const string page = R"({"results":[]})";
    const string closure = R"({"assets":[]})";

    const string x = "/base/v1/collections/c/exchanges/x";
    const string f = x + "/fulfillments/f";
    const string filters = "F";
    const string cursor = "C";
    const string sort = "S";
    const std::vector<string> include = {"a", "b"};

    const string start = R"({"sourceFileVersionUrn":"ü"})";
    expect(Result(fulfillments_.startFulfillment("c", "x", Read<FulfillmentRequest>(start))), id,
           "POST " + x + "/fulfillments:start", kJson, start);
    expect(Result(fulfillments_.startFulfillment("c", "x", boost::none)), id,
           "POST " + x + "/fulfillments:start", kJson, "null");
    expect(Result(fulfillments_.getFulfillment("c", "x", "f")), id, "GET " + f, kJson);
    expect(Result(fulfillments_.finishFulfillment("c", "x", "f")), id, "POST " + f + ":finish", kJson);
    expect(Result(fulfillments_.discardFulfillment("c", "x", "f")), "", "DELETE " + f + ":discard", kJson);
    const string sync = R"({"root":"r"})";
    expect(Result(fulfillments_.publishSyncData("c", "x", "f", Read<FulfillmentSyncRequest>(sync))), "",
           "POST " + f + ":sync", kJson, sync);
    // Its fast form sends the text that it is given, which is the record's own.
    const string written =
        Read<FulfillmentSyncRequest>(R"({"assets":{"remove":[{"id":"Fuß \"q\""}]}})")->toJson().serialize();
    expect(Result(fulfillments_.publishSyncDataText("c", "x", "f", std::make_shared<const string>(written))),
           "", "POST " + f + ":sync", kJson, written);
    const string items = R"({"binaries":[{"id":"b"}]})";
    expect(Result(fulfillments_.createBinaryAssets("c", "x", "f", Read<BinaryUploadRequest>(items))),
           binaries, "POST " + f + "/binaries:upload", kJson, items);
    expect(
        Result(fulfillments_.finishBinaryAssetUploads("c", "x", "f", Read<BinaryUploadFinishRequest>(items))),
        binaries, "POST " + f + "/binaries:finish", kJson, items);

    const string starts = R"({"startAssets":[{"assetId":"a"}]})";
    expect(Result(assets_.getAssetClosure("c", "x", Read<GetAssetsClosureRequest>(starts),
                                          std::vector<string>())),
           closure, "POST " + x + "/assets:get-closure?include=", kChangeSet, starts);
    expect(Result(assets_.getSubsequentAssetClosure("c", "x", cursor, include)), closure,
           "GET " + x + "/assets:get-closure?cursor=C&include=a,%20b", kChangeSet);

    const string exchange = R"({"type":"t"})";
    expect(Result(exchanges_.createExchange("c", Read<CreateExchangeRequest>(exchange))), id,
           "POST /base/v1/collections/c/exchanges", kChangeSet, exchange);
    expect(Result(exchanges_.createExchangeOld(Read<CreateExchangeRequest>(exchange))), id,
           "POST /base/v1/exchanges", kChangeSet, exchange);
    expect(Result(exchanges_.getExchangeById("c", "x")), id, "GET " + x, kChangeSet);
    expect(Result(exchanges_.getExchangeByIdOld("x")), id, "GET /base/v1/exchanges/x", kChangeSet);
    expect(Result(exchanges_.getExchanges("c", 0, cursor, sort, filters)), page,
           "GET /base/v1/collections/c/exchanges?cursor=C&filters=F&limit=0&sort=S", kChangeSet);
    expect(Result(exchanges_.getExchangesOld(-1, cursor, sort, filters)), page,
           "GET /base/v1/exchanges?cursor=C&filters=F&limit=-1&sort=S", kChangeSet);
    expect(Result(exchanges_.getAssets("c", "x", filters, include, cursor, 5, sort, boost::none)), page,
           "GET " + x + "/assets:sync?cursor=C&filters=F&include=a,%20b&limit=5&sort=S", kChangeSet);
    const string ids = R"({"assetIds":["a"]})";
    expect(Result(exchanges_.getBulkAssets("c", "x", Read<GetBulkAssetsRequest>(ids))), page,
           "POST " + x + "/assets:sync", kChangeSet, ids);
    expect(Result(exchanges_.getAssetSyncUrls("c", "x", filters, cursor, 5, include)), page,
           "GET " + x + "/assets:sync-urls?cursor=C&filters=F&include=a,%20b&limit=5", kJson);
    expect(Result(exchanges_.getBinaryAssetDownloadInfo("c", "x", Read<BinaryDownloadBatchRequest>(items))),
           binaries, "POST " + x + "/assets/binaries:download", kJson, items);
    expect(Result(exchanges_.getRelationships("c", "x", filters, cursor, 5, sort, boost::none)), page,
           "GET " + x + "/relationships:sync?cursor=C&filters=F&limit=5&sort=S", kChangeSet);
    expect(Result(exchanges_.getRelationshipSyncUrls("c", "x", filters, cursor, 5)), page,
           "GET " + x + "/relationships:sync-urls?cursor=C&filters=F&limit=5", kJson);
    expect(Result(exchanges_.getExchangeSnapshot("c", "x")), id, "GET " + x + "/snapshots:exchange",
           kChangeSet);
    expect(Result(exchanges_.getExchangeSnapshotRevisions("c", "x", cursor, filters, include, 5)), page,
           "GET " + x + "/snapshots:exchange/revisions?cursor=C&filters=F&include=a,%20b&limit=5", kJson);
}

TEST_F(Requests, OnlyPresentOptionsAreSent) {
    configuration_->getDefaultHeaders()["Accept-Encoding"] = "identity";
    exchanges_.getAssets("c", "x").get();
    const auto request = TakeRequest();
    EXPECT_EQ(request.target, "/base/v1/collections/c/exchanges/x/assets:sync");
    EXPECT_EQ(request.get_header_value("Accept-Encoding"), "identity");

    exchanges_.getAssets("c", "x", {}, {}, {}, {}, {}, string("gzip")).get();
    EXPECT_EQ(TakeRequest().get_header_value("Accept-Encoding"), "gzip");
    exchanges_.getRelationships("c", "x", {}, {}, {}, {}, string("gzip")).get();
    EXPECT_EQ(TakeRequest().get_header_value("Accept-Encoding"), "gzip");
}

TEST_F(Requests, AnArgumentStaysInItsPlace) {
    const std::pair<string, string> cases[] = {{"a/b?c#d", "a%2Fb%3Fc%23d"},
                                               {"50% ä\t\\", "50%25%20%C3%A4%09%5C"},
                                               {"{exchangeId}", "%7BexchangeId%7D"},
                                               {"-._~!$&'()*+,;=:@", "-._~!$&'()*+,;=:@"},
                                               {"...", "..."},
                                               {"", ""}};
    for (const auto& [id, encoded] : cases) {
        exchanges_.getExchangeById(id, "x").get();
        EXPECT_EQ(TakeRequest().target, "/base/v1/collections/" + encoded + "/exchanges/x");
    }

    const string cursor = "a&b=c+d%2F#ä ;";
    assets_.getSubsequentAssetClosure("c", "x", cursor).get();
    EXPECT_EQ(TakeRequest().params, (httplib::Params{{"cursor", cursor}}));
}

TEST_F(Requests, ADotSegmentIsRefused) {
    EXPECT_EQ(Outcome([&] { exchanges_.getExchangeById("..", "x"); }),
              "400 Invalid path parameter 'collectionId' when calling ExchangesApi->getExchangeById");
    EXPECT_EQ(Outcome([&] { fulfillments_.getFulfillment("c", "x", "."); }),
              "400 Invalid path parameter 'fulfillmentId' when calling FulfillmentsApi->getFulfillment");

    fulfillments_.finishFulfillment("c", "x", "..").get();
    EXPECT_THAT(TakeRequest().target, testing::EndsWith("/fulfillments/..:finish"));
}

TEST_F(Requests, AMissingBodyIsRefused) {
    const auto expect = [](const std::function<void()>& call, const string& parameter,
                           const string& operation) {
        EXPECT_EQ(Outcome(call),
                  "400 Missing required parameter '" + parameter + "' when calling " + operation);
    };
    expect([&] { fulfillments_.publishSyncData("c", "x", "f", nullptr); }, "fulfillmentSyncRequest",
           "FulfillmentsApi->publishSyncData");
    expect([&] { fulfillments_.createBinaryAssets("c", "x", "f", nullptr); }, "binaryUploadRequest",
           "FulfillmentsApi->createBinaryAssets");
    expect([&] { fulfillments_.finishBinaryAssetUploads("c", "x", "f", nullptr); },
           "binaryUploadFinishRequest", "FulfillmentsApi->finishBinaryAssetUploads");
    expect([&] { assets_.getAssetClosure("c", "x", nullptr); }, "getAssetsClosureRequest",
           "AssetsApi->getAssetClosure");
    expect([&] { exchanges_.createExchange("c", nullptr); }, "createExchangeRequest",
           "ExchangesApi->createExchange");
    expect([&] { exchanges_.createExchangeOld(nullptr); }, "createExchangeRequest",
           "ExchangesApi->createExchangeOld");
    expect([&] { exchanges_.getBulkAssets("c", "x", nullptr); }, "getBulkAssetsRequest",
           "ExchangesApi->getBulkAssets");
    expect([&] { exchanges_.getBinaryAssetDownloadInfo("c", "x", nullptr); }, "binaryDownloadBatchRequest",
           "ExchangesApi->getBinaryAssetDownloadInfo");
    EXPECT_TRUE(TakeRequests().empty());
}

TEST_F(Requests, MediaTypesAreNegotiated) {
    Operation operation{
        .api = "Api", .name = "op", .method = "POST", .path = "/p", .produces = {"image/png"}};
    EXPECT_EQ(Outcome([&] { call(client_, operation); }),
              "400 Api->op does not produce any supported media type");
    operation.produces = {media::kMultipart};
    operation.consumes = {"image/png"};
    EXPECT_EQ(Outcome([&] { call(client_, operation); }),
              "415 Api->op does not consume any supported media type");

    operation.consumes = {media::kMultipart};
    operation.body = Operation::Body{"entity", Read<Entity>(R"({"id":"i"})")};
    EXPECT_NE(Outcome([&] { callForJson(client_, operation).get(); }), "ok");
    const auto request = TakeRequest();
    EXPECT_EQ(request.get_header_value("Accept"), "multipart/form-data");
    EXPECT_EQ(request.get_file_value("entity.id").content, "i");
}

TEST_F(Requests, ALineBreakInAHeaderIsRefusedWithoutShowingTheValue) {
    const string refusal = "400 Cannot have a line break in the value of header ";
    const auto body = std::make_shared<JsonBody>(web::json::value());
    EXPECT_EQ(Outcome([&] { Post({{"Token", "secret\rEvil: 1"}}, {}, {}, ""); }), refusal + "Token");
    EXPECT_EQ(Outcome([&] { Post({}, {}, {}, "x/y\nEvil: 1", body); }), refusal + "Content-Type");
    EXPECT_EQ(Outcome([&] {
                  Post({{"A\nEvil", "1"}}, {}, {}, "");
              }),
              "400 Cannot have a line break in a header name");
    configuration_->setUserAgent("agent\r\nEvil: 1");
    EXPECT_EQ(Outcome([&] { exchanges_.getExchangesOld(); }), refusal + "User-Agent");
    EXPECT_TRUE(TakeRequests().empty());
}

TEST_F(Requests, AHeaderThatFramesTheMessageIsRefusedWithoutShowingTheValue) {
    const std::pair<string, string> headers[] = {{"Content-Length", "31337"},
                                                 {"content-length", "0"},
                                                 {"TRANSFER-ENCODING", "chunked"},
                                                 {"Transfer-Encoding", "gzip"},
                                                 {"Expect", "100-continue"}};
    const auto body = std::make_shared<JsonBody>(web::json::value());
    for (const auto& [name, value] : headers) {
        for (const auto& sent : {body, std::shared_ptr<JsonBody>()}) {
            SCOPED_TRACE(name + (sent ? " with a body" : " without a body"));
            EXPECT_EQ(Outcome([&] {
                          Post({{name, value}}, {}, {}, kJson, sent);
                      }),
                      "400 Cannot have the HTTP library's own header " + name);
        }
    }
    EXPECT_TRUE(TakeRequests().empty());

    const auto request = Post({{"Content-Language", "de"}, {"TE", "trailers"}}, {}, {}, "");
    EXPECT_EQ(request.get_header_value("Content-Language") + request.get_header_value("TE"), "detrailers");
}

TEST_F(Requests, ACallersHeaderThatTheClientWritesItselfIsRefusedWithoutShowingTheValue) {
    const std::tuple<string, string, string> headers[] = {
        {"Host", "elsewhere", "HTTP library's"},
        {"host", "elsewhere", "HTTP library's"},
        {"Connection", "close", "HTTP library's"},
        {"Content-Type", "text/plain", "client's"},
        {"Content-Encoding", "gzip", "client's"},
        {"Accept", "x", "client's"},
        {"accept", "x", "client's"},
    };
    for (const auto& [name, value, whose] : headers) {
        SCOPED_TRACE(name);
        configuration_->getDefaultHeaders() = {{name, value}};
        const string refusal = "400 Cannot have the " + whose + " own header " + name;
        EXPECT_EQ(Outcome([&] { exchanges_.getExchangesOld(); }), refusal);
        EXPECT_EQ(Outcome([&] { fulfillments_.finishFulfillment("c", "x", "f").get(); }), refusal);
    }
    EXPECT_TRUE(TakeRequests().empty());

    configuration_->getDefaultHeaders() = {{"Authorization", "Bearer t"}, {"X-Custom", "v"}};
    fulfillments_.finishFulfillment("c", "x", "f").get();
    const auto request = TakeRequest();
    EXPECT_EQ(request.get_header_value("X-Custom"), "v");
    EXPECT_EQ(request.get_header_value("Accept"), kJson);
    EXPECT_EQ(request.get_header_value_count("Accept"), 1U);
}

TEST_F(Requests, AHeaderThatHttpCannotCarryIsRefusedWithoutShowingTheValue) {
    const string badName = "400 Cannot have a header name that is not a token";
    const string control = "400 Cannot have a control character in the value of header ";
    const std::tuple<string, string, string> refused[] = {
        {"X-A:B", "secret", badName},
        {" X-Lead", "secret", badName},
        {"", "secret", badName},
        {"X B", "secret", badName},
        {"X-B ", "secret", badName},
        {"X-\xc3\xa4", "secret", badName},
        {"X-Start", "\x01secret", control + "X-Start"},
        {"X-Delete", "sec\x7fret", control + "X-Delete"},
        {"X-Cut", string("sec\0ret", 7), control + "X-Cut"},
    };
    for (const auto& [name, value, refusal] : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Outcome([&] { Post({{name, value}}, {}, {}, ""); }), refusal);
    }
    EXPECT_TRUE(TakeRequests().empty());

    const std::pair<string, string> carried[] = {
        {"X-Tenant", "a b"}, {"X-Tab", "a\tb"}, {"x~!#$%&'*+-.^_`|9", "\xc3\xa4"}};
    for (const auto& [name, value] : carried) {
        EXPECT_EQ(Post({{name, value}}, {}, {}, "").get_header_value(name), value) << name;
    }
}

TEST_F(Requests, BodiesThatContradictEachOtherAreRefused) {
    const auto body = std::make_shared<JsonBody>(web::json::value());
    const ApiClient::FileParameters files = {{"f", Part("", "")}};
    EXPECT_EQ(Outcome([&] {
                  Post({}, {{"a", "1"}}, files, "", body);
              }),
              "400 Cannot have body and form params");
    EXPECT_EQ(Outcome([&] { Post({}, {}, files, "", body); }), "400 Cannot have body and file params");
    EXPECT_EQ(Outcome([&] { Post({}, {}, files, "Multipart/form-data"); }),
              "400 Operations with file parameters must be called with multipart/form-data");
}

TEST_F(Requests, FormParametersFollowTheContentType) {
    const ApiClient::Parameters form = {{"b", "x&ä"}, {"a", "1"}};

    auto request = Post({}, form, {}, kJson);
    EXPECT_EQ(request.get_header_value("Content-Type"), kJson);
    EXPECT_EQ(request.body, R"({"a":"1","b":"x&ä"})");

    request = Post({}, form, {}, "text/plain");
    EXPECT_EQ(request.get_header_value("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(request.body, "a=1&b=x%26%C3%A4");

    request = Post({}, form, {{"file", Part("other", "\xff\r\n", "a.bin", "x/y")}}, "multipart/form-data");
    EXPECT_EQ(request.get_file_value("b").content, "x&ä");
    EXPECT_EQ(request.get_file_value("file").content, "\xff\r\n");
    EXPECT_EQ(request.get_file_value("file").filename, "a.bin");
    EXPECT_EQ(request.get_file_value("file").content_type, "x/y");
}

TEST_F(Requests, TheCallersUserAgentWinsInAnyLetterCase) {
    EXPECT_EQ(Post({{"user-agent", "mine"}}, {}, {}, "").get_header_value("User-Agent"), "mine");
}

TEST(Parameters, HaveFixedTextForms) {
    EXPECT_EQ(ApiClient::parameterToString(2.5f), "2.500000");
    EXPECT_EQ(ApiClient::parameterToString(2.5), "2.500000000000000");
    EXPECT_EQ(ApiClient::parameterToString(false), "false");
    EXPECT_EQ(ApiClient::parameterToString(std::vector<string>{"", "b"}), ", b");
}

}  // namespace
}  // namespace kivtest
