/*
 * Walks a small design with a consumer that notes objects and deletions as short texts, and
 * compares these with the expected ones. The recorder keeps the snapshot a walk hands it and gives
 * it back at the next walk, so that a second walk with the same recorder shows only differences.
 * The tests cover the order of a first walk, what comes again after an edit, and the error for an
 * altered snapshot.
 */
#include <gmock/gmock.h>

#include "host/scene/Walker.h"
#include "tests/support/Testing.h"

namespace {

using namespace Vorn;
using namespace Vorn::Scene;
using namespace Vorn::ProcessorExtensionDataTypeIds;
using Calls = std::vector<std::string>;

/// Notes an object as its id, with "*" if it is marked as modified, and a deletion as "-" and the id.
class Recorder : public IConsumer {
public:
    // Decides whether `SupportedExtensions` names the extension for children of geometric sets.
    // Set it before the first walk.
    bool gathersSets = false;
    // Survives from one walk to the next, unlike `calls_`. A test may overwrite it to give the
    // next walk another past.
    UTF8String snapshot;

    Calls Walk(const Design& design) {
        Scene::Walk(design, *this, EventManager());
        // Leaves `calls_` empty, so that the next walk's record doesn't begin with this one's.
        return std::exchange(calls_, {});
    }

// Gives each kind in the list an override that ends in `Note`, so a record tells ids apart but not
// kinds.
#define RECORD(Kind)                                           \
    ConsumptionReturnTypeEnum Consume(Kind* object) override { \
        return Note(*object);                                  \
    }
    VORN_FOR_EACH_OBJECT_KIND(RECORD)

    void Delete(const UTF8String& id, const DeleteContext&) override {
        calls_.push_back('-' + id.Value());
    }
    ConsumptionReturnTypeEnum Consume(const SnapshotStream& stream) override {
        snapshot = stream.Blob();
        return ConsumptionReturnTypeEnum::Consumed;
    }
    IsValueSpecifiedEnum PreviousSnapshot(SnapshotStream& stream) override {
        stream.SetBlob(snapshot);
        // Before its first walk a recorder has nothing to give back and says so, which makes that
        // walk a full one.
        return snapshot.IsEmpty() ? IsValueSpecifiedEnum::Unspecified : IsValueSpecifiedEnum::Specified;
    }
    IsValueSpecifiedEnum SupportedExtensions(IdSet& ids) const override {
        ids = {kExtensionData_ObjectIsModified, gathersSets ? kExtensionData_GeometricSetChild : ""};
        return IsValueSpecifiedEnum::Specified;
    }
    ModelingServiceSettings* CustomizedServices() const override {
        return &services_;
    }

    const ITranslationEventListener* TranslationEventListener() override {
        return nullptr;
    }
    void BeginProcess(const EventManager*, const IUniverse*, const IParameterUtility*) override {}
    const ConsumerWorkdata* WorkdataForAnalytics() override {
        return nullptr;
    }
    void EndProcess() override {}
    void WorkflowId(const UTF8String&) override {}
    void Consume(const UTF8String&, const EntityAttributes&) override {}
    void EndContainerObjectConsume(const UTF8String&) const override {}
    IsValueSpecifiedEnum ExcludedOccurrencePathCollection(OccurrencePathCollection&) override {
        return {};
    }

private:
    ConsumptionReturnTypeEnum Note(const IObject& object) {
        ExtensionDataContent content;
        // Only the presence of the extension counts; its content is ignored.
        const bool isModified =
            object.ExtensionData(kExtensionData_ObjectIsModified, content) == IsValueSpecifiedEnum::Specified;
        calls_.push_back(object.Id().Value() + (isModified ? "*" : ""));
        return ConsumptionReturnTypeEnum::Consumed;
    }

    Calls calls_;
    // Mutable because `CustomizedServices` is const but hands out a pointer to non-const settings.
    mutable ModelingServiceSettings services_{.incrementalTranslation = true};
};

/// Parents stand first, so that the walker has to order them.
Design SmallDesign() {
    Design design{{
        {"file", "", File{{"top"}}},
        {"top", "", Assembly{{.childIds = {"instance", "camera"}}}},
        {"instance", "", Instance{.childId = "part", .typeGroupId = "type"}},
        {"part", "", Part{{.childIds = {"mesh", "sketch", "set"}}}},
        {.id = "type", .content = Group{}, .propertyIds = {"outer"}},
        {"other type", "", Group{{"layer"}}},
        {"set", "", GeometricSet{{"pin", "dot"}}},
        {"sketch", "", Sketch{{"line"}}},
        {"mesh", "", PolygonMesh{{.vertices = {{1, 2, 3}}}}},
        {"pin", "", Brep{}},
        {"line", "", Curve{}},
        {"dot", "", Point{}},
        {"camera", "", Auxiliary{SCOTypeEnum::Camera}},
        {"layer", "", Auxiliary{SCOTypeEnum::Layer}},
        {"a \"style\"\nin two lines", "", RenderStyle{}},
    }};
    // The set lists itself, so following property ids must not run in a circle. "type" reaches
    // "mass" only through this set, which lets a case change a property two steps away from the
    // object.
    design.properties.Add(PropertySet("outer", "", IdSet{"mass", "outer"}));
    design.properties.Add(PropertySingle("mass", "", 1.0));
    return design;
}

Object& Find(Design& design, const UTF8String& id) {
    // The id must exist, or the end iterator is dereferenced.
    return *std::ranges::find(design.objects, id, &Object::id);
}

template <class Kind>
Kind& Edit(Design& design, const UTF8String& id) {
    return std::get<Kind>(Find(design, id).content);
}

TEST(Walker, HandsOverWhatIsReferredToFirst) {
    // Members come before what holds them: "dot" and "pin" before "set", "set" before "part". No
    // id is marked, as a new recorder has no previous snapshot.
    EXPECT_THAT(
        Recorder().Walk(SmallDesign()),
        testing::ElementsAre("a \"style\"\nin two lines", "camera", "layer", "dot", "line", "pin", "mesh",
                             "sketch", "set", "type", "other type", "part", "instance", "top", "file"));
}

TEST(Walker, HandsOverExactlyTheDifferenceAndWhatItNeeds) {
    struct Case {
        const char* name;
        bool gathersSets;
        void (*edit)(Design&);
        Calls expected;
    };
    // More than the edited object may come again. Renaming "top" brings "camera" but not
    // "instance". With `gathersSets`, an edit of "dot" also brings "pin" and "set"; a child that
    // leaves the set comes without a mark, and one that joins is also deleted under its own id.
    const Case cases[] = {
        {"nothing", false, [](Design&) {}, {}},
        {"only the order", true, [](Design& d) { std::ranges::reverse(d.objects); }, {}},
        {"a vertex",
         false,
         [](Design& d) { Edit<PolygonMesh>(d, "mesh").shape.vertices[0][2] = 4; },
         {"mesh*"}},
        {"a nested property",
         false,
         [](Design& d) { d.properties.Add(PropertySingle("mass", "", 2.0)); },
         {"type*"}},
        {"a deletion", false, [](Design& d) { d.objects.pop_back(); }, {"-a \"style\"\nin two lines"}},
        {"a parent of a camera", false, [](Design& d) { Find(d, "top").name = "x"; }, {"camera*", "top*"}},
        {"a parent of an unsupported set",
         false,
         [](Design& d) { Find(d, "part").name = "x"; },
         {"sketch*", "set*", "part*"}},
        {"a sketch's members",
         true,
         [](Design& d) { Edit<Sketch>(d, "sketch").curveIds = {}; },
         {"sketch*", "part*"}},
        {"a set's child",
         true,
         [](Design& d) { Edit<Point>(d, "dot").location[0] = 1; },
         {"dot*", "pin*", "set*"}},
        {"a child leaves its set",
         true,
         [](Design& d) { Edit<GeometricSet>(d, "set").childIds = {"pin"}; },
         {"dot", "pin*", "set*"}},
        {"a child joins a set",
         true,
         [](Design& d) { Edit<GeometricSet>(d, "set").childIds.Append({"line"}); },
         {"dot*", "line*", "pin*", "set*", "-line"}},
        {"a move", false, [](Design& d) { Edit<Instance>(d, "instance").placement[3] = 1; }, {"instance*"}},
        {"a new type",
         false,
         [](Design& d) { Edit<Instance>(d, "instance").typeGroupId = "other type"; },
         {"layer*", "other type*", "instance*"}},
        {"a new instance",
         false,
         [](Design& d) {
             // Nothing refers to this instance and it names no child, so only its type comes
             // along.
             d.objects.push_back({"new", "", Instance{.typeGroupId = "type"}});
         },
         {"type*", "new"}},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        recorder.gathersSets = c.gathersSets;
        Design design = SmallDesign();
        // Fills the snapshot. The calls are dropped, so that the comparison below sees the edit
        // alone.
        recorder.Walk(design);
        c.edit(design);
        EXPECT_EQ(recorder.Walk(design), c.expected) << c.name;

        // The snapshot of an incremental walk must equal that of a first walk over the same
        // design, or errors would add up from walk to walk. `fresh` leaves `gathersSets` false in
        // each case, so the snapshot must not depend on it either.
        Recorder fresh;
        fresh.Walk(design);
        EXPECT_EQ(recorder.snapshot, fresh.snapshot) << c.name;
    }
}

TEST(Walker, RefusesADamagedSnapshot) {
    Recorder recorder;
    recorder.Walk({});
    // Even an empty design leaves content in the snapshot, since `PreviousSnapshot` reports an
    // empty one as none at all.
    EXPECT_FALSE(recorder.snapshot.IsEmpty());
    recorder.Walk(SmallDesign());

    const std::string good = recorder.snapshot.Value();
    // Cut in half, cut after the first line, one letter changed at the same length, and a text
    // that never was a snapshot.
    for (const std::string& damaged :
         {good.substr(0, good.size() / 2), good.substr(0, good.find('\n') + 1),
          std::string(good).replace(good.find("mesh"), 1, "M"), std::string("<html>")}) {
        recorder.snapshot = damaged;
        EXPECT_EQ(kivtest::ErrorOf([&] { recorder.Walk(SmallDesign()); }),
                  "The previous snapshot is damaged.");
    }
}

}  // namespace
