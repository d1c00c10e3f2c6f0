/*
 * Checks the JSON of single assets and the exact bytes of serialized geometry, without running a
 * consumer. The fixture is itself the universe that asset creation asks for properties, so a test
 * first fills properties_ and then calls Write. BytesOf does the same job for geometry: it wraps
 * content in an object, views it as the interface that the serializer takes and returns the bytes.
 */
#include <cmath>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "host/kiv_util/KivJSONUtil.h"
#include "host/kiv_util/KivProtoUtil.h"
#include "host/scene/ObjectView.h"

namespace {

using namespace Vorn;
using namespace Vorn::Scene;
using namespace std::string_literals;
using nlohmann::json;

class AssetWriter : public testing::Test, public IUniverse {
protected:
    const PropertyDatabase* Properties() const override { return &properties_; }

    web::json::value Write(const Object& object) const {
        return KivJSONUtil::CreateAsset(ObjectView::Of(object)->AsObject(),
                                        {exchange_.get(), nullptr, nullptr, this})
            .json;
    }

    template <class Kind, class Serialize>
    static std::string BytesOf(Content content, Serialize serialize) {
        const Object object{.content = std::move(content)};
        // The view is a temporary that lives to the end of this statement, so the serializer has
        // to finish its work within it. The cast to a reference throws if the content is not of
        // the Kind asked for.
        const Blob blob = serialize(dynamic_cast<const Kind&>(ObjectView::Of(object)->AsObject()));
        return {blob.Buffer(), blob.Buffer() + blob.Size()};
    }

    std::shared_ptr<KivExchangeData> exchange_ = KivExchangeData::CreateDummy();
    PropertyDatabase properties_;
};

TEST_F(AssetWriter, WritesValidJsonForWhateverAnObjectHolds) {
    properties_.Add(PropertySchema("schema", "beam", "1.0.0", {}));
    properties_.Add(PropertySet("set", "Set", IdSet{"count", "set", "limit"}));
    // 2^60 is 1152921504606846976, beyond the 2^53 up to which a double holds every integer, so it
    // must not be written by way of one.
    properties_.Add(PropertySingle("count", "Count", std::int64_t{1} << 60, "schema"));
    properties_.Add(PropertySingle("limit", "Limit", -HUGE_VAL));
    // The s suffix keeps the text going past its NUL. The set lists itself as a member and must
    // still be written only once.
    const web::json::value asset = Write({.id = "p",
                                          .name = "a\xFF\0\"b"s,
                                          .content = Point{{1.5, NAN, HUGE_VAL}},
                                          .propertyIds = {"schema", "set", "unknown"}});

    const json parsed = json::parse(asset.serialize());
    // JSON has no NaN or infinity, so they are expected as strings.
    EXPECT_EQ(parsed[KivUtil::Schemas::Component::Location]["position"], json({1.5, "NaN", "Infinity"}));
    EXPECT_EQ(parsed[KivUtil::Schemas::Component::Object],
              json::parse(R"({"name": "a\ufffd\u0000\"b", "objectId": "p", "properties": [
        {"id": "set", "name": "Set", "members": ["count", "set", "limit"]},
        {"id": "count", "name": "Count", "value": 1152921504606846976, "schema": "local:beam-1.0.0"},
        {"id": "limit", "name": "Limit", "value": "-Infinity"}]})"));
}

TEST_F(AssetWriter, ChangeSetsTakeTheirOwnOutput) {
    for (const web::json::value& components : {Write({.content = Instance{}}), web::json::value::object()}) {
        // Feeding the "insert" part back must change nothing, also when there is nothing to
        // insert.
        const web::json::value once = KivJSONUtil::JSONToChangeSet(components)->toJson();
        EXPECT_EQ(KivJSONUtil::JSONToChangeSet(once.at("insert"))->toJson(), once);
    }
}

TEST_F(AssetWriter, GeometryBytesHaveTheDocumentedForm) {
    // Counts take eight bytes, the lowest first.
    const auto count = [](char n) { return n + std::string(7, '\0'); };
    // The double 1.0, lowest byte first.
    const std::string one = "\0\0\0\0\0\0\xF0\x3F"s;

    // Vertices are narrowed to four-byte floats, and 0x01020304 shows the byte order of the
    // indices: 4, 3, 2, 1.
    EXPECT_EQ(BytesOf<IPolygonMesh>(
                  PolygonMesh{{.vertices = {{1, 0, -2}}, .triangles = {{1, 2, 0x01020304}}}},
                  [&](auto& mesh) { return KivProtoUtil::SerializeVornPolygonMesh(*exchange_, mesh); }),
              "KMSH" + count(1) + "\0\0\x80\x3F\0\0\0\0\0\0\0\xC0"s + count(1) + "\1\0\0\0\2\0\0\0\4\3\2\1"s);
    // The face without loops still writes its count, 0; otherwise a reader could not tell where
    // the next face begins.
    EXPECT_EQ(
        BytesOf<IBrep>(Brep{{.vertices = {{1, 1, 1}}, .edges = {{5, 6}}, .faces = {{7}, {}}}},
                       [&](auto& body) { return KivProtoUtil::SerializeVornBrepBody(*exchange_, body); }),
        "KBRP" + count(1) + one + one + one + count(1) + "\5\0\0\0\6\0\0\0"s + count(2) + count(1) +
            "\7\0\0\0"s + count(0));
    EXPECT_EQ(
        BytesOf<ICurve>(Curve{{.degree = 3, .controlPoints = {{1, 1, 1}}}}, KivProtoUtil::SerializeVornCurve),
        "KCRV\3\0\0\0"s + count(1) + one + one + one);
}

}  // namespace
