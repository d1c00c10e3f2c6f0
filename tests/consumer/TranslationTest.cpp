/*
 * Runs the consumers on small designs and checks what they send: which assets, relationships,
 * binary references, schemas, attributes and removals come out. Several tests read the stored
 * content through Graph, which puts object ids in place of generated ids, so that expectations can
 * be written by hand and two runs can be compared. Translate makes one Create run into a fresh
 * directory. Tests of an update keep their Directory or Cloud and call Create before Update, since
 * the second run works on what the first left there. The last two tests construct consumers
 * directly, for their argument errors and for what their options lead to.
 */
#include <gmock/gmock.h>

#include "host/kiv_util/KivProtoUtil.h"
#include "host/kiv_util/Schemas.h"
#include "host/scene/ObjectView.h"
#include "tests/consumer/Harness.h"
#include "tests/support/AssetGraph.h"

namespace kivtest {
namespace {

using namespace Vorn;
using namespace Vorn::Scene;
using nlohmann::json;
using testing::UnorderedElementsAre;
namespace Schemas = KivUtil::Schemas;

/// "kiv.asset:part-1.0.0" as "part".
std::string Short(const std::string& type) {
    // In the example the colon is at 9 and the hyphen at 14, so 4 characters are taken from 10 on.
    // Without a colon, npos + 1 wraps to 0 and the text is taken from its start; without a hyphen,
    // the huge count makes substr run to the end.
    const auto start = type.find(':') + 1;
    return type.substr(start, type.find('-') - start);
}

/// A graph's content with object ids in place of custom ids; a design asset has "/design" after its group's.
struct Graph {
    // Takes two passes, because a relationship gives its ends only as custom ids, and these can be
    // turned into names once all assets have been seen. Binary assets get no name, so a
    // relationship that touched one would show an empty end.
    explicit Graph(const json& content) {
        std::map<std::string, std::string> names;
        for (const auto& [id, asset] : content["assets"].items()) {
            if (asset["type"] != Schemas::Asset::Binary) {
                names[id] = asset["components"][Schemas::Component::Object]["objectId"].get<std::string>() +
                            (asset["type"] == Schemas::Asset::Design ? "/design" : "");
                // A design asset carries the same object id as its group; without the suffix one
                // of the two would overwrite the other here, and the count of assets would be one
                // short.
                assets[names[id]] = asset;
            }
        }
        for (const json& relationship : content["relationships"]) {
            // The reference stays valid while the component keys are appended, since nothing is
            // added to the vector before the next round. A relationship with one component reads
            // as "instance reference part as modelStructure", one with none ends after its second
            // name.
            std::string& line =
                relationships.emplace_back(names[relationship["from"]] + ' ' + Short(relationship["type"]) +
                                           ' ' + names[relationship["to"]]);
            for (const auto& component : relationship["components"].items()) {
                line += " as " + Short(component.key());
            }
        }
        // A root that is not among the named assets comes out as an empty string, not as an error.
        root = names[content["root"]];
    }

    std::string root;
    std::map<std::string, json> assets;
    std::vector<std::string> relationships;
};

// Run answers with an error text, empty on success. It is checked with EXPECT because gtest's
// ASSERT macros need a function that returns void; after a failed run the content is therefore
// still read.
Graph Translate(Design design, bool geometricSets = false) {
    const Directory directory{geometricSets};
    EXPECT_EQ(directory.Run(Mode::Create, Walking(std::move(design))), "");
    return Graph(directory.Content());
}

// Adds one schema and two properties that differ in naming it: "typed" does, "plain" does not.
// Whether a group gets a design asset turns on this difference, so the tests refer to both by id.
void AddSchema(Design& design) {
    design.properties.Add(PropertySchema("schema", "beam", "1.0.0", ValueJSON{R"({"sealed": true})"}));
    design.properties.Add(PropertySingle("typed", "", true, "schema"));
    design.properties.Add(PropertySingle("plain", "", true));
}

// One design holds every rule at once: styles on an object and on its faces, a child listed twice,
// a sketch inside a part, a group that serves as an instance's type. A change to a rule shows as a
// changed line in the list below.
TEST(Translation, RelatesEachKindByItsRules) {
    Design design{{
        {"file", "", File{{"top"}}},
        {"other file", "", File{{"a", "b"}, false}},
        {"top",
         "",
         Assembly{{.childIds = {"instance", "camera"}, .memberIds = {"group", "instance"}}},
         {"red"}},
        {"instance", "", Instance{.childId = "part", .typeGroupId = "group"}, {"red"}},
        {.id = "group", .content = Group{{"mesh", "sketch"}}, .propertyIds = {"typed"}},
        {"part", "", Part{{.childIds = {"sketch", "body", "mesh", "line"}}}},
        {"sketch", "", Sketch{{"line"}, {"dot"}}},
        {"body", "", Brep{{}, {"red", "blue"}}, {"red"}},
        {"mesh", "", PolygonMesh{{}, {{"red"}, {"blue"}}}},
        {"line", "", Curve{{}, {"blue"}}},
        {"dot", "", Point{}, {"blue"}},
        {"camera", "", Auxiliary{SCOTypeEnum::Camera}},
        {"red", "", RenderStyle{}},
        {"blue", "", RenderStyle{}},
    }};
    AddSchema(design);
    Cloud cloud;
    ASSERT_EQ(cloud.Run(Mode::Create, Walking(design)), "");

    Graph graph(cloud.service.Content());
    EXPECT_EQ(graph.root, "top");
    // Of the 14 objects, the two files, the sketch and the camera become no asset, which leaves
    // 10; the group's design asset makes 11.
    EXPECT_EQ(graph.assets.size(), 11U);
    // The list is exact, so what is absent counts as well. The sketch leaves no trace of its own:
    // its point hangs on the part, and its line, which the part lists too, is contained once.
    // "red" is both the body's own style and a face's, and appears only as the plain reference.
    // "instance" is child and member of "top", yet is related to it once.
    EXPECT_THAT(graph.relationships,
                UnorderedElementsAre("top containment instance as modelStructure", "top containment group",
                                     "top reference red", "instance reference part as modelStructure",
                                     "instance reference red", "instance reference group/design as type",
                                     "group reference mesh", "group containment group/design",
                                     "part containment body as modelStructure",
                                     "part containment mesh as modelStructure",
                                     "part containment line as modelStructure", "part containment dot",
                                     "body reference red", "body reference blue as subAsset",
                                     "mesh reference red as subAsset", "mesh reference blue as subAsset",
                                     "line reference blue as subAsset", "dot reference blue"));
    // The typed property has moved as a whole: the group's own asset keeps no properties, and the
    // design asset has the one.
    EXPECT_EQ(graph.assets["group"]["components"][Schemas::Component::Object]["properties"].size(), 0U);
    EXPECT_EQ(graph.assets["group/design"]["components"][Schemas::Component::Object]["properties"].size(),
              1U);
}

TEST(Translation, TheFirstPropertySetDecidesAGroup) {
    // The order of the ids matters. "untyped set" has only "plain" in it and settles the answer as
    // no, although "typed" follows. "without values" has no list of members and settles nothing,
    // so the "typed" after it still counts. An unknown id, or a property whose schema has the
    // version "latest", gives no design asset either.
    const std::pair<IdSet, bool> cases[] = {
        {{}, false},
        {{"plain", "unknown", "badly typed"}, false},
        {{"plain", "without values", "typed"}, true},
        {{"untyped set", "typed"}, false},
        {{"ping"}, true},
        {{"loop"}, false},
    };
    for (const auto& [propertyIds, hasDesignAsset] : cases) {
        Design design{{{.id = "group", .content = Group{}, .propertyIds = propertyIds}}};
        AddSchema(design);
        design.properties.Add(PropertySchema("bad schema", "beam", "latest", {}));
        design.properties.Add(PropertySingle("badly typed", "", true, "bad schema"));
        design.properties.Add(PropertySet("without values", "", std::nullopt));
        design.properties.Add(PropertySet("untyped set", "", IdSet{"plain"}));
        // "ping" and "pong" hold each other, so the search has to end on a cycle and still find
        // "typed", which is reached only by way of "pong". "loop" holds nothing but itself and
        // must end with no.
        design.properties.Add(PropertySet("ping", "", IdSet{"pong"}));
        design.properties.Add(PropertySet("pong", "", IdSet{"ping", "typed"}));
        design.properties.Add(PropertySet("loop", "", IdSet{"loop"}));
        EXPECT_EQ(Translate(design).assets.contains("group/design"), hasDesignAsset) << propertyIds.Size();
    }
}

// The expected digests are computed here from the serializers' bytes, object by object, and
// compared as a whole map with those in the content. A missing reference, a surplus one and one
// that points at another object's bytes all fail.
TEST(Translation, EveryBinaryReferenceNamesExactlyTheBytesOfItsObject) {
    const Design design = sample::MakeDesign({.parts = 5});
    const auto exchange = KivExchangeData::CreateDummy();
    std::map<std::string, std::string> expected;
    for (const Object& object : design.objects) {
        const auto view = ObjectView::Of(object);
        Blob blob;
        if (const auto* mesh = dynamic_cast<const IPolygonMesh*>(&view->AsObject())) {
            blob = KivProtoUtil::SerializeVornPolygonMesh(*exchange, *mesh);
        } else if (const auto* body = dynamic_cast<const IBrep*>(&view->AsObject())) {
            blob = KivProtoUtil::SerializeVornBrepBody(*exchange, *body);
        } else if (const auto* curve = dynamic_cast<const ICurve*>(&view->AsObject())) {
            blob = KivProtoUtil::SerializeVornCurve(*curve);
        } else {
            // Objects without geometry of their own get no entry, so that a binary reference on
            // one of them would make the maps differ.
            continue;
        }
        expected[object.id.Value()] = Digest(std::string(blob.Buffer(), blob.Buffer() + blob.Size()));
    }

    // The order of the two passes matters: the second one changes `expected` for good.
    for (const bool geometricSets : {false, true}) {
        std::map<std::string, std::string> found;
        // Records the digest under the object's id. The default of value() is null, which is no
        // string, so components without a binary reference are passed over.
        const auto note = [&](const json& components) {
            if (const json digest = components.value(Schemas::Core::BinaryReferenceComponent, json());
                digest.is_string()) {
                found[components[Schemas::Component::Object]["objectId"]] = digest;
            }
        };
        Graph graph = Translate(design, geometricSets);
        for (auto& [id, asset] : graph.assets) {
            note(asset["components"]);
            // With geometric sets, objects may stand as children inside another asset instead of
            // being assets themselves, so their references are looked for here too. The asset is
            // not const on purpose: subscripting a missing key then gives null, over which the
            // loop runs zero times.
            for (const json& child : asset["components"][Schemas::Component::Children]["list"]) {
                note(child["components"]);
            }
        }
        EXPECT_EQ(graph.assets.contains("pin"), !geometricSets);
        // Taking "guide" out also demands that the curve no longer has a reference under its own
        // id; the same digest must now stand under "aids".
        if (geometricSets) {
            // The set's own blob is its one curve.
            expected["aids"] = expected.extract("guide").mapped();
        }
        EXPECT_EQ(found, expected);
    }
}

// Both objects name the same schema, but the payload may insert it only once. Neither has bytes to
// store: the curve has no control points and the point is no geometry with a blob.
TEST(Translation, SendsASchemaOnceAndNoBinaryForAnEmptyCurve) {
    Design design{{{.id = "a", .content = Curve{}, .propertyIds = {"schema"}},
                   {.id = "b", .content = Point{}, .propertyIds = {"schema"}}}};
    AddSchema(design);
    const Directory directory;
    ASSERT_EQ(directory.Run(Mode::Create, Walking(design)), "");
    // The id is put together from the schema's name and version, "beam" and "1.0.0", and joins the
    // schema's own JSON as "typeid".
    EXPECT_EQ(directory.Payload()[0]["schemas"]["insert"],
              json::parse(R"([{"sealed": true, "typeid": "local:beam-1.0.0"}])"));
    EXPECT_EQ(directory.Find("pack-"), "");
}

TEST(Translation, AttributesDependOnTheExchange) {
    const json externalId = {{"name", "ExternalId"},
                             {"value", ""},
                             {"type", "String"},
                             {"category", "application"},
                             {"operation", "INSERT"}};
    json testsExternalId = externalId;
    testsExternalId["category"] = "system";
    const json versionId = {
        {"name", "versionPersistentId"}, {"value", "v"}, {"type", "String"}, {"category", "application"}};
    // Each case gives the exchange's attributes, then what the insert and the modify must carry.
    // The nullptr becomes JSON null, which is also what subscripting a missing key gives, so it
    // stands for no attributes at all. json::array is spelled out for lists of one, since braces
    // around a single json value can be taken as a copy of that value.
    const std::tuple<std::map<std::string, std::string>, json, json> cases[] = {
        {{{"connectorName", "Norvane Brismo Connector for Pellic"}},
         {externalId, versionId},
         json::array({versionId})},
        {{{"connectorName", "norvane brismo connector for pellic"}, {"isTest", "true"}},
         json::array({testsExternalId}),
         nullptr},
    };
    for (const auto& [attributes, created, updated] : cases) {
        Cloud cloud({.attributes = attributes});
        // An external id that is set but empty still counts as set: the insert carries it with an
        // empty value.
        Design design{{{.id = "top", .content = Part{}, .externalId = "", .versionPersistentId = "v"},
                       {"file", "", File{{"top"}}}}};
        ASSERT_EQ(cloud.Run(Mode::Create, Walking(design)), "");
        // Gives the second run a changed asset, so that there is a "modify" entry whose attributes
        // can be compared.
        design.objects[0].name = "renamed";
        ASSERT_EQ(cloud.Run(Mode::Update, Walking(design)), "");

        const auto syncs = cloud.service.Requests(Operation::Sync);
        // The first sync comes from Create and the second from Update; at() throws if either was
        // not sent.
        EXPECT_EQ(json::parse(syncs.at(0).body)["assets"]["insert"][0]["attributes"], created);
        EXPECT_EQ(json::parse(syncs.at(1).body)["assets"]["modify"][0]["attributes"], updated);
    }
}

// The update gets an empty design, so both objects of the first run are gone. Only the part has an
// asset to remove; the file must add no second removal. Contained assets go with their parent,
// while referenced ones stay, because others may use them.
TEST(Translation, DeletesEverythingButFiles) {
    const Directory directory;
    ASSERT_EQ(
        directory.Run(Mode::Create, Walking(Design{{{"top", "", Part{}}, {"file", "", File{{"top"}}}}})), "");
    ASSERT_EQ(directory.Run(Mode::Update, Walking(Design{})), "");

    // The payload keeps one entry for each run: entry 0 comes from Create and tells the id of the
    // part, entry 1 comes from Update.
    json payload = directory.Payload();
    const json removal = {{"id", payload[0]["root"]},
                          {"removeRelationships",
                           {{{"type", Schemas::Relationship::Containment}, {"removeAssets", true}},
                            {{"type", Schemas::Relationship::Reference}, {"removeAssets", false}}}}};
    EXPECT_EQ(payload[1]["assets"]["remove"], json::array({removal}));
}

// Removing a parent also removes what it contains, so an object that changes parents in the same
// update could be lost with the old one. The child is once the point itself and once a sketch,
// whose point counts as contained in the part. The outcome must equal that of translating the
// final design from nothing.
TEST(Translation, WhatMovesOutOfADeletedParentSurvivesIt) {
    const auto design = [](const char* parent, const char* child) {
        return Design{{{"file", "", File{{"top"}}},
                       {"top", "", Assembly{{.childIds = {parent}}}},
                       {parent, "", Part{{.childIds = {child}}}},
                       {"sketch", "", Sketch{{}, {"dot"}}},
                       {"dot", "", Point{}}}};
    };
    for (const char* child : {"dot", "sketch"}) {
        Cloud cloud;
        ASSERT_EQ(cloud.Run(Mode::Create, Walking(design("old", child))), "");
        ASSERT_EQ(cloud.Run(Mode::Update, Walking(design("new", child))), "");
        const Graph updated(cloud.service.Content());
        const Graph afresh = Translate(design("new", child));
        EXPECT_EQ(updated.assets.size(), afresh.assets.size());
        EXPECT_THAT(updated.relationships, testing::UnorderedElementsAreArray(afresh.relationships));
    }
}

TEST(Consumer, RefusesBadArguments) {
    KivConsumerOptions options;
    // Tried in turn: null options, an empty URL with no directory to go to instead, and a text
    // that is no URL.
    EXPECT_EQ(ErrorOf([&] { KivConsumer(u"", u"dir", nullptr); }),
              "KivConsumer Initialization failure: Invalid arguments.");
    EXPECT_EQ(ErrorOf([&] { KivConsumer(u"", &options); }),
              "KivConsumer Initialization failure: Invalid arguments.");
    EXPECT_EQ(ErrorOf([&] { KivConsumer(u"no url", u"dir", &options); }),
              "KivConsumer Initialization failure: Invalid GET exchange URL.");
    // This URL is well formed but ends at the list of exchanges, without the id of one. The
    // message comes without the constructor's prefix.
    EXPECT_EQ(ErrorOf([&] { KivConsumer(u"http://127.0.0.1/v1/exchanges", &options); }),
              "Invalid GET exchange URL.");
    EXPECT_EQ(ErrorOf([&] { options.SetKivServiceSettings(nullptr); }),
              "SetKivServiceSettings: pKivServiceSettings must not be null.");
}

TEST(Consumer, AsksTheHostForWhatItsOptionsNeed) {
    // A directory takes one consumer at a time.
    const TemporaryDirectory directory;
    // The first consumer is still alive when the second is made, so the two cannot share a
    // directory.
    const TemporaryDirectory another;
    const auto extensions = [](const IConsumer& consumer) {
        IdSet ids;
        consumer.SupportedExtensions(ids);
        return ids.Size();
    };

    KivConsumerOptions create;
    EditableUnitScaleSettings scale;
    scale.SetMetresPerUnit(0.001);
    create.SetUnitScaleSettings(&scale);
    // Hands the options their own settings back, which must not lose the value.
    create.SetUnitScaleSettings(static_cast<const EditableUnitScaleSettings*>(create.UnitScaleSettings()));
    // Changed after it was passed in: the consumer must still see 0.001, so the options may not
    // merely point to the caller's object.
    scale.SetMetresPerUnit(1);
    const KivConsumer creator(u"", directory.Path().u16string(), &create);
    EXPECT_EQ(extensions(creator), 7U);
    EXPECT_EQ(creator.CustomizedServices()->unitScale.value().metresPerUnit, 0.001);
    EXPECT_FALSE(creator.CustomizedServices()->flatten);

    KivUpdateConsumerOptions update;
    update.SetWantConvertIGeometricSetToKivGeometryContainer(true);
    const KivUpdateConsumer updater(u"", another.Path().u16string(), &update);
    // The two counts differ because the options do: a unit scale for the first consumer, converted
    // geometric sets for the second, which also turn on `flatten`.
    EXPECT_EQ(extensions(updater), 9U);
    EXPECT_FALSE(updater.CustomizedServices()->unitScale);
    EXPECT_TRUE(updater.CustomizedServices()->flatten);
}

}  // namespace
}  // namespace kivtest
