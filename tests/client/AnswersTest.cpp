// What the client makes of answers, good and bad.

#include <latch>
#include <thread>

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include "client/api/ExchangeLookUps.h"
#include "client/api/ExchangesApi.h"
#include "client/api/FulfillmentsApi.h"
#include "client/runtime/ApiResponseWorker.h"
#include "tests/client/ClientSupport.h"

namespace kivtest {
namespace {

using namespace norvane::kiv::client::api;
using namespace std::chrono_literals;
using std::string;

/// A server that answers with bytes no HTTP library would send. It waits for `callers` requests without a
/// body, sends `answer` to each, and then ends their connections as told.
class RawServer {
public:
    // How `Serve` ends the connections once the answer is out: with an orderly close, with a
    // reset, or by saying nothing more until the server object is destroyed.
    enum class Ending { kClose, kReset, kSilence };

    // The port stays 0, which lets the kernel pick a free one; `getsockname` then writes it back
    // into `address`, from where it goes into `url_`. The socket listens before the constructor
    // returns, so a client may connect before `Serve` has reached `accept`.
    explicit RawServer(string answer, Ending ending = Ending::kClose, int callers = 1) {
        sockaddr_in address{.sin_family = AF_INET, .sin_addr = {htonl(INADDR_LOOPBACK)}};
        socklen_t size = sizeof address;
        auto* generic = reinterpret_cast<sockaddr*>(&address);
        if (bind(listener_, generic, size) || listen(listener_, callers) ||
            getsockname(listener_, generic, &size)) {
            throw std::runtime_error("no loopback port");
        }
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
        // The thread starts last, since it uses the members set up above. It gets its own copy of
        // the answer.
        thread_ = std::thread(&RawServer::Serve, this, std::move(answer), ending, callers);
    }

    // The order matters. The count releases a `Serve` that waits in silence, the shutdown wakes
    // one that is still in `accept`, and then the join can return. The descriptor is closed only
    // after that, so `Serve` cannot use a number that already belongs to something else.
    ~RawServer() {
        stopping_.count_down();
        shutdown(listener_, SHUT_RDWR);
        thread_.join();
        close(listener_);
    }

    // The long default keeps the timeout from deciding an outcome. A case that is about the
    // timeout passes a short one.
    std::shared_ptr<const ApiClient> Client(ApiClient::ResponseHandler handler = nullptr,
                                            std::chrono::milliseconds timeout = 30s) const {
        web::http::client::http_client_config http;
        http.set_timeout(timeout);
        const auto configuration = std::make_shared<ApiConfiguration>(http);
        configuration->setBaseUrl(url_);
        return std::make_shared<ApiClient>(configuration, handler);
    }

private:
    void Serve(const string& answer, Ending ending, int callers) {
        std::vector<int> connections;
        // The count is checked before `accept`, so the loop does not wait for one connection too
        // many: with one caller the second check finds 0. A negative descriptor ends the loop too.
        for (int connection; callers-- > 0 && (connection = accept(listener_, nullptr, nullptr)) >= 0;) {
            string request;
            // Reads up to the blank line that ends the headers; a closed connection ends the loop
            // as well.
            for (char byte; !request.ends_with("\r\n\r\n") && read(connection, &byte, 1) == 1;) {
                request += byte;
            }
            connections.push_back(connection);
        }
        for (const int connection : connections) {
            // Without `MSG_NOSIGNAL`, a client that has already hung up could raise SIGPIPE and
            // end the whole test process.
            send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
        }
        if (ending == Ending::kSilence) {
            stopping_.wait();
        }
        // With linger on and a time of 0, `close` drops what is unsent and resets the connection.
        // With linger off it closes in the ordinary way.
        const linger abortive{.l_onoff = ending == Ending::kReset, .l_linger = 0};
        for (const int connection : connections) {
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
            close(connection);
        }
    }

    const int listener_ = socket(AF_INET, SOCK_STREAM, 0);
    string url_;
    std::latch stopping_{1};
    std::thread thread_;
};

// `headers` is empty or a run of whole lines, each with its own line end. The length fits `body`,
// so `Answer("503 Later", "", "")` ends in `Content-Length: 0` and a blank line. Broken answers
// are made by cutting the result afterwards.
string Answer(const string& status, const string& headers, const string& body) {
    return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

constexpr int kZlibWrapper = MAX_WBITS;
// zlib chooses the wrapper by the window bits: the plain value gives the zlib header, 16 more the
// gzip one.
constexpr int kGzipWrapper = MAX_WBITS + 16;

string Compressed(string plain, int wrapper = kGzipWrapper) {
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, wrapper, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY);
    // `deflateBound` allows for the worst case, so a single `deflate` with `Z_FINISH` completes.
    // The surplus is cut off with `total_out`.
    string packed(deflateBound(&stream, plain.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(plain.data());
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(packed.data());
    stream.avail_out = static_cast<uInt>(packed.size());
    deflate(&stream, Z_FINISH);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

const string kJsonType = "Content-Type: application/json\r\n";
const string kChangeSetType = "Content-Type: application/vnd.changeset+json\r\n";
const string kGzip = "Content-Encoding: gzip\r\n";
// The letter lies outside ASCII, so a body decoded in the wrong charset would not give back the
// expected id.
const string kRecord = R"({"id":"ä"})";

/// The id that an operation reads from `answer`, or how it fails. The API object and the client are gone by
/// the time the answer arrives.
string IdFrom(const string& answer, auto operation) {
    const RawServer server(answer);
    const auto task = operation(server.Client());
    string id;
    const string outcome = Outcome([&] { id = task.get()->getId(); });
    return outcome == "ok" ? id : outcome;
}

const auto kGetFulfillment = [](auto client) {
    return FulfillmentsApi(client).getFulfillment("c", "x", "f");
};
const auto kGetExchange = [](auto client) { return ExchangesApi(client).getExchangeById("c", "x"); };
const auto kDiscard = [](auto client) { return FulfillmentsApi(client).discardFulfillment("c", "x", "f"); };

TEST(Answers, AreCheckedInflatedAndParsed) {
    const string packed = Compressed(kRecord);
    string damaged = packed;
    // One flipped bit in the middle leaves the gzip header intact, so the damage shows only while
    // inflating.
    damaged[damaged.size() / 2] ^= 1;
    const string failure = " error calling getFulfillment: ";

    // The cases fix the order of the checks. A status from 400 on fails first, with the body as it
    // came, even if compressed; 399 still passes. Then the type is compared, with regard to case,
    // though parameters such as the charset may follow it. Then comes inflating, only for `gzip`
    // in lower case, and last the parsing. An id of the wrong type does not fail the task but
    // reads as empty.
    const std::pair<string, string> cases[] = {
        {Answer("200 OK", "content-type: application/json; charset=utf-8\r\n", kRecord), "ä"},
        {Answer("399 Odd", kJsonType, kRecord), "ä"},
        {Answer("200 OK", kJsonType, R"({"id":7})"), ""},
        {Answer("400 Bad Id", "Content-Type: text/html\r\n", "\xff why"),
         "400" + failure + "Bad Id [\xff why]"},
        {Answer("503 Later", "", ""), "503" + failure + "Later []"},
        {Answer("404 Gone", kJsonType + kGzip, packed), "404" + failure + "Gone [" + packed + "]"},
        {Answer("200 OK", "Content-Type: Application/JSON\r\n", "{}"),
         "500" + failure + "unexpected response type: Application/JSON [{}]"},
        {Answer("200 OK", "", kRecord), "JSON error"},
        {Answer("200 OK", kJsonType, ""), "JSON error"},
        {Answer("200 OK", kJsonType, R"({"id":)"), "JSON error"},
        {Answer("200 OK", kJsonType, string(100'000, '[')), "JSON error"},
        {Answer("200 OK", kJsonType, R"({"createdDate":7})"), "JSON error"},
        {Answer("200 OK", kJsonType + kGzip, packed), "ä"},
        {Answer("200 OK", kJsonType + "Content-Encoding: GZIP\r\n", packed), "JSON error"},
        {Answer("200 OK", kJsonType + kGzip, damaged), "inflate failed"},
        {Answer("200 OK", kJsonType + kGzip, packed.substr(0, packed.size() - 1)), "inflate failed"},
        {Answer("200 OK", kJsonType + kGzip, Compressed(kRecord, kZlibWrapper)), "inflate failed"},
        {Answer("200 OK", kJsonType + kGzip, ""), "inflate failed"},
    };
    for (const auto& [answer, outcome] : cases) {
        // The answer is cut in the message because one of them holds 100,000 brackets.
        EXPECT_EQ(IdFrom(answer, kGetFulfillment), outcome) << answer.substr(0, 200);
    }
}

TEST(Answers, InTheServicesOwnTypeAreAlwaysReadAsUtf8) {
    // Here a body without a type is read as UTF-8 and gives the id, where `getFulfillment` ends in
    // a JSON error. Plain JSON, on the other hand, is refused as an unexpected type.
    const std::pair<string, string> cases[] = {
        {Answer("200 OK", kChangeSetType, kRecord), "ä"},
        {Answer("200 OK", kChangeSetType + kGzip, Compressed(kRecord)), "ä"},
        {Answer("200 OK", "", kRecord), "ä"},
        {Answer("200 OK", kGzip, Compressed(kRecord)), "JSON error"},
        {Answer("200 OK", kJsonType, "{}"),
         "500 error calling getExchangeById: unexpected response type: application/json [{}]"},
    };
    for (const auto& [answer, outcome] : cases) {
        EXPECT_EQ(IdFrom(answer, kGetExchange), outcome) << answer;
    }
}

TEST(Answers, AreNotParsedByAnOperationWithoutResult) {
    for (const auto& answer : {Answer("204 No Content", "", ""), Answer("200 OK", kJsonType, "not JSON")}) {
        const RawServer server(answer);
        EXPECT_EQ(Outcome([&] { kDiscard(server.Client()).get(); }), "ok") << answer;
    }
}

TEST(Answers, CannotBeReadAsMultipart) {
    const RawServer server(Answer("200 OK", "", ""));
    const Operation operation{
        .name = "op", .method = "GET", .path = "/p", .produces = {"multipart/form-data"}};
    // The status was 200, so the 500 is the client's own. No brackets follow the message, as the
    // exception carries no content.
    EXPECT_EQ(Outcome([&] { callForJson(server.Client(), operation).get(); }),
              "500 error calling op: unsupported response type");
}

TEST(Answers, ToALookUpCanBeHadUnconverted) {
    // A record would not keep this text: it has no place for the unknown property. Getting it back
    // unchanged shows that no record came between.
    const string json = R"({"id":7,"unknown":null})";
    const RawServer server(Answer("200 OK", kChangeSetType + kGzip, Compressed(json)));
    EXPECT_EQ(callForJson(server.Client(), lookup::getExchangeByIdOld("x")).get().serialize(), json);
}

TEST(Answers, ThatBreakOffFailTheTask) {
    using enum RawServer::Ending;
    // Takes off the last byte, so that the body ends one byte short of its `Content-Length`.
    const auto cut = [](const string& answer) { return answer.substr(0, answer.size() - 1); };
    const string beginnings[] = {
        "",
        "HTTP/1.1 200 OK\r\nContent-",
        cut(Answer("200 OK", kJsonType, kRecord)),
        cut(Answer("200 OK", "", kRecord)),
        cut(Answer("200 OK", kJsonType + kGzip, Compressed(kRecord))),
        cut(Answer("500 Oops", kJsonType, kRecord)),
        "HTTP/1.1 200 OK\r\n" + kJsonType + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n",
    };
    for (const auto ending : {kClose, kReset, kSilence}) {
        for (const string& beginning : beginnings) {
            const RawServer server(beginning, ending);
            // A silent server leaves the connection open, so only the client's timeout can end the
            // wait.
            const auto client = server.Client(nullptr, ending == kSilence ? 100ms : 30s);
            // This operation ignores what a body says but still waits for its end. The cut 500 is
            // therefore a transport error too, not an `ApiException`.
            EXPECT_EQ(Outcome([&] { kDiscard(client).get(); }), "transport error")
                << beginning << " with ending " << static_cast<int>(ending);
        }
    }
}

TEST(Answers, GoToTheHandlerFirstWhichMayEndTheTask) {
    const auto handler = [](web::http::status_code status, const web::http::http_headers& headers) {
        throw ApiException(status, "handler saw " + headers.content_type());
    };
    // The body that nobody waits for breaks off as well: that failure must not end the process.
    for (const string status : {"307", "404"}) {
        const RawServer server("HTTP/1.1 " + status + " X\r\n" + kJsonType + "Content-Length: 9\r\n\r\n{");
        EXPECT_EQ(Outcome([&] { kDiscard(server.Client(handler)).get(); }),
                  status + " handler saw application/json");
    }
}

TEST(Answers, WhoseBodiesAreLateDoNotHoldThePoolsThreads) {
    constexpr int kMoreThanThePoolHas = 64;
    for (const string& head : {"200 OK\r\n" + kJsonType + kGzip, "500 Oops\r\n" + kJsonType}) {
        // Must outlive the block below, because the handler counts it down by reference.
        std::latch allSeen(kMoreThanThePoolHas);
        std::vector<pplx::task<void>> tasks;
        {
            const RawServer server("HTTP/1.1 " + head + "Content-Length: 9\r\n\r\n",
                                   RawServer::Ending::kSilence, kMoreThanThePoolHas);
            const auto client = server.Client([&](auto, const auto&) { allSeen.count_down(); });
            for (int i = 0; i < kMoreThanThePoolHas; ++i) {
                tasks.push_back(kDiscard(client));
            }
            // The server answers only when it has all 64 requests, and then sends no body. If each
            // waiting body held a thread, the later handlers would find none and this wait would
            // never return.
            allSeen.wait();
        }
        // The server's destructor has closed the connections by now, so each task ends without the
        // 9 bytes it was promised.
        for (const auto& task : tasks) {
            EXPECT_EQ(Outcome([&] { task.get(); }), "transport error");
        }
    }
}

TEST(ResponseWorker, InflatesTheFirstGzipMemberOfAnySize) {
    string plain;
    for (int i = 0; plain.size() < 1'500'000; ++i) {
        plain += std::to_string(i);
    }
    const string packed = Compressed(plain) + Compressed("second");
    const auto body =
        Concurrency::streams::bytestream::open_istream(std::vector<uint8_t>(packed.begin(), packed.end()));
    // The refusal must come before anything is read, as the next call takes the same stream from
    // its beginning.
    EXPECT_EQ(Outcome([&] { ApiResponseWorker("deflate").decompress(body); }),
              "unsupported decompress data type.");
    // Compared outside the macro, so that a mismatch does not print both long texts.
    EXPECT_TRUE(ApiResponseWorker("gzip").decompress(body) == plain);
}

}  // namespace
}  // namespace kivtest
