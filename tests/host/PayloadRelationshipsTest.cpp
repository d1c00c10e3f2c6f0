#include <cctype>
#include <cstdio>
#include <random>
#include <regex>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "host/kiv_util/PayloadRelationships.h"
#include "tests/support/Testing.h"

// The query's walk over a payload is held against the payload's meaning as a strict JSON reader sees it:
// whatever the texts hold and however the file is written, the same payload gives the same relationships.
// This file is built twice, the second time with the walk a byte at a time, as where the machine cannot
// compare bytes by the block.

namespace {

using namespace Vorn;
using nlohmann::json;

constexpr auto kNotAPayload = "not a payload";
/// So that every buffer boundary falls at every place of a block, and some buffers are smaller than one.
constexpr std::size_t kBuffers[] = {PayloadRelationships::kBufferBytes, 100, 64, 7};

class PayloadRelationshipsTest : public testing::Test {
protected:
    /// The relationships that start at the five assets, each as its ends and its component key, read with
    /// each of the buffers.
    std::vector<std::vector<std::string>> Outgoing(const std::string& payload) const {
        kivtest::WriteFile(file_, payload);
        std::vector<std::vector<std::string>> answers;
        for (const std::size_t bufferBytes : kBuffers) {
            std::vector<KivTestUtil::OutgoingRelationship> list;
            std::vector<std::string>& found = answers.emplace_back();
            try {
                const PayloadRelationships relationships(file_, bufferBytes);
                for (const char* id : {"a", "b-2", "c", "d", "e"}) {
                    relationships.AppendOutgoing(KivCustomId(IdFromKiv_t{}, id), list);
                }
            } catch (const web::json::json_exception&) {
                found.emplace_back(kNotAPayload);
            }
            for (const auto& [from, to, key] : list) {
                found.push_back(from.Id() + ">" + to.Id() + ":" + key.value_or("-"));
            }
        }
        return answers;
    }

    /// Expects `payload` to give what `plain`, a payload, gives.
    void ExpectAlike(const std::string& payload, const std::string& plain) const {
        const auto expected = Outgoing(plain);
        ASSERT_THAT(expected, testing::Each(testing::Not(testing::ElementsAre(kNotAPayload)))) << plain;
        ASSERT_EQ(Outgoing(payload), expected) << payload;
    }

    static json Link(const char* type, const char* from, const char* to, json components = nullptr) {
        return {{"type", type},
                {"from", {{"asset", {{"id", from}}}}},
                {"to", {{"asset", {{"id", to}}}}},
                {"components", {{"insert", components}}}};
    }

    /// Two entries with relationships, removes and an asset remove, with room for what `Place` puts there.
    static json Base() {
        return json::array({{{"relationships",
                              {{"insert",
                                {Link("has", "a", "b-2", {{"z", 1}, {"k", 2}}), Link("has", "b-2", "c"),
                                 Link("uses", "b-2", "e"), Link("has", "c", "d"), Link("uses", "e", "d"),
                                 Link("uses", "e", "a"), Link("uses", "a", "e")}}}},
                             {"assets", {{"insert", {{{"id", "a"}, {"components", {{"name", "A"}}}}}}}}},
                            {{"relationships", {{"remove", {{{"id", "a => e"}}}}}},
                             {"assets",
                              {{"remove",
                                {{{"id", "d"},
                                  {"removeRelationships",
                                   {{{"type", "has"}, {"removeAssets", true}},
                                    {{"type", "uses"}, {"removeAssets", false}}}}}}}}}}});
    }

    kivtest::TemporaryDirectory directory_;
    std::filesystem::path file_ = directory_ / "output.payload.json";
};

/// Where a payload may hold what the walk must pass over or read alike: `value` there, as a member, a key
/// or an element. Texts stand in every place.
const std::vector<std::pair<const char*, std::function<void(json&, const json&)>>> kPlaces = {
    {"a member of an entry", [](json& p, const json& v) { p[0]["note"] = v; }},
    {"a key of an entry",
     [](json& p, const json& v) { p[0][v.is_string() ? v.get<std::string>() : "k"] = v; }},
    {"an entry", [](json& p, const json& v) { p.insert(p.begin(), v); }},
    {"deep in what the entry inserts",
     [](json& p, const json& v) {
         p[0]["assets"]["insert"][0]["components"]["v"] = {v, {v}};
     }},
    {"a member of the relationships", [](json& p, const json& v) { p[0]["relationships"]["note"] = v; }},
    {"a member of a relationship insert",
     [](json& p, const json& v) { p[0]["relationships"]["insert"][1]["note"] = v; }},
    {"a component of a relationship",
     [](json& p, const json& v) { p[0]["relationships"]["insert"][0]["components"]["insert"]["k"] = v; }},
    {"a member of an asset remove", [](json& p, const json& v) { p[1]["assets"]["remove"][0]["note"] = v; }},
    {"a member of a rule",
     [](json& p, const json& v) { p[1]["assets"]["remove"][0]["removeRelationships"][0]["n"] = v; }},
};

/// The places that lie in the records that the query reads, rather than passes over. A name that is no
/// place's fails the test that asks.
const auto& ReadPlaces() {
    static const auto places = [] {
        std::vector<std::pair<const char*, std::function<void(json&, const json&)>>> found;
        for (const std::string_view name :
             {"a member of a relationship insert", "a component of a relationship",
              "a member of an asset remove", "a member of a rule"}) {
            const auto place =
                std::ranges::find(kPlaces, name, [](const auto& p) { return std::string_view(p.first); });
            if (place == kPlaces.end()) {
                throw std::logic_error("no place is named " + std::string(name));
            }
            found.push_back(*place);
        }
        return found;
    }();
    return places;
}

TEST_F(PayloadRelationshipsTest, AnEscapeAnywhereReadsAsThePlainTextWould) {
    // Each escape, and the plain bytes of the same length put in its place. A text that holds it also holds
    // brackets and quotes, so that a walk that loses its place finds something.
    const std::pair<std::string, std::string> escapes[] = {
        {R"(\")", "qq"},
        {R"(\\)", "ss"},
        {R"(\/)", "//"},
        {R"(\b)", "bb"},
        {R"(\f)", "ff"},
        {R"(\n)", "nn"},
        {R"(\r)", "rr"},
        {R"(\t)", "tt"},
        {R"(\u00e9)", "uuuuuu"},
        {R"(\u002d)", "------"},
        {R"(\ud83d\ude00)", "pppppppppppp"},
        {R"(\\\")", "bbbb"},
        {R"(\\\\\\)", "xxxxxx"},
    };
    constexpr auto kMark = "\x01";
    for (const auto& [place, put] : kPlaces) {
        SCOPED_TRACE(place);
        for (std::size_t offset = 0; offset < 64; ++offset) {
            json payload = Base();
            put(payload, std::string(offset, 'x') + kMark + "]}\"{[ \"]");
            const std::string text = payload.dump();
            const std::size_t mark = text.find(R"(\u0001)");
            for (const auto& [escape, plain] : escapes) {
                ExpectAlike(std::string(text).replace(mark, 6, escape),
                            std::string(text).replace(mark, 6, plain));
            }
        }
    }
}

TEST_F(PayloadRelationshipsTest, NamesAndIdsReadTheSameWrittenWithEscapes) {
    const std::string plain = Base().dump();
    // Every letter and hyphen of every text, and each of them alone.
    std::vector<std::string> escaped{""};
    for (std::size_t i = 0; i < plain.size(); ++i) {
        escaped.push_back(plain.substr(0, i));
    }
    const auto escape = [](char c) {
        char code[7];
        std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(c));
        return std::string(code);
    };
    bool isInText = false;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const char c = plain[i];
        const bool isEscapable =
            isInText && c != '"' && (std::isalpha(static_cast<unsigned char>(c)) || c == '-');
        isInText = isInText != (c == '"');
        escaped[0] += isEscapable ? escape(c) : std::string(1, c);
        if (isEscapable) {
            escaped[i + 1] += escape(c) + plain.substr(i + 1);
        }
    }
    for (const std::string& text : escaped) {
        if (text.size() > plain.size()) {
            ASSERT_EQ(json::parse(text), Base());
            ExpectAlike(text, plain);
        }
    }
}

TEST_F(PayloadRelationshipsTest, AMemberReadsAsTheNameThatItsEscapesSpellAndNoOther) {
    // The names that the walk looks for, and names that begin or end as they do, in the places of the
    // entry's relationships and of their inserts: written plain, with each letter escaped alone, and with
    // all of them escaped.
    const std::string names[] = {"relationships",  "assets", "remove",  "insert",  "relationship",
                                 "relationshipsx", "asset",  "assetsx", "xassets", "inser",
                                 "insertt",        "Insert", "a",       ""};
    const auto escaped = [](const std::string& name, std::size_t which) {
        std::string text;
        for (std::size_t i = 0; i < name.size(); ++i) {
            char code[7];
            std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned>(name[i]));
            text += i == which || which == name.size() ? std::string(code) : std::string(1, name[i]);
        }
        return text;
    };
    const std::string base = Base().dump();
    for (const std::string& site : {std::string(R"("relationships")"), std::string(R"("insert")")}) {
        for (const std::string& name : names) {
            for (std::size_t which = 0; which <= name.size() + 1; ++which) {
                const std::string written =
                    std::string(base).replace(base.find(site), site.size(), '"' + escaped(name, which) + '"');
                ExpectAlike(written, json::parse(written).dump());
            }
        }
        // Characters beyond ASCII whose last byte is that of a letter of the name.
        for (const std::string name :
             {R"(\u0172elationships)", R"(relationship\u0173)", R"(\u0169nsert)", R"(\u4e69nsert)"}) {
            const std::string written =
                std::string(base).replace(base.find(site), site.size(), '"' + name + '"');
            ExpectAlike(written, json::parse(written).dump());
        }
    }
}

TEST_F(PayloadRelationshipsTest, NumbersOfEverySizeAreAllPassedOver) {
    const std::string numbers[] = {
        "-0",
        "1.5e-7",
        "1.7976931348623157e308",
        "1e400",
        "-1E+400",
        "1e-400",
        std::string(400, '9'),
        "-" + std::string(500, '1') + "." + std::string(500, '2') + "e-5000",
    };
    for (const auto& [place, put] : kPlaces) {
        SCOPED_TRACE(place);
        json payload = Base();
        put(payload, 12345);
        const std::string text = payload.dump();
        for (const std::string& number : numbers) {
            std::string written = text;
            for (std::size_t at = 0; (at = written.find("12345", at)) != std::string::npos;
                 at += number.size()) {
                written.replace(at, 5, number);
            }
            ExpectAlike(written, text);
        }
    }
}

TEST_F(PayloadRelationshipsTest, WhatIsNoNumberIsRefusedInTheRecordsThatAreRead) {
    // Also beside a number beyond a double, which has the record read again.
    const std::string wrong[] = {"01", "-", "1.e+-5", "1.", "1e", "-.5", "--1", "1e5.5", "00"};
    for (const auto& [place, put] : ReadPlaces()) {
        SCOPED_TRACE(place);
        json payload = Base();
        put(payload, 12345);
        const std::string text = payload.dump();
        // The record with the number is read, and means what it meant without it.
        ExpectAlike(text, Base().dump());
        for (const std::string& number : wrong) {
            for (const std::string& beside : {std::string("12345"), std::string("1e400")}) {
                std::string written = text;
                const std::size_t at = written.find("12345");
                written.replace(at, 5, "[" + beside + "," + number + "]");
                ASSERT_FALSE(json::accept(written)) << written;
                EXPECT_THAT(Outgoing(written), testing::Each(testing::ElementsAre(kNotAPayload))) << written;
            }
        }
        // Generated runs of the bytes that numbers are made of, beside a number beyond a double, held against
        // JSON's grammar for numbers (the reference refuses those beyond a double): what it takes reads as a
        // plain number would, and the rest is refused.
        static const std::regex kJsonNumber(R"(-?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?)");
        std::mt19937 random(7);
        for (int i = 0; i < 300; ++i) {
            constexpr std::string_view kBytes = "0123456789+-.eE";
            std::string number(std::uniform_int_distribution<std::size_t>(1, 8)(random), '0');
            for (char& c : number) {
                c = kBytes[std::uniform_int_distribution<std::size_t>(0, kBytes.size() - 1)(random)];
            }
            std::string written = text;
            written.replace(written.find("12345"), 5, "[1e400," + number + "]");
            if (std::regex_match(number, kJsonNumber)) {
                std::string plain = text;
                ExpectAlike(written, plain.replace(plain.find("12345"), 5, "[0,0]"));
            } else {
                EXPECT_THAT(Outgoing(written), testing::Each(testing::ElementsAre(kNotAPayload))) << number;
            }
        }
    }
}

TEST_F(PayloadRelationshipsTest, WhatIsNoUtf8IsRefusedInTheRecordsThatAreReadAndTheRestIsRead) {
    // A continuation alone, a lead byte without its continuation, overlong forms, a surrogate, a code point
    // beyond U+10FFFF, bytes that never stand in UTF-8, and surrogates escaped alone. Beside them, the
    // longest and the last forms of each length, which are UTF-8.
    const std::string wrong[] = {"\x80",
                                 "\xc3",
                                 "\xc0\xaf",
                                 "\xe0\x80\x80",
                                 "\xed\xa0\x80",
                                 "\xf4\x90\x80\x80",
                                 "\xf8\x88\x80\x80\x80",
                                 "\xff",
                                 R"(\ud800)",
                                 R"(\udc00)",
                                 R"(\udfff)",
                                 "a\xe2\x82"};
    const std::string right[] = {"\xc3\xa9",     "\xdf\xbf",         "\xef\xbf\xbf",
                                 "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf", R"(\ud83d\ude00)"};
    for (const auto& [place, put] : ReadPlaces()) {
        SCOPED_TRACE(place);
        json payload = Base();
        put(payload, json::array({12345, "mark"}));
        const std::string text = payload.dump();
        // Also where a number beyond a double has the record read again; and in an id and in a key.
        for (const std::string& beside : {std::string("12345"), std::string("1e400")}) {
            std::string marked = text;
            marked.replace(marked.find("12345"), 5, beside);
            for (const std::string& at :
                 {std::string("\"mark\""), std::string("\"b-2\""), std::string("\"k\"")}) {
                const std::size_t where = marked.find(at) + at.size() - 1;
                for (const std::string& bytes : wrong) {
                    const std::string written = std::string(marked).insert(where, bytes);
                    ASSERT_FALSE(json::accept(written)) << written;
                    EXPECT_THAT(Outgoing(written), testing::Each(testing::ElementsAre(kNotAPayload)))
                        << written;
                }
            }
            for (const std::string& bytes : right) {
                const std::string written = std::string(marked).insert(marked.find("\"mark\"") + 5, bytes);
                // The reference refuses numbers beyond a double.
                ASSERT_TRUE(json::accept(written) || beside != "12345") << written;
                ExpectAlike(written, text);
            }
        }
    }
}

TEST_F(PayloadRelationshipsTest, AListOfRecordsThatIsNotJsonIsRefused) {
    // Commas too many or too few in each list of records that is read.
    const std::string text = Base().dump();
    const std::pair<std::string, std::string> changes[] = {
        {R"({"id":"a => e"}])", R"({"id":"a => e"},])"},
        {R"([{"id":"a => e"})", R"([,{"id":"a => e"})"},
        {R"("type":"has"},{"components")", R"("type":"has"}{"components")"},
        {R"("type":"has"},{"components")", R"("type":"has"},,{"components")"},
        {R"("type":"uses"}]}])", R"("type":"uses"}]},])"},
    };
    for (const auto& [from, to] : changes) {
        ASSERT_NE(text.find(from), std::string::npos) << from;
        const std::string written = std::string(text).replace(text.find(from), from.size(), to);
        ASSERT_FALSE(json::accept(written)) << written;
        EXPECT_THAT(Outgoing(written), testing::Each(testing::ElementsAre(kNotAPayload))) << to;
    }
}

TEST_F(PayloadRelationshipsTest, WhatIsPassedOverGivesOneAnswerWhateverTheBufferAndTheWalk) {
    // A backslash outside any text, where valid JSON has none, in a value that the walk passes over: before a
    // quote, which it escapes as it would in a text, and before brackets, which count all the same. It falls
    // at every place of a block, and of the buffers.
    const std::string relationships =
        R"({"relationships":{"insert":[{"from":{"asset":{"id":"a"}},"to":{"asset":{"id":"b"}},"type":"t"}]},)";
    const std::string pad = R"(,{"pad":")" + std::string(100, 'p') + R"("}])";
    for (const std::string_view note : {R"( \"x": 1})", R"( \{"x": 1}})", R"( \}"x": 1})", R"( \\"x": 1})"}) {
        for (std::size_t offset = 0; offset < 64; ++offset) {
            const std::string text = "[" + relationships + R"("note":{"o":")" + std::string(offset, 'o') +
                                     "\"," + std::string(note) + "}" + pad;
            const auto answers = Outgoing(text);
            EXPECT_THAT(answers, testing::Each(answers.front())) << text;
        }
    }
}

TEST_F(PayloadRelationshipsTest, ARecordThatCannotBeReadAgainIsAFailureOfReadingIt) {
    // A number beyond a double has its record read again, from where it began, which a pipe cannot go back
    // to.
    json payload = Base();
    ReadPlaces().front().second(payload, 1);
    std::string text = payload.dump();
    text.replace(text.find(R"("note":1)"), 8, R"("note":1e400)");
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(ends[1]);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(fdopen(ends[0], "rb"), std::fclose);
    try {
        PayloadRelationships{file.get()};
        ADD_FAILURE() << "read";
    } catch (const std::system_error& unread) {
        EXPECT_EQ(unread.code(), std::errc::invalid_seek);
    }
}

/// Random payloads, as a strict reader sees them, written in many ways.
class Generated {
public:
    explicit Generated(unsigned seed) : random_(seed) {}

    json Payload() {
        json payload = json::array();
        for (int entry = Below(6); entry >= 0; --entry) {
            payload.push_back(Chance(8) ? Value(2) : Entry());
        }
        return payload;
    }

    /// As JSON allows: escapes where there need be none, and whitespace between any two tokens.
    std::string Write(const json& value) {
        std::string text;
        Write(value, text);
        return text;
    }

private:
    int Below(int bound) { return std::uniform_int_distribution(0, bound - 1)(random_); }
    bool Chance(int outOf) { return Below(outOf) == 0; }

    std::string Id() { return std::string(1, "abcde"[Below(5)]) + (Chance(2) ? "" : "-2"); }
    std::string Text() {
        static constexpr std::string_view kBytes = "xy\"\\/[]{},:\t\n\x01 \xc3\xa9-";
        // Runs of backslashes and quotes, long and short, that cross blocks of the file anywhere.
        if (Chance(6)) {
            const std::string run(static_cast<std::size_t>(Below(70)), '\\');
            return run + (Chance(2) ? "\"]" : "") + run.substr(0, static_cast<std::size_t>(Below(3)));
        }
        std::string text;
        for (int i = Below(Chance(4) ? 200 : 12); i > 0; --i) {
            const char c = kBytes[static_cast<std::size_t>(Below(static_cast<int>(kBytes.size())))];
            text += c == '\xc3' ? "\xc3\xa9" : c == '\xa9' ? "z" : std::string(1, c);
        }
        return text;
    }
    json Value(int depth) {
        switch (depth == 0 ? Below(3) : Below(5)) {
            case 0: return Text();
            case 1: return Chance(2) ? json(Below(1000) - 500) : json(nullptr);
            case 2: return Chance(2);
            case 3: {
                json list = json::array();
                for (int i = Below(4); i > 0; --i) {
                    list.push_back(Value(depth - 1));
                }
                return list;
            }
            default: {
                json record = json::object();
                for (int i = Below(4); i > 0; --i) {
                    record[Chance(3) ? "insert" : Text()] = Value(depth - 1);
                }
                return record;
            }
        }
    }
    json Entry() {
        json inserts = json::array();
        for (int i = Below(5); i > 0; --i) {
            json link = {{"type", Chance(2) ? "has" : "uses"},
                         {"from", {{"asset", {{"id", Id()}}}}},
                         {"to", {{"asset", {{"id", Id()}}}}}};
            if (Chance(2)) {
                link["components"] = {{"insert", {{Text(), Value(1)}, {Text(), Value(1)}}}};
            }
            link[Text()] = Value(2);
            inserts.push_back(link);
        }
        json entry = {{"relationships", {{"insert", inserts}, {Text(), Value(2)}}}, {Text(), Value(3)}};
        if (Chance(2)) {
            entry["relationships"]["remove"] = {{{"id", Id() + " => " + Id()}, {Text(), Value(1)}}};
        }
        if (Chance(3)) {
            entry["assets"] = {
                {"remove",
                 {{{"id", Id()}, {"removeRelationships", {{{"type", "has"}, {"removeAssets", Chance(2)}}}}}}},
                {"insert", Value(3)}};
        }
        return entry;
    }

    void Space(std::string& text) {
        static constexpr std::string_view kSpaces[] = {"", "", "", " ", "\n\t", "\r\n  "};
        text += kSpaces[static_cast<std::size_t>(Below(6))];
    }
    void WriteText(const std::string& value, std::string& text) {
        text += '"';
        for (const char c : value) {
            const auto byte = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\' || byte < 0x20 || (byte < 0x80 && Chance(6))) {
                char code[7];
                std::snprintf(code, sizeof code, "\\u%04x", byte);
                text += c == '/' && Chance(2) ? "\\/" : code;
            } else {
                text += c;
            }
        }
        text += '"';
    }
    void Write(const json& value, std::string& text) {
        Space(text);
        if (value.is_object()) {
            text += '{';
            const char* comma = "";
            for (const auto& [key, member] : value.items()) {
                text += comma;
                Space(text);
                WriteText(key, text);
                Space(text);
                text += ':';
                Write(member, text);
                comma = ",";
            }
            Space(text);
            text += '}';
        } else if (value.is_array()) {
            text += '[';
            const char* comma = "";
            for (const json& element : value) {
                text += comma;
                Write(element, text);
                comma = ",";
            }
            Space(text);
            text += ']';
        } else if (value.is_string()) {
            WriteText(value.get<std::string>(), text);
        } else {
            text += value.dump();
        }
        Space(text);
    }

    std::mt19937 random_;
};

TEST_F(PayloadRelationshipsTest, GeneratedPayloadsReadAsAStrictReaderReadsThem) {
    Generated generated(20'261'230);
    for (int i = 0; i < 300; ++i) {
        const json payload = generated.Payload();
        const std::string written = generated.Write(payload);
        ASSERT_EQ(json::parse(written), payload);
        ExpectAlike(written, payload.dump());
    }
}

TEST_F(PayloadRelationshipsTest, AMutatedPayloadIsReadAlikeOrRefusedWithoutHarm) {
    Generated generated(7);
    std::mt19937 random(11);
    constexpr std::string_view kBytes = "\"\\[]{},:0 a";
    int alike = 0;
    for (int i = 0; i < 2'000; ++i) {
        std::string text = generated.Write(generated.Payload());
        text[random() % text.size()] = kBytes[random() % kBytes.size()];
        const json read = json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (read.is_discarded() || !read.is_array() || json::parse(read.dump()) != read) {
            Outgoing(text);
            continue;
        }
        ++alike;
        ASSERT_EQ(Outgoing(text), Outgoing(read.dump())) << text;
    }
    EXPECT_GT(alike, 100);
}

}  // namespace
