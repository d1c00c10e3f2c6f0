// The records: every one against a full sample, and the rules they share.

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "client/model/BinaryDownloadBatchRequest.h"
#include "client/model/BinaryDownloadBatchResponse.h"
#include "client/model/BinaryUploadFinishRequest.h"
#include "client/model/BinaryUploadFinishResponse.h"
#include "client/model/BinaryUploadRequest.h"
#include "client/model/BinaryUploadResponse.h"
#include "client/model/CreateExchangeRequest.h"
#include "client/model/FulfillmentRequest.h"
#include "client/model/FulfillmentResponse.h"
#include "client/model/FulfillmentSyncRequest.h"
#include "client/model/GetAssetsClosureRequest.h"
#include "client/model/GetAssetsClosureResponse.h"
#include "client/model/GetBulkAssetsRequest.h"
#include "client/model/GetBulkAssetsResponse.h"
#include "client/model/PaginatedAssetResponse.h"
#include "client/model/PaginatedRelationshipResponse.h"
#include "client/model/PaginatedRevisionResponse.h"
#include "client/model/PaginatedSpaceResponse.h"
#include "client/model/PaginatedSyncUrlResponse.h"
#include "client/model/SnapshotResponse.h"
#include "client/model/SpaceResponseSchema.h"
#include "tests/client/Streams.h"

namespace kivtest {
namespace {

using namespace norvane::kiv::client::model;
using Json = web::json::value;

// One row of the table that drives the round trip. The functions are plain pointers, one pair for
// each class, so a single loop can handle every record through its base class.
struct Sample {
    std::string name;
    std::shared_ptr<ModelBase> (*make)();
    /// `appendJson` of a record made by `make`.
    std::string (*appended)(const ModelBase&);
    /// Every property, in declaration order. "@Name" stands for the sample of that record.
    std::string json;
};

// The cast leads back from the base class to the record's own `appendJson`. It throws if a row
// pairs a function with a record of another class. The text starts with a prefix, so an
// `appendJson` that replaced the text instead of adding to it would give a wrong result.
template <class Class>
std::string Appended(const ModelBase& record) {
    std::string text = "prefix";
    dynamic_cast<const Class&>(record).appendJson(text);
    return text.substr(std::string_view("prefix").size());
}

// The name in the row is made from the class itself, so it matches the "@Name" references as long
// as those are spelled like the class. Commas in the JSON do not split the macro's arguments
// because they are inside a string literal.
#define SAMPLE(Class, json)                                            \
    Sample {                                                           \
#Class, []() -> std::shared_ptr < ModelBase>                   \
        { return std::make_shared<Class>(); }, Appended < Class>, json \
    }

// clang-format off
const Sample kSamples[] = {
    SAMPLE(AnyOfEntry, R"({"typeid":"t"})"),
    SAMPLE(AssetResponse, R"({"createdBy":"@AuditEntity","lastModifiedBy":"@AuditEntity","id":"i","revisionId":"r",
        "type":"t","space":"@Entity","attributes":"@AttributeEntityResponse",
        "components":"@ComponentEntityResponse","externalComponentHash":"h","operation":"o"})"),
    SAMPLE(AttributeEntityResponse, R"({"id":"i","url":"u","data":["@AttributeResponse",{}]})"),
    SAMPLE(AttributeRequest, R"({"name":"n","value":"two wörds","type":"t","category":"c","operation":"o"})"),
    SAMPLE(AttributeResponse, R"({"name":"n","value":"","category":"c"})"),
    SAMPLE(AuditEntity, R"({"userId":"u","serviceId":"s","date":"2024-02-29T12:00:00.5Z"})"),
    SAMPLE(BinaryDownloadBatchRequest, R"({"binaries":["@BinaryDownloadRequestItem"]})"),
    SAMPLE(BinaryDownloadBatchResponse, R"({"binaries":["@BinaryDownloadResponseItem"]})"),
    SAMPLE(BinaryDownloadRequestItem, R"({"id":"i","revisionId":"r","contentType":"t","contentDisposition":"d"})"),
    SAMPLE(BinaryDownloadResponseItem, R"({"id":"i","revisionId":"r","downloadUrl":"u","status":"s","reason":"w"})"),
    SAMPLE(BinaryUploadFinishRequest, R"({"binaries":["@BinaryUploadFinishRequestItem"]})"),
    SAMPLE(BinaryUploadFinishRequestItem, R"({"id":"i","revisionId":"r"})"),
    SAMPLE(BinaryUploadFinishResponse, R"({"binaries":["@BinaryUploadFinishResponseItem"]})"),
    SAMPLE(BinaryUploadFinishResponseItem, R"({"id":"i","revisionId":"r","reason":"w","status":"s"})"),
    SAMPLE(BinaryUploadRequest, R"({"binaries":["@BinaryUploadRequestItem"]})"),
    SAMPLE(BinaryUploadRequestItem, R"({"id":"i","revisionId":"r","type":"t","includeUploadUrl":false,"parts":3})"),
    SAMPLE(BinaryUploadResponse, R"({"binaries":["@BinaryUploadResponseItem"]})"),
    SAMPLE(BinaryUploadResponseItem, R"({"id":"i","revisionId":"r","uploadStatus":"p","uploadUrls":["b","a"],
        "reason":"w","status":"s"})"),
    SAMPLE(ChangeSet, R"({"null":true,"removedPropertiesPaths":["p"],"splitTypeId":"@SplitTypeId",
        "fullPath":{"a":[1]},"operation":"o"})"),
    SAMPLE(ComponentEntityResponse, R"({"id":"i","url":"u","data":"@ComponentsChangeSet"})"),
    SAMPLE(ComponentsChangeSet, R"({"insert":{"b":{"x":null},"a":{}},"modify":{"c":{"y":1}},"remove":["e","d"]})"),
    SAMPLE(CreateExchangeRequest, R"({"type":"t","attributes":["@AttributeRequest"],
        "components":"@ComponentsChangeSet"})"),
    SAMPLE(Entity, R"({"id":"i","type":"t","url":"u","data":{"k":"v"}})"),
    SAMPLE(Error, R"({"id":"i","detail":"d","code":"c","title":"t","status":"409","severity":-2,"category":"k"})"),
    SAMPLE(FulfillmentRequest, R"({"sourceFileVersionUrn":"u","executionOrder":"o"})"),
    SAMPLE(FulfillmentResponse, R"({"id":"i","status":"s","createdDate":"2024-01-02T03:04:05Z","revisionId":"r",
        "errors":["@Error"]})"),
    SAMPLE(FulfillmentSyncRequest, R"({"root":"r","schemas":"@SyncSchemaRequest","assets":"@SyncAssetRequest",
        "relationships":"@SyncRelationshipRequest"})"),
    SAMPLE(GetAssetsClosureRequest, R"({"startAssets":["@StartAsset"],"relationshipFilters":["@RelationshipFilter"],
        "include":["i"]})"),
    SAMPLE(GetAssetsClosureResponse, R"({"topology":"@Topology","relationships":["@RelationshipResponse"],
        "assets":["@AssetResponse"],"traversedLevels":2,"pagination":"@Pagination"})"),
    SAMPLE(GetBulkAssetsRequest, R"({"assetIds":["a","b"]})"),
    SAMPLE(GetBulkAssetsResponse, R"({"results":["@AssetResponse"],"errors":["e"]})"),
    SAMPLE(OneOfEntry, R"({"typeid":"t"})"),
    SAMPLE(PaginatedAssetResponse, R"({"pagination":"@Pagination","results":["@AssetResponse"],"root":"r"})"),
    SAMPLE(PaginatedRelationshipResponse, R"({"pagination":"@Pagination","results":["@RelationshipResponse"],
        "root":"r"})"),
    SAMPLE(PaginatedRevisionResponse, R"({"pagination":"@Pagination","results":["@RevisionResponse"],"root":"r"})"),
    SAMPLE(PaginatedSpaceResponse, R"({"pagination":"@Pagination","results":["@SpaceResponse"],"root":"r"})"),
    SAMPLE(PaginatedSyncUrlResponse, R"({"pagination":"@Pagination","results":["@SyncUrlResponse"],"root":"r"})"),
    SAMPLE(Pagination, R"({"limit":50,"cursor":"c","nextUrl":"u"})"),
    SAMPLE(PropertySetSchema, R"({"typeid":"t","inherits":["b"],"annotation":{"a":{"d":1}},
        "properties":["@SchemaProperty"],"constants":[{"id":"c"}],"schemaSpecification":"s","sealed":true,
        "schemaType":"y","schemaVisibility":"v","platformSchema":false})"),
    SAMPLE(Relation, R"({"asset":"@Entity","snapshot":{"id":"s"}})"),
    SAMPLE(RelationshipFilter, R"({"direction":"d"})"),
    SAMPLE(RelationshipResponse, R"({"createdBy":"@AuditEntity","lastModifiedBy":"@AuditEntity","id":"i","type":"t",
        "from":"@Relation","to":"@Relation","category":"c","revisionId":"r","operation":"o",
        "attributes":"@AttributeResponse","components":"@ComponentEntityResponse"})"),
    SAMPLE(RemoveRelationshipImplicitRequest, R"({"type":"t","removeAssets":true})"),
    SAMPLE(RevisionResponse, R"({"createdBy":"@AuditEntity","lastModifiedBy":"@AuditEntity","revisionId":"r",
        "attributeChanged":true,"attributeChangeSet":["@AttributeResponse"],"resourceId":"i",
        "changeTime":"2024-01-02T03:04:05Z","componentChanged":false,"componentChangeSet":"@ChangeSet",
        "permissionChanged":true,"permissionChangeSet":"@ChangeSet","status":"s"})"),
    SAMPLE(SchemaProperty, R"({"id":"i","typeid":"t","length":4,"optional":true,"context":"c",
        "annotation":{"a":{"d":1}},"properties":[{"properties":[{"id":"deep"}]}],"constants":[{"value":"k"}],
        "value":[1,"x"],"typedValue":{"v":2},"dependsOn":["d"],"anyOf":["@AnyOfEntry"],"oneOf":["@OneOfEntry"],
        "revisionless":false,"readonly":true,"deprecated":false,"override":true,"nullable":false,
        "allowNullableItems":true,"contentSchema":"s","contextkeyType":"k"})"),
    SAMPLE(SnapshotResponse, R"({"createdBy":"@AuditEntity","lastModifiedBy":"@AuditEntity","id":"i","type":"t",
        "attributes":"@AttributeResponse","components":"@ComponentEntityResponse","revisionId":"r","deleted":true})"),
    SAMPLE(SpaceResponse, R"({"createdBy":"@AuditEntity","lastModifiedBy":"@AuditEntity","id":"i",
        "collection":"@ZorbCollectionResponse","type":"t","attributes":"@AttributeEntityResponse",
        "components":"@ComponentEntityResponse","revisionId":"r"})"),
    SAMPLE(SpaceResponseSchema, R"("@SpaceResponse")"),
    SAMPLE(SplitTypeId, R"({"mapOrArray":true,"array":false,"enum":true,"single":false,"map":true})"),
    SAMPLE(StartAsset, R"({"assetId":"a"})"),
    SAMPLE(SyncAssetRequest, R"({"insert":["@SyncCreateAssetRequest"],"modify":["@SyncUpdateAssetRequest"],
        "remove":["@SyncRemoveAssetRequest"]})"),
    SAMPLE(SyncCreateAssetRequest, R"({"tempId":"m","customId":"c","type":"t","attributes":["@AttributeRequest"],
        "components":"@ComponentsChangeSet","externalComponentHash":"h"})"),
    SAMPLE(SyncCreateRelationshipRequest, R"({"from":"@TypedRelation","to":"@TypedRelation","type":"t",
        "components":"@ComponentsChangeSet","attributes":["@AttributeRequest"]})"),
    SAMPLE(SyncRelationshipRequest, R"({"insert":["@SyncCreateRelationshipRequest"],
        "modify":["@SyncUpdateRelationshipRequest"],"remove":["@SyncRemoveRelationshipRequest"]})"),
    SAMPLE(SyncRemoveAssetRequest, R"({"id":"i","removeRelationships":["@RemoveRelationshipImplicitRequest"]})"),
    SAMPLE(SyncRemoveRelationshipRequest, R"({"id":"i","from":"@Relation","to":"@Relation"})"),
    SAMPLE(SyncSchemaRequest, R"({"insert":["@PropertySetSchema"]})"),
    SAMPLE(SyncUpdateAssetRequest, R"({"id":"i","attributes":["@AttributeRequest"],
        "components":"@ComponentsChangeSet","externalComponentHash":"h"})"),
    SAMPLE(SyncUpdateRelationshipRequest, R"({"id":"i","attributes":["@AttributeRequest"],
        "components":"@ComponentsChangeSet"})"),
    SAMPLE(SyncUrlResponse, R"({"url":"u"})"),
    SAMPLE(Topology, R"({"nodes":["@TopologyNode"],"edges":["@TopologyEdge"]})"),
    SAMPLE(TopologyEdge, R"({"relationshipId":"r","fromNode":"f","toNode":"t"})"),
    SAMPLE(TopologyNode, R"({"assetId":"a","assetType":"t","snapshotContextId":"s","excluded":"no",
        "assetInSnapshot":true})"),
    SAMPLE(TypedRelation, R"({"asset":"@Entity","snapshot":{"id":"s"},"pinned":true})"),
    SAMPLE(ZorbCollectionResponse, R"({"createdBy":"@AuditEntity","lastModifiedBy":"@AuditEntity","id":"i",
        "revisionId":"r","attributes":"@AttributeResponse","components":"@ComponentEntityResponse"})"),
};
// clang-format on

std::string Expanded(std::string json) {
    // The search starts from the beginning after each replacement, so references inside the
    // inserted text are resolved as well. For this to end, no record may refer to itself, directly
    // or through others; `SchemaProperty` therefore spells its nested properties out.
    for (size_t start; (start = json.find("\"@")) != std::string::npos;) {
        // The length includes both quotes: `"@Entity"` has 9 characters, and the name is the 6
        // that remain without the quotes and the sign. The quotes have to go too, since an object
        // takes the place of the string.
        const size_t length = json.find('"', start + 1) + 1 - start;
        // Each name that a sample refers to needs a row of its own, because the result is used
        // without a check.
        const auto* nested = std::ranges::find(kSamples, json.substr(start + 2, length - 3), &Sample::name);
        json.replace(start, length, nested->json);
    }
    return json;
}

/// A form that notes the name and the content type of each part added to it.
struct NotingForm : MultipartFormData {
    // Called by `toMultipart` through the base class. The part is also handed on to the real form,
    // so that the same form can be read back afterwards.
    void add(std::shared_ptr<HttpContent> part) override {
        names.push_back(part->getName());
        contentTypes.push_back(part->getContentType());
        MultipartFormData::add(part);
    }

    std::vector<std::string> names;
    std::vector<std::string> contentTypes;
};

TEST(Records, EveryRecordWritesBackWhatItRead) {
    for (const Sample& sample : kSamples) {
        SCOPED_TRACE(sample.name);
        const std::string text = Expanded(sample.json);
        // The plain `json` type of this library sorts its keys and `dump` writes no spaces, which
        // is the form that `serialize` gives. The samples can thus be written in declaration order
        // and still be compared as text.
        const std::string sorted = nlohmann::json::parse(text).dump();

        const auto record = sample.make();
        // A new record has no property set, so both ways of writing give an empty object, not a
        // list of defaults.
        EXPECT_EQ(record->toJson().serialize(), "{}");
        EXPECT_EQ(sample.appended(*record), "{}");
        EXPECT_TRUE(record->fromJson(Json::parse(text)));
        EXPECT_EQ(record->toJson().serialize(), sorted);
        // Records can be written by two separate paths, through a JSON value and straight into a
        // text. Both are held to the same expected text, so a property added to one path alone is
        // noticed here.
        EXPECT_EQ(sample.appended(*record), sorted);
        // This asks about the record as a whole, not its properties: reading fills the properties
        // but leaves this at false.
        EXPECT_FALSE(record->isSet());

        const auto form = std::make_shared<NotingForm>();
        record->toMultipart(form, "p");
        std::vector<std::string> names;
        // This type keeps the order of the text, so the parts are expected in declaration order,
        // unlike the sorted JSON above. The parsed value is named in the loop's header because
        // `items` only refers to it, and a temporary would be gone before the first pass.
        for (const auto declared = nlohmann::ordered_json::parse(text);
             const auto& field : declared.items()) {
            names.push_back("p." + field.key());
        }
        EXPECT_EQ(form->names, names);

        const auto copy = sample.make();
        // The prefix was written as "p" and is read as "p.": both lead to names such as "p.id", so
        // the dot is added only where it is absent.
        EXPECT_TRUE(copy->fromMultipart(form, "p."));
        EXPECT_EQ(copy->toJson().serialize(), sorted);
    }
}

TEST(Records, WrongTypesSetThePropertyAndReadingGoesOn) {
    // The flag is the result of the reading and `output` is what the record writes afterwards.
    // Null and unknown properties are passed over without harm, and so is an input that is no
    // object. A property of the wrong type makes the result false but counts as set, with its
    // default: in the third case "length" is written as 0, while "context" after it is still read.
    // In a list of records, an element that is no object becomes an empty record without spoiling
    // the result. An empty map is written as null.
    const struct {
        std::string input;
        bool ok;
        std::string output;
    } cases[] = {
        {R"([1])", true, "{}"},
        {R"({"id":null,"unknown":1})", true, "{}"},
        {R"({"id":7,"length":"4","optional":1,"context":"c"})", false,
         R"({"context":"c","id":"","length":0,"optional":false})"},
        {R"({"properties":{}})", false, R"({"properties":[]})"},
        {R"({"properties":[null,"x"]})", true, R"({"properties":[{},{}]})"},
        {R"({"properties":[{"id":1},{"id":"b"}]})", false, R"({"properties":[{"id":""},{"id":"b"}]})"},
        {R"({"dependsOn":[1,"a"]})", false, R"({"dependsOn":["","a"]})"},
        {R"({"annotation":{}})", true, R"({"annotation":null})"},
        {R"({"annotation":[]})", false, R"({"annotation":null})"},
        {R"({"annotation":{"a":"x","b":{"k":1}}})", false, R"({"annotation":{"a":{},"b":{"k":1}}})"},
        {R"({"typedValue":7})", false, R"({"typedValue":{}})"},
    };
    for (const auto& [input, ok, output] : cases) {
        // A new record for each case, since properties that one input leaves out would otherwise
        // keep their values from the input before.
        SchemaProperty record;
        EXPECT_EQ(record.fromJson(Json::parse(input)), ok) << input;
        EXPECT_EQ(record.toJson().serialize(), output) << input;
    }
}

TEST(Records, ASecondReadingReplacesOnlyWhatItCarries) {
    PaginatedSyncUrlResponse page;
    page.fromJson(Json::parse(R"({"pagination":{"limit":1},"results":[{"url":"a"}],"root":"r"})"));
    // Holds on to the nested record of the first reading, to see below whether the second one
    // changes it.
    const auto firstPagination = page.getPagination();
    // What the input carries is replaced whole, not merged: the new pagination has no limit, and
    // the list has one element, not two. Null counts as not carried, so the root stays "r".
    page.fromJson(Json::parse(R"({"pagination":{"cursor":"c"},"results":[{"url":"b"}],"root":null})"));
    EXPECT_EQ(page.toJson().serialize(),
              R"({"pagination":{"cursor":"c"},"results":[{"url":"b"}],"root":"r"})");
    // The second reading made a new nested record. Code that still holds the old one does not see
    // it change.
    EXPECT_FALSE(firstPagination->cursorIsSet());
}

TEST(Records, ADateOfTheWrongTypeStopsTheReading) {
    FulfillmentResponse record;
    // Properties are read in declaration order and the exception leaves the record half read: "id"
    // comes before the date and is kept, while "revisionId" comes after it and is never reached.
    // The date itself does not count as set. A caller that catches the exception must not take the
    // record for unchanged.
    EXPECT_THROW(record.fromJson(Json::parse(R"({"id":"i","createdDate":7,"revisionId":"r"})")),
                 web::json::json_exception);
    EXPECT_EQ(record.toJson().serialize(), R"({"id":"i"})");
}

TEST(Records, TheFlagAloneDecidesWhatIsWritten) {
    SyncCreateAssetRequest asset;
    // The getter gives access to the list itself, but changing it that way does not mark the
    // property as set, so nothing is written until the setter is called.
    asset.getAttributes().push_back(nullptr);
    asset.setType("t");
    // This clears the flag and leaves the value, which is why the getter still gives "t" below.
    asset.unsetType();
    EXPECT_EQ(asset.toJson().serialize(), "{}");
    EXPECT_EQ(asset.getType(), "t");

    // The setter is given the property's own list, which must survive that, and now the flag is
    // set. The null element and the null components are both written as null: a null pointer that
    // was set is not the same as a property that was not.
    asset.setAttributes(asset.getAttributes());
    asset.setComponents(nullptr);
    EXPECT_EQ(asset.toJson().serialize(), R"({"attributes":[null],"components":null})");
    EXPECT_EQ(Appended<SyncCreateAssetRequest>(asset), asset.toJson().serialize());

    // The text is the JSON library's, escapes and all.
    auto components = std::make_shared<ComponentsChangeSet>();
    // Keys need escapes just as values do, so this key holds a quote, a backslash, a line break, a
    // control character and a letter outside ASCII.
    components->setInsert(
        {{"\"\\\n\x01é", std::make_shared<Object>(Json::parse(R"({"b":[1.5e-7,-0.1],"a":"\t"})"))}});
    // Set but empty, to check that the two ways of writing agree on an empty map as well.
    components->setModify({});
    asset.setComponents(components);
    // The slash and the characters outside ASCII are here because a writer may escape them or not;
    // what counts is that both ways do the same.
    asset.setCustomId("\"\x1f</é🔩");
    EXPECT_EQ(Appended<SyncCreateAssetRequest>(asset), asset.toJson().serialize());

    SplitTypeId kind;
    // The C++ name differs from the JSON name because `enum` is a keyword. The property is set to
    // false, the value a new flag might have anyway, so that being set and being true are told
    // apart.
    kind.setREnum(false);
    EXPECT_TRUE(kind.rEnumIsSet());
    EXPECT_FALSE(kind.isREnum());
    EXPECT_EQ(kind.toJson().serialize(), R"({"enum":false})");
}

TEST(Records, OnlyThePartOfANestedRecordHasAContentType) {
    SchemaProperty record;
    record.fromJson(Json::parse(R"({"optional":true,"annotation":{},"properties":[],"value":1})"));
    // A null nested record still adds a part, which has neither a name nor a type. That is the
    // last entry in the lists below.
    record.setTypedValue(nullptr);
    const auto form = std::make_shared<NotingForm>();
    record.toMultipart(form, "");
    // With an empty prefix the names have no dot in front.
    EXPECT_THAT(form->names, testing::ElementsAre("optional", "annotation", "properties", "value", ""));
    // The two lists run side by side. The map and the list of records are without a type although
    // they travel as JSON text; of these parts only "value" names one.
    EXPECT_THAT(form->contentTypes, testing::ElementsAre("", "", "", "application/json", ""));
    // A flag is written as "1", the form that `ModelBase::fromString` reads as true. The word
    // "true" would be read back as false.
    EXPECT_EQ(Written(*form->getContent("optional")), "1");
}

TEST(Records, AListPartMayHoldALoneElementButMustBeJson) {
    const auto form = std::make_shared<MultipartFormData>();
    // The part holds an object where the property is a list. It is read as a list of one element,
    // as the output below shows.
    form->add(Part("edges", R"({"toNode":"t"})"));
    Topology graph;
    EXPECT_TRUE(graph.fromMultipart(form, ""));
    EXPECT_EQ(graph.toJson().serialize(), R"({"edges":[{"toNode":"t"}]})");

    form->add(Part("nodes", "not JSON"));
    // Text that is no JSON is not treated as a lone element but throws, so the caller needs to be
    // ready for an exception as well as for false.
    EXPECT_THROW(graph.fromMultipart(form, ""), web::json::json_exception);
}

TEST(FreeForm, AnObjectTakesOnlyObjectsAndStaysSet) {
    // An object made from an array takes nothing over, and a value set on it at this point is
    // dropped without an error.
    Object object(Json::array());
    object.setValue("ignored", Json::null());
    // The number is refused, but afterwards the object is an empty one that accepts values, as the
    // next steps rely on.
    EXPECT_FALSE(object.fromJson(Json::number(1)));
    EXPECT_EQ(object.toJson().serialize(), "{}");

    object.setValue("b", Json::number(1));
    object.setValue("a", Json::number(2));
    // The array is not taken either, and the two values stay. The result is nevertheless true, so
    // once the object is set it does not tell whether this input was used.
    EXPECT_TRUE(object.fromJson(Json::array()));
    // The keys come out sorted, not in the order in which they were set.
    EXPECT_EQ(object.toJson().serialize(), R"({"a":2,"b":1})");
    EXPECT_EQ(object.getValue("a"), Json::number(2));
    // Asking for a key that is not there throws and does not give null.
    EXPECT_THROW(object.getValue("c"), web::json::json_exception);
}

TEST(FreeForm, EachTravelsAsOnePart) {
    const auto form = std::make_shared<NotingForm>();
    Value value;
    // Without a matching part the reading gives false and does not throw.
    EXPECT_FALSE(value.fromMultipart(form, "p"));
    value.fromJson(Json::parse("[1]"));
    value.toMultipart(form, "p");
    Object(Json::parse(R"({"k":1})")).toMultipart(form, "p");
    // Each type adds its own ending to the prefix, so a value and an object can share one form and
    // one prefix without finding each other's part.
    EXPECT_THAT(form->names, testing::ElementsAre("p.json", "p.object"));
    EXPECT_THAT(form->contentTypes, testing::Each("application/json"));

    Value valueCopy;
    Object objectCopy;
    EXPECT_TRUE(valueCopy.fromMultipart(form, "p"));
    EXPECT_TRUE(objectCopy.fromMultipart(form, "p"));
    EXPECT_EQ(valueCopy.toJson().serialize(), "[1]");
    EXPECT_EQ(objectCopy.toJson().serialize(), R"({"k":1})");
}

}  // namespace
}  // namespace kivtest
