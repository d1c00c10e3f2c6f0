/*
 * Drives a KivService over HTTP and checks what it refuses and what a finished fulfillment leaves
 * in its content. Small helpers build the JSON of requests, and a Session owns a service with one
 * open fulfillment, keeping the token and the last POST's answer between calls. Assets,
 * relationships and removals are synced first and show in the content only after the finish, so
 * the tests look at statuses, content and violations around that call. Each case of a table gets a
 * new Session, because a finish closes the fulfillment for good.
 */
#include <gmock/gmock.h>
#include <httplib.h>

#include "tests/support/AssetGraph.h"
#include "tests/support/KivService.h"

namespace kivtest {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

json Asset(const std::string& id, const json& component = json::object()) {
    return {{"customId", id}, {"type", "part"}, {"components", {{"insert", {{"geometry", component}}}}}};
}

json Relationship(const std::string& from, const std::string& to, const std::string& type = "containment") {
    return {{"type", type}, {"from", {{"asset", {{"id", from}}}}}, {"to", {{"asset", {{"id", to}}}}}};
}

// The vector becomes a JSON array even with a single item: Request("assets", "insert", {x}) gives
// {"assets": {"insert": [x]}}.
json Request(const std::string& part, const std::string& list, const std::vector<json>& items) {
    return {{part, {{list, items}}}};
}

/// A service with an open fulfillment, and a client of it. Calls give the status, or 0 without a whole
/// answer.
class Session {
public:
    // Throws if the start brings no id, so no test goes on without a fulfillment.
    explicit Session(ServiceOptions options = {}) : service(std::move(options)) {
        Post("/fulfillments:start");
        fulfillment_ = "/fulfillments/" + answer.at("id").get<std::string>();
    }

    static int Put(const std::string& url, const std::string& bytes, const httplib::Headers& headers = {}) {
        // std::size counts the terminating null, so the search starts at index 8, one character
        // into the host. That is past both slashes of the scheme, and the first slash found begins
        // the path.
        const std::size_t path = url.find('/', std::size("http://"));
        const auto result =
            httplib::Client(url.substr(0, path)).Put(url.substr(path), headers, bytes, "text/plain");
        return result ? result->status : 0;
    }
    // A call without a body sends the JSON text "null". The token is read anew for each call, so a
    // test can change it midway.
    int Post(const std::string& path, const json& body = nullptr) {
        httplib::Client client(service.Endpoint());
        client.set_bearer_token_auth(token);
        const auto result = client.Post(service.ExchangeUrl().substr(service.Endpoint().size()) + path,
                                        body.dump(), "application/json");
        // Parses without exceptions: an empty or non-JSON body leaves a discarded value in
        // `answer`, and the caller still gets its status.
        answer = json::parse(result ? result->body : "", nullptr, false);
        return result ? result->status : 0;
    }
    int Sync(const json& request) { return Post(fulfillment_ + ":sync", request); }
    int Finish() { return Post(fulfillment_ + ":finish"); }
    // Gives 0 if the sync is refused, so that a 422 expected of the finish can't come from the
    // sync.
    int Finish(const json& request) { return Sync(request) == 200 ? Finish() : 0; }

    /// The answer's item for a new revision of the binary "pack".
    json Allocate(int parts) {
        Post(fulfillment_ + "/binaries:upload",
             {{"binaries", {{{"id", "pack"}, {"includeUploadUrl", true}, {"parts", parts}}}}});
        return answer.at("binaries").at(0);
    }
    int FinishUpload(const json& item) {
        return Post(fulfillment_ + "/binaries:finish", {{"binaries", {item}}});
    }
    /// Uploads "abcdef" in two parts, and gives a reference into it.
    json Upload(int start, int end) {
        const json item = Allocate(2);
        // The parts go up in reverse, which shows that their place comes from the URL and not from
        // the order of arrival.
        Put(item["uploadUrls"][1], "def");
        Put(item["uploadUrls"][0], "abc");
        FinishUpload(item);
        // Both ends are inclusive: 2 to 4 of "abcdef" is "cde", and the last valid end is 5.
        return {{"id", "pack"}, {"revisionId", item["revisionId"]}, {"start", start}, {"end", end}};
    }

    KivService service;
    // A copy made at construction, so `service` must be declared first. A later SetToken on the
    // service leaves it as it is, and the session then calls with an outdated token.
    std::string token = service.Token();
    // Overwritten by every POST; take what is needed from it before the next call.
    json answer;

private:
    std::string fulfillment_;
};

TEST(KivService, RefusesAFaultyClientAndKeepsNothingOfIt) {
    const struct {
        const char* violation;
        int status;
        int (*misbehave)(Session&);
    } cases[] = {
        {"no token", 401,
         [](Session& s) {
             // With an empty token the client sends no Authorization header.
             s.token = "";
             return s.Finish();
         }},
        {"Authorization was sent", 400,
         [](Session& s) {
             return s.Put(s.Allocate(1)["uploadUrls"][0], "x", {{"Authorization", "Bearer x"}});
         }},
        {"wrong signature", 403,
         [](Session& s) { return s.Put(s.Allocate(1)["uploadUrls"][0].get<std::string>() + "0", "x"); }},
        {"too many items", 413,
         [](Session& s) { return s.Sync(Request("assets", "insert", std::vector(1001, Asset("a")))); }},
        {"too many bytes", 413,
         [](Session& s) {
             // The key and punctuation add 11 bytes, for a body of 10,000,011.
             return s.Sync({{"root", std::string(10'000'000, 'a')}});
         }},
        {"closed", 409,
         [](Session& s) {
             // Closes the still empty fulfillment, so the content stays the same and only the sync
             // that follows is a violation.
             s.Finish();
             return s.Sync(json::object());
         }},
        {"missing parts", 409, [](Session& s) { return s.FinishUpload(s.Allocate(1)); }},
        {"unfinished binary", 422,
         [](Session& s) {
             s.Allocate(1);
             return s.Finish();
         }},
        {"unknown asset", 422,
         [](Session& s) {
             // The sync itself is accepted. An unknown id is refused only at the finish, since a
             // later sync could still have inserted the asset.
             return s.Finish(Request("assets", "modify", {{{"id", "a"}}}));
         }},
        {"bytes that don't exist", 422,
         [](Session& s) { return s.Finish(Request("assets", "insert", {Asset("a", s.Upload(0, 6))})); }},
        {"dangling", 422,
         [](Session& s) {
             s.Sync(Request("assets", "insert", {Asset("a")}));
             return s.Finish(Request("relationships", "insert", {Relationship("a", "b")}));
         }},
    };
    for (const auto& [violation, status, misbehave] : cases) {
        SCOPED_TRACE(violation);
        Session session;
        const json before = session.service.Content();
        EXPECT_EQ(misbehave(session), status);
        // Exactly one violation: the steps that lead up to the misbehaviour must not add any of
        // their own.
        EXPECT_THAT(session.service.Violations(), ElementsAre(HasSubstr(violation)));
        EXPECT_EQ(session.service.Content(), before);
    }
}

TEST(KivService, RefusesWhatHasExpiredWithoutBlame) {
    // With no lifetime at all, the URL has expired by the time the PUT starts. The status is the
    // same 403 as for a wrong signature, but here it must not count as a violation.
    Session session({.urlLifetime = 0ms});
    EXPECT_EQ(session.Put(session.Allocate(1)["uploadUrls"][0], "x"), 403);
    session.service.SetToken("another");
    EXPECT_EQ(session.Finish(), 401);
    EXPECT_THAT(session.service.Violations(), IsEmpty());
}

TEST(KivService, AFulfillmentTakesEffectAtItsFinishWhateverTheOrder) {
    Session session;
    session.Allocate(1);  // Superseded by the upload.
    // Removes "b" before any sync has inserted it. Containment is followed with removal of the
    // assets, while references are only cut.
    session.Sync(Request("assets", "remove", {json::parse(R"({"id": "b", "removeRelationships": [
        {"type": "containment", "removeAssets": true}, {"type": "reference", "removeAssets": false}]})")}));
    session.Sync(Request("relationships", "insert",
                         {Relationship("a", "b"), Relationship("b", "c"), Relationship("c", "d"),
                          Relationship("b", "e", "reference"), Relationship("a", "e", "reference")}));
    session.Sync(Request("assets", "insert",
                         {Asset("a", session.Upload(2, 4)), Asset("b"), Asset("c"), Asset("d"), Asset("e")}));
    EXPECT_THAT(session.service.Content()["assets"], IsEmpty());

    ASSERT_EQ(session.Finish(), 200);
    json content = session.service.Content();
    EXPECT_EQ(content["assets"].size(), 2);
    // Bytes 2 to 4 of the upload, put together from both parts.
    EXPECT_EQ(content["assets"]["a"]["components"]["geometry"], Digest("cde"));
    // Removing "b" takes "c" along and, through it, "d". "e" stays, as "b" only refers to it, and
    // of the five relationships only the one between the survivors "a" and "e" is left.
    EXPECT_EQ(content["relationships"].size(), 1);
    EXPECT_TRUE(content["relationships"].contains("a => e"));
}

TEST(KivService, AFaultFiresOnceAndTheRequestTakesEffectAsDocumented) {
    const struct {
        Fault fault;
        int status;
        bool takesEffect;
    } cases[] = {
        {Fault::Status(429), 429, false}, {Fault::Redirect(307), 307, false},   {Fault::Reset(), 0, false},
        {Fault::Garbage(), 200, false},   {Fault::SlowError(50ms), 503, false}, {Fault::CutOff(), 0, true},
        {Fault::LostAnswer(), 0, true},
    };
    for (const auto& [fault, status, takesEffect] : cases) {
        SCOPED_TRACE(fault);
        Session session;
        const FaultHandle handle = session.service.Inject(Operation::Finish, fault);
        EXPECT_EQ(session.Finish(), status);
        // The second finish reveals what the first one did: 409 means that it closed the
        // fulfillment, 200 that it never took effect. Garbage shows why the first status isn't
        // enough, being a 200 without effect.
        EXPECT_EQ(session.Finish(), takesEffect ? 409 : 200);
        EXPECT_EQ(handle.Fired(), 1);
    }
}

}  // namespace
}  // namespace kivtest
