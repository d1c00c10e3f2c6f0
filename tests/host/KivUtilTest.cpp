/*
 * Tests the helpers for strings, ids and URLs, and the query that finds outgoing relationships in
 * a payload file. To test failures of the disk, the program replaces open and fdopen with versions
 * that fail while openFailure or readFailure is set; both are global, so a test must set them back
 * to 0 before it goes on. The relationship tests share a fixture that writes output.payload.json
 * into a temporary directory and asks for the relationships of five fixed ids.
 */
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <functional>

#include <dlfcn.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "host/api/Exceptions.h"
#include "host/kiv_util/KivStringUtil.h"
#include "host/kiv_util/KivTestUtil.h"
#include "host/kiv_util/KivUtil.h"
#include "tests/support/SystemCalls.h"
#include "tests/support/Testing.h"

/// Where it is not 0, the reason why the program's next opens of a path fail.
int openFailure = 0;
/// Where it is not 0, the reason why every read of a stream that is opened on a descriptor fails.
int readFailure = 0;

// These take the place of the C library's for the whole program: the query opens its payload by path, and
// reads it as a stream on the descriptor.

extern "C" [[gnu::visibility("default")]] int open(const char* path, int flags, ...) {
    if (openFailure != 0) {
        errno = openFailure;
        return -1;
    }
    // A mode argument is present only with some flags, so the list is handed on unread. AT_FDCWD
    // has relative paths start at the working directory, as open does.
    va_list arguments;
    va_start(arguments, flags);
    const int result = kivtest::OpenBySystem(AT_FDCWD, path, flags, arguments);
    va_end(arguments);
    return result;
}

extern "C" [[gnu::visibility("default")]] FILE* fdopen(int descriptor, const char* mode) {
    // RTLD_NEXT finds the C library's function behind this one; a call by name would come back
    // here without end.
    static const auto open = reinterpret_cast<FILE* (*)(int, const char*)>(dlsym(RTLD_NEXT, "fdopen"));
    if (readFailure == 0) {
        return open(descriptor, mode);
    }
    // A stream with callbacks in place of a file: each read sets errno and returns -1, which stdio
    // reports as a read error.
    cookie_io_functions_t calls{};
    calls.read = [](void* /*cookie*/, char* /*buffer*/, std::size_t /*size*/) -> ssize_t {
        errno = readFailure;
        return -1;
    };
    // The descriptor travels as the cookie. Without this callback, fclose would leave it open.
    calls.close = [](void* cookie) {
        return close(static_cast<int>(reinterpret_cast<std::intptr_t>(cookie)));
    };
    return fopencookie(reinterpret_cast<void*>(static_cast<std::intptr_t>(descriptor)), mode, calls);
}

namespace {

using namespace Vorn;
using nlohmann::json;

TEST(Strings, ReplaceWhatIsIllFormedAndKeepTheRest) {
    EXPECT_EQ(StringUtil::ToUTF16("Fuß 🔩"), u"Fuß 🔩");
    // 0xC3 lacks its continuation and gives one mark. ED A0 80 would spell a surrogate, and each
    // of its three bytes gives a mark; the cut-off F0 gives the last. The "z" after the broken
    // lead byte is kept.
    EXPECT_EQ(KivStringUtil::ToKivString(UTF8String("a\xC3z\xED\xA0\x80\xF0")),
              "a\uFFFDz\uFFFD\uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(KivStringUtil::ToKivString(UTF16String(std::u16string{0xD800, u'z', 0xDC00})), "\uFFFDz\uFFFD");
}

TEST(Strings, PrettyJsonChangesOnlyTheWhiteSpace) {
    // Punctuation and escapes inside strings and keys, empty and nested containers, lone values.
    const char* const cases[] = {
        R"({"a":[],"b":{},"c":[1,{"d":"{\",: [\\"},[null]],"é":-1.5e-09})",
        R"([[],[{}],{"a":{"b":[[1,[]]],"c":{}}},[[[[true]]]]])",
        R"(["\\","\\\"","a\"b\\\\","}{][,:","[]","{}","\u0001\t\n","ü€🔩",""])",
        R"({"":null,"[x]":{"}":[false]},"a,b:c\"":"\"","z":[{"y":{}},{}]})",
        "[]",
        "{}",
        R"("lone \"text\"")",
        "-0.25",
    };
    for (const char* text : cases) {
        const json value = json::parse(text);
        // The JSON library's own output, indented by one tab, is the reference.
        EXPECT_EQ(StringUtil::PrettyJSONString(value.dump()).Value(), value.dump(1, '\t')) << text;
    }
}

TEST(CustomIds, AreStableDistinctAndSafeAsFileNames) {
    using namespace CustomIdGeneration;
    const auto local = KivExchangeData::CreateDummy();
    model::SpaceResponse record;
    record.fromJson(web::json::value::parse(R"({"id": "loca", "collection": {"id": "c"}})"));
    const auto other = KivExchangeData::PopulateFrom(record, "");

    // Exchanges store these: the value is that of RFC 4122's version 5 for "5:localsteel".
    EXPECT_EQ(ForGenericAsset(*local, "steel").Id(), "asset-bbb98668-a3fc-543c-8555-6e058c11e2e0");

    // "loca" with "l" and "local" with an empty name join to the same letters, so the length in
    // front has to keep them apart. The two names that end in a broken byte must also differ,
    // which they would not if both bytes were first replaced by the same mark.
    const std::set ids{ForGenericAsset(*local, ""),        ForGenericAsset(*other, ""),
                       ForGenericAsset(*other, "l"),       ForGenericAsset(*local, "../\xFF"),
                       ForGenericAsset(*local, "../\xFE"), ForDesignAssetFromIGroup(*local, ""),
                       ForSnapshotStream(*local),          ForBinaryPack(*local, "")};
    EXPECT_EQ(ids.size(), 8U);
    for (const KivCustomId& id : ids) {
        // The pattern has to match the whole id, so nothing of "../" can get into a file name.
        EXPECT_THAT(id.Id(), testing::MatchesRegex("[a-z0-9-]+"));
        EXPECT_EQ(id, KivCustomId(IdFromKiv_t{}, id.Id()));
    }
}

TEST(ExchangeUrls, AreTakenApart) {
    // Each case gives the URL, then its endpoint, exchange id and filter. Escapes are decoded, as
    // in "a%2Fb". A "v1" in the host or earlier in the path belongs to the endpoint, and a
    // collection may itself be called "exchanges". A URL of another shape, or with a broken
    // escape, gives three empty texts.
    const std::array<std::string, 4> cases[] = {
        {"https://h/v1/collections/c/exchanges/e", "https://h", "e", ""},
        {"http://h:8/base/v1/exchanges/a%2Fb/?x=1", "http://h:8/base", "a/b", ""},
        {"http://h/v1/gate/v1/collections/exchanges/exchanges/e", "http://h/v1/gate", "e", ""},
        {"http://v1/v1/exchanges?limit=1&filters=name==a%20b;kind==c&z", "http://v1", "",
         "name==a b;kind==c"},
        {"http://h/v1/collections/c/exchanges", "http://h", "", ""},
        {"http://h/v1/collections/c/exchanges/e/assets", "", "", ""},
        {"http://h/v2/exchanges/e", "", "", ""},
        {"http://h/v1/exchanges/%zz", "", "", ""},
        {"no url", "", "", ""},
    };
    for (const auto& [url, endpoint, id, filter] : cases) {
        EXPECT_EQ(KivUtil::ParseEndpoint(url), endpoint) << url;
        EXPECT_EQ(KivUtil::ParseExchangeContainerId(url), id) << url;
        EXPECT_EQ(KivUtil::ParseExchangeFilter(url), filter) << url;
    }
}

class OutgoingRelationships : public testing::Test {
protected:
    static json Link(const char* type, const char* from, const char* to, json components = nullptr) {
        return {{"type", type},
                {"from", {{"asset", {{"id", from}}}}},
                {"to", {{"asset", {{"id", to}}}}},
                {"components", {{"insert", components}}}};
    }

    /// Each as the two ends and the component key.
    std::vector<std::string> Query() const {
        std::vector<KivCustomId> ids;
        for (const char* id : {"a", "b", "c", "d", "e"}) {
            ids.emplace_back(IdFromKiv_t{}, id);
        }
        std::vector<std::string> found;
        for (const auto& [from, to, key] :
             KivTestUtil::QueryOutgoingRelationships(ids, directory_.Path().u16string(), {}, nullptr)) {
            found.push_back(from.Id() + to.Id() + key.value_or(""));
        }
        return found;
    }

    // Must be declared before file_, whose initializer uses it.
    kivtest::TemporaryDirectory directory_;
    std::filesystem::path file_ = directory_ / "output.payload.json";
    // The JSON library sorts the keys of an object, so "k" comes before "z" in the file, and the
    // query is expected to name "k".
    json payload_ = {{{"relationships",
                       {{"insert",
                         {Link("has", "a", "b", {{"z", {}}, {"k", {}}}), Link("has", "b", "c"),
                          Link("uses", "b", "e"), Link("has", "c", "d"), Link("uses", "e", "d"),
                          Link("uses", "e", "a"), Link("uses", "a", "e")}}}}}};
};

TEST_F(OutgoingRelationships, ReplayRemovalsEntryByEntry) {
    // A file that does not exist yet counts as one without relationships.
    EXPECT_THAT(Query(), testing::IsEmpty());
    kivtest::WriteFile(file_, payload_.dump());
    EXPECT_THAT(Query(), testing::ElementsAre("abk", "ae", "bc", "be", "cd", "ea", "ed"));

    // The first removal takes a to e. Removing "b" takes a to b with it; its "has" rule also
    // removes "c" and, by way of c, "d", and so e to d as well. The "uses" rule drops only b to e
    // and leaves "e" in place, so that e to a is all that remains.
    payload_.push_back(
        json::parse(R"({"relationships": {"remove": [{"id": "a => e"}]}, "assets": {"remove": [{"id": "b",
        "removeRelationships": [{"type": "has", "removeAssets": true}, {"type": "uses", "removeAssets": false}]}]}})"));
    kivtest::WriteFile(file_, payload_.dump());
    EXPECT_THAT(Query(), testing::ElementsAre("ea"));
}

TEST_F(OutgoingRelationships, PassOverWhatTheyDoNotRead) {
    kivtest::WriteFile(file_, payload_.dump());
    const auto expected = Query();

    // Before the relationships: texts with brackets, quotes and backslashes at every place in a block of
    // bytes, and more of them than the reader's buffer holds.
    json noise = json::array();
    for (int i = 0; i < 5'000; ++i) {
        // The lengths repeat after 131 and 7 rounds, which share no factor, so all 917 pairs of
        // them occur within the 5,000.
        noise.push_back({{"text", std::string(i % 131, 'x') + "]}\"[{\\" + std::string(i % 7, '\\')},
                         {"list", {i, {"]", "}"}, json::object()}}});
    }
    json entry = payload_.at(0);
    // Keys are written in sorted order, so "assets" and "other" both come before "relationships".
    entry["assets"] = {{"insert", noise}, {"remove", json::array()}};
    entry["other"] = noise;
    for (const std::string& text : {json::array({entry}).dump(), json::array({entry}).dump(1, '\t')}) {
        kivtest::WriteFile(file_, text);
        EXPECT_EQ(Query(), expected);
    }
}

TEST_F(OutgoingRelationships, SayWhyAFileCouldNotBeOpenedOrReadAndTellItFromOneOfTheWrongShape) {
    kivtest::WriteFile(file_, payload_.dump());
    const std::string path = file_.string();
    for (const int reason : {EIO, ENOMEM, EACCES}) {
        openFailure = reason;
        EXPECT_EQ(kivtest::ErrorOf([&] { Query(); }),
                  "Unable to read the file " + path + ": " + std::generic_category().message(reason));
        // Set back within the loop, since writing or reading a file later would fail as well.
        openFailure = 0;
    }
    // A file that has not been read as it stands, so that nothing of it is kept.
    kivtest::WriteFile(file_, payload_.dump(1));
    readFailure = EIO;
    EXPECT_EQ(kivtest::ErrorOf([&] { Query(); }), "Unable to read the file " + path + ": Input/output error");
    readFailure = 0;
    // The failed read must leave nothing behind: the same file, now readable, gives all seven
    // relationships.
    EXPECT_THAT(Query(), testing::SizeIs(7));

    // Valid JSON, but an object where a list of entries is needed, so the message is a different
    // one.
    kivtest::WriteFile(file_, "{}");
    EXPECT_EQ(kivtest::ErrorOf([&] { Query(); }), "Unable to use the file " + path);
}

TEST_F(OutgoingRelationships, RefuseTextsThatAreNoUtf8) {
    // A byte that never stands in UTF-8, and a low surrogate escaped alone, in what the query reads.
    for (const char* wrong : {"\xff", "\\udc00"}) {
        kivtest::WriteFile(
            file_,
            R"([{"relationships":{"insert":[{"type":"has","from":{"asset":{"id":"a"}},"to":{"asset":{"id":"b)" +
                std::string(wrong) + R"("}}}]}}])");
        EXPECT_THROW(Query(), FileException) << wrong;
    }
}

TEST_F(OutgoingRelationships, DoNotParseAnUnchangedFileAgain) {
    kivtest::WriteFile(file_, payload_.dump());
    const auto expected = Query();

    const auto time = last_write_time(file_);
    // Same size and, once the time is set back, same time, but no longer JSON: reading it again
    // would throw, so an equal answer proves that the earlier result was used.
    kivtest::WriteFile(file_, std::string(payload_.dump().size(), '?'));
    last_write_time(file_, time);
    EXPECT_EQ(Query(), expected);

    // A different time alone must be enough to have the file read again, and now its content is
    // refused.
    last_write_time(file_, time + std::chrono::seconds(1));
    EXPECT_THROW(Query(), FileException);
}

}  // namespace
