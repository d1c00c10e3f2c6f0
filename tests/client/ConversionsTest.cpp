// Single values in JSON, text and parts, and the bytes of a multipart body.

#include <bit>
#include <cmath>
#include <limits>
#include <locale>
#include <random>

#include <gmock/gmock.h>

#include "client/runtime/ModelBase.h"
#include "tests/client/Streams.h"

namespace kivtest {
namespace {

using namespace norvane::kiv::client::model;
using Json = web::json::value;
using testing::Pair;
using testing::StrEq;
using testing::ThrowsMessage;
using utility::datetime;

/// The result of reading `json` over `value`, and what is then in it.
template <class T>
std::pair<bool, T> FromJson(const std::string& json, T value) {
    // `value` enters as what the target held before. That tells a target that was reset from one
    // left alone: a 9 that comes back as 0 was overwritten, one that comes back as 9 was not
    // touched.
    const bool ok = ModelBase::fromJson(Json::parse(json), value);
    return {ok, value};
}

template <class T>
std::pair<bool, T> FromString(const std::string& text, T value) {
    const bool ok = ModelBase::fromString(text, value);
    return {ok, value};
}

template <class T>
std::pair<bool, T> FromPart(const std::shared_ptr<HttpContent>& part, T value) {
    const bool ok = ModelBase::fromHttpContent(part, value);
    return {ok, value};
}

constexpr char kDateText[] = "2024-02-29T12:00:00.5Z";
const datetime kDate = datetime::from_string(kDateText, datetime::ISO_8601);

TEST(Conversions, JsonOfTheWrongTypeLeavesTheDefault) {
    // A refused value does not leave the old one in place: the target is reset to the default of
    // its type, which is 0, an empty string, false, NaN for a float and `datetime()` for a date.
    EXPECT_THAT(FromJson<int32_t>("2.5", 9), Pair(false, 0));
    EXPECT_THAT(FromJson<int32_t>(R"("7")", 9), Pair(false, 0));
    EXPECT_THAT(FromJson<int64_t>("true", 9), Pair(false, 0));
    EXPECT_THAT(FromJson<std::string>("7", "old"), Pair(false, ""));
    EXPECT_THAT(FromJson("1", true), Pair(false, false));
    EXPECT_THAT(FromJson("null", 1.0f), Pair(false, testing::IsNan()));
    EXPECT_THAT(FromJson("null", kDate), Pair(false, datetime()));
    EXPECT_THAT(FromJson(R"("soon")", kDate), Pair(false, datetime()));
    // Null and unreadable text give false for a date, but a number throws, so a caller cannot rely
    // on the result alone.
    EXPECT_THROW(FromJson("7", kDate), web::json::json_exception);
}

TEST(Conversions, WideIntegersAreExactCutOrSaturated) {
    using Limits = std::numeric_limits<int64_t>;
    // 9007199254740993 is 2^53 + 1, the first whole number that a double cannot hold; a detour
    // through one would give ...992. Fractions are cut towards zero, so -2.9 becomes -2, and
    // numbers out of range stop at the nearest limit.
    EXPECT_THAT(FromJson<int64_t>("9007199254740993", 0), Pair(true, 9007199254740993));
    EXPECT_THAT(FromJson<int64_t>("-2.9", 0), Pair(true, -2));
    EXPECT_THAT(FromJson<int64_t>("1e300", 0), Pair(true, Limits::max()));
    EXPECT_THAT(FromJson<int64_t>("-1e300", 0), Pair(true, Limits::min()));
}

TEST(Conversions, TextIsReadLeniently) {
    // Text succeeds where JSON would not: a word read as a number gives true and 0. A string takes
    // one word, without the space before it.
    EXPECT_THAT(FromString<int32_t>("many", 9), Pair(true, 0));
    EXPECT_THAT(FromString<std::string>(" two words", ""), Pair(true, "two"));
    EXPECT_THAT(FromString("1", false), Pair(true, true));
    // Only "1" stands for true in these cases; the word "true" reads as false.
    EXPECT_THAT(FromString("true", true), Pair(true, false));
    EXPECT_THAT(FromString("2", true), Pair(true, false));
    // Unlike the JSON reader, this one keeps the old date when it fails.
    EXPECT_THAT(FromString("soon", kDate), Pair(false, kDate));
    // A list is added to, not replaced, and a lone text counts as one element.
    EXPECT_THAT(FromString<std::vector<std::string>>(R"("lone")", {"first"}),
                Pair(true, testing::ElementsAre("first", "lone")));
}

TEST(Conversions, PartsAreReadWholeAndMoreThanOnce) {
    const auto part = Part("", "two wörds 🙂");
    // The second reading gives the same text, so the first must not leave the part's stream used
    // up.
    EXPECT_THAT(FromPart<std::string>(part, ""), Pair(true, "two wörds 🙂"));
    EXPECT_THAT(FromPart<std::string>(part, ""), Pair(true, "two wörds 🙂"));
    // A part that holds no date still gives true, with a default date, whereas the same kind of
    // text given to `fromString` gives false.
    EXPECT_THAT(FromPart(part, kDate), Pair(true, datetime()));
    // A null part is refused and leaves the target alone. A part without data is accepted and
    // empties it.
    EXPECT_THAT(FromPart<int32_t>(nullptr, 9), Pair(false, 9));
    EXPECT_THAT(FromPart<std::string>(std::make_shared<HttpContent>(), "old"), Pair(true, ""));
    EXPECT_THROW(FromPart<std::string>(Part("", "\xff"), ""), std::range_error);
}

TEST(Conversions, NumbersIgnoreTheGlobalLocale) {
    // Under this locale a plain stream would write 1234567 as "1.234.567" and would not take the
    // point in "2.5" as a decimal one.
    struct German : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The new locale owns the facet and deletes it.
    const auto previous = std::locale::global(std::locale(std::locale::classic(), new German));
    EXPECT_EQ(ModelBase::toString(1234567), "1234567");
    EXPECT_EQ(ModelBase::toString(1234567.0), "1.23457e+06");
    EXPECT_THAT(FromString("2.5", 0.0), Pair(true, 2.5));
    // The global locale is shared by the whole process, so the tests that follow need the old one
    // back. The expectations above do not return early, so this line is reached after a mismatch
    // too.
    std::locale::global(previous);
}

TEST(Conversions, SharedDatesTravelAsJson) {
    const auto part = ModelBase::toHttpContent("when", std::make_shared<datetime>(kDate), "");
    EXPECT_EQ(Written(*part), std::string("\"") + kDateText + '"');
    // The target starts as a null pointer, so the reader has to create the date itself.
    EXPECT_THAT(FromPart(part, std::shared_ptr<datetime>()), Pair(true, testing::Pointee(kDate)));
}

TEST(Conversions, APartTravelsAsJson) {
    // The name is not part of the JSON. The bytes travel as Base64: ff fe splits into the six-bit
    // groups 63, 63 and 56, which give "//4" and one padding sign.
    const auto json = ModelBase::toJson(Part("name", "\xff\xfe", "a.bin", "x/y"));
    EXPECT_EQ(
        json.serialize(),
        R"({"ContentDisposition":"form-data","ContentType":"x/y","FileName":"a.bin","InputStream":"//4="})");

    // A null pointer is refused, not filled: for a part, unlike a shared date, the caller has to
    // supply the object.
    std::shared_ptr<HttpContent> part;
    EXPECT_FALSE(ModelBase::fromJson(json, part));
    part = std::make_shared<HttpContent>();
    EXPECT_TRUE(ModelBase::fromJson(json, part));
    EXPECT_EQ(ModelBase::toJson(part), json);

    // The wrong type spoils the file name that comes with it: it ends up empty, neither "b.bin"
    // nor the earlier "a.bin". The disposition, which this JSON lacks, keeps its value.
    EXPECT_FALSE(ModelBase::fromJson(Json::parse(R"({"ContentType":1,"FileName":"b.bin"})"), part));
    EXPECT_EQ(part->getFileName(), "");
    EXPECT_EQ(part->getContentDisposition(), "form-data");
}

/// What `appendJson` adds to a text that holds something already.
template <class T>
std::string Appended(const T& value) {
    std::string text = "before";
    ModelBase::appendJson(text, value);
    return text.substr(std::string_view("before").size());
}

TEST(Conversions, JsonTextIsTheLibrarysByteForByte) {
    std::string everyCharacter;
    // Runs through all 255 character values except NUL: the counter wraps round to 0, which ends
    // the loop.
    for (char code = 1; code != 0; ++code) {
        everyCharacter += code;
    }
    EXPECT_EQ(Appended(everyCharacter + "é🔩"), Json::string(everyCharacter + "é🔩").serialize());
    // Strings are searched several bytes at a time: an escape at any place of a long string.
    for (const char special : {'"', '\\', '\x01', '\x1f'}) {
        // Twenty is no multiple of 8 or 16, so the places lie both within whole blocks of those
        // sizes and in the rest after them.
        for (size_t place = 0; place < 20; ++place) {
            std::string text(20, 'a');
            text[place] = special;
            EXPECT_EQ(Appended(text), Json::string(text).serialize());
        }
    }
    EXPECT_EQ(Appended(kDate), ModelBase::toJson(kDate).serialize());
    EXPECT_EQ(Appended(0.1f), ModelBase::toJson(0.1f).serialize());
    EXPECT_EQ(Appended(false), "false");
    for (const int64_t number : {std::numeric_limits<int64_t>::min(), int64_t{-1}, int64_t{0},
                                 std::numeric_limits<int64_t>::max()}) {
        EXPECT_EQ(Appended(number), ModelBase::toJson(number).serialize());
        EXPECT_EQ(Appended(static_cast<int32_t>(number)),
                  ModelBase::toJson(static_cast<int32_t>(number)).serialize());
    }

    // Real numbers of every magnitude, and as many more from random bits.
    std::vector<double> reals = {0.0,  -0.0, 1.0,    -2.5,    0.1,     1e21,
                                 1e-7, 1e17, 5e-324, 1.5e300, 2.2e-16, 123456789012345680.0};
    // The fixed seed makes a mismatch repeatable.
    std::mt19937_64 bits(7);
    while (reals.size() < 20'000) {
        // Random bits spread the exponents evenly, which random numbers from a range would not.
        // NaN and the infinities are left out because JSON has no form for them.
        if (const double real = std::bit_cast<double>(bits()); std::isfinite(real)) {
            reals.push_back(real);
        }
    }
    for (const double real : reals) {
        // Stops at the first mismatch, as a mistake in the format could otherwise be reported
        // thousands of times.
        ASSERT_EQ(Appended(real), ModelBase::toJson(real).serialize()) << real;
    }

    // Among these are the largest unsigned and the smallest signed 64-bit integer, an empty key,
    // and an object that keeps "z" before "a" because it was told to keep its order.
    const Json values[] = {
        Json::parse(R"({"b":[1.5e-7,-0.1,[],{}],"a":{"\"\\\n":null,"t":true},"":18446744073709551615})"),
        Json::parse(R"([-9223372036854775808,"\u0001\u001f\u007f/é",[[[]]],false])"),
        Json::object({{"z", Json::number(uint32_t{7})}, {"a", Json::string(everyCharacter)}},
                     /*keep_order=*/true),
        Json::number(-0.0),
        Json(),
    };
    for (const Json& value : values) {
        EXPECT_EQ(Appended(value), value.serialize());
    }
}

TEST(Base64, FollowsRfc4648) {
    // The last case needs its length spelled out because it contains a NUL. Its first three bytes,
    // fb ff 00, give the groups 62, 63, 60 and 0, hence "+/8A"; the byte left over gives two
    // characters and two padding signs.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foobar", "Zm9vYmFy"}, {{"\xfb\xff\0\x80", 4}, "+/8AgA=="}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(ModelBase::toBase64(std::make_shared<std::stringstream>(bytes)), text);
        EXPECT_EQ(Rest(ModelBase::fromBase64(text)), bytes);
    }
    EXPECT_EQ(ModelBase::toBase64("ö"), "w7Y=");
}

TEST(Base64, RefusesMalformedText) {
    constexpr char kCharacter[] = "Non-Valid Character in Base 64!";
    constexpr char kPadding[] = "Invalid Padding in Base 64!";
    // A text whose length is no multiple of four, such as "Zm9", is reported as a bad character,
    // not as bad padding.
    const std::pair<std::string, std::string> cases[] = {{"Zm9", kCharacter},
                                                         {"Zm 9", kCharacter},
                                                         {"Zg==Zg==", kPadding},
                                                         {"Z===", kPadding},
                                                         {"=", kPadding}};
    for (const auto& entry : cases) {
        EXPECT_THAT([&] { ModelBase::fromBase64(entry.first); },
                    ThrowsMessage<web::json::json_exception>(StrEq(entry.second)));
    }
}

TEST(Multipart, WritesEveryPartThatHasDataWhole) {
    const auto file = Part("a", std::string("\0\xff", 2), "ä.bin", "x/y");
    // Reading past the end leaves the stream at its end with its error flags set. The form has to
    // reset both before it writes, or the part would come out empty.
    std::string exhausting;
    *file->getData() >> exhausting >> exhausting;

    MultipartFormData form("B");
    form.add(Part("a", ""));
    // This part has no data at all and is left out, whereas the one before it has empty data and
    // is written with an empty body.
    form.add(std::make_shared<HttpContent>());
    form.add(file);
    form.add(Part("", "v"));

    using namespace std::string_literals;
    // The literal suffix keeps the NUL, at which an ordinary literal would end.
    EXPECT_EQ(Written(form),
              "\r\n--B\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\n"
              "\r\n--B\r\nContent-Disposition: form-data; name=\"a\"; filename=\"ä.bin\"\r\n"
              "Content-Type: x/y\r\n\r\n\0\xff"
              "\r\n--B\r\nContent-Disposition: form-data\r\n\r\nv"
              "\r\n--B--\r\n"s);
    // Two parts have this name; the one added later is found.
    EXPECT_EQ(form.getContent("a"), file);
}

TEST(Multipart, NoFieldBreaksOutOfItsHeader) {
    // A line break taken over as it is would start a header of its own, here `Evil`. Breaks are
    // therefore written as %0D and %0A in all four fields. Quotes become %22 in the two names but
    // stay in the content type, where they belong to the syntax. A percent sign and a backslash
    // are left as they are.
    const auto part = Part("n\"\r\n%", "v", "f\"\n\\", "x/y; q=\"1\"\r\nEvil: 1");
    part->setContentDisposition("form-data\nEvil: 2");
    MultipartFormData form("B");
    form.add(part);
    EXPECT_EQ(Written(form),
              "\r\n--B\r\nContent-Disposition: form-data%0AEvil: 2; name=\"n%22%0D%0A%\"; "
              "filename=\"f%22%0A\\\"\r\n"
              "Content-Type: x/y; q=\"1\"%0D%0AEvil: 1\r\n\r\nv\r\n--B--\r\n");
}

TEST(Multipart, BoundariesAreRandomUuids) {
    const auto boundary = MultipartFormData().getBoundary();
    // The fixed 4 and the digit from 8 to b are the version and the variant of a random UUID.
    EXPECT_THAT(boundary,
                testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    EXPECT_NE(boundary, MultipartFormData().getBoundary());
}

}  // namespace
}  // namespace kivtest
