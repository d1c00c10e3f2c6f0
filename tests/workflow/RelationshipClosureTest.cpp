#include <thread>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "workflow/RelationshipClosure.h"

namespace {

using namespace Vorn;
using nlohmann::json;
using testing::ElementsAre;
namespace Schemas = KivUtil::Schemas;

KivCustomId Id(const char* text) {
    return {IdFromKiv_t{}, text};
}

RelationshipKey Wanted(const char* from, const char* to) {
    return {Schemas::Relationship::Reference, Id(from), Id(to)};
}

json Held(const char* id, const char* from, const char* to, const char* component = nullptr) {
    json relationship{{"id", id}, {"from", {{"asset", {{"id", from}}}}}, {"to", {{"asset", {{"id", to}}}}}};
    if (component) {
        relationship["components"]["data"]["insert"][component] = json::object();
    }
    return relationship;
}

model::GetAssetsClosureResponse Page(const std::vector<json>& relationships, const char* cursor = "") {
    model::GetAssetsClosureResponse page;
    page.fromJson(web::json::value::parse(
        json{{"relationships", relationships}, {"pagination", {{"cursor", cursor}}}}.dump()));
    return page;
}

TEST(RelationshipClosure, FindsTheDifferenceOverAllPages) {
    const auto processor = MakeRelationshipClosureProcessor();
    const auto reader = processor->MakeReader(
        {Id("a"), Id("b")}, {Wanted("a", "x"), Wanted("a", "y"), Wanted("b", "x")}, {Id("a")});

    EXPECT_TRUE(reader->ReadPage(
        Page({Held("wanted", "a", "x"), Held("unwanted", "a", "z"), Held("without an end", "a", ""), nullptr,
              Held("kept type", "a", "t", Schemas::Component::Type)},
             "more")));
    EXPECT_EQ(reader->Cursor(), "more");
    EXPECT_THAT(processor->TakeResults().toRemove, testing::IsEmpty());

    EXPECT_TRUE(reader->ReadPage(
        Page({Held("wanted too", "b", "x"), Held("twin", "a", "z"), Held("of another asset", "x", "z"),
              Held("lost type", "b", "t", Schemas::Component::Type)})));
    processor->WaitUntilDone();
    EXPECT_FALSE(processor->IsSettled());
    const ClosureResults results = processor->TakeResults();
    EXPECT_THAT(results.toCreate, ElementsAre(testing::Field(&RelationshipKey::to, Id("y"))));
    EXPECT_THAT(results.toRemove, ElementsAre(Id("unwanted"), Id("lost type")));
    EXPECT_TRUE(processor->IsSettled());
}

TEST(RelationshipClosure, ACursorThatComesRoundAgainFailsTheReaderAtOnce) {
    for (const std::vector<const char*>& cursors : {std::vector{"A", "A"}, std::vector{"A", "B", "A"}}) {
        const auto processor = MakeRelationshipClosureProcessor();
        const auto reader = processor->MakeReader({Id("a")}, {Wanted("a", "x")}, {});
        for (std::size_t i = 0; i + 1 < cursors.size(); ++i) {
            EXPECT_TRUE(reader->ReadPage(Page({Held("unwanted", "a", "z")}, cursors[i])));
        }
        EXPECT_FALSE(reader->ReadPage(Page({}, cursors.back())));
        EXPECT_FALSE(reader->HasMorePages());
        processor->WaitUntilDone();
        EXPECT_FALSE(processor->IsSettled());
        const ClosureResults results = processor->TakeResults();
        EXPECT_THAT(results.toCreate, testing::IsEmpty());
        EXPECT_THAT(results.toRemove, testing::IsEmpty());
    }
}

TEST(RelationshipClosure, ALostReaderEndsTheWaitAndIsNeverForgotten) {
    const auto processor = MakeRelationshipClosureProcessor();
    EXPECT_EQ(processor->MakeReader({}, {}, {}), nullptr);
    const auto slow = processor->MakeReader({Id("a")}, {}, {});
    const std::jthread failingTask(
        [lost = processor->MakeReader({Id("b")}, {}, {})]() mutable { lost.reset(); });
    processor->WaitUntilDone();
    slow->ReplaceKnownIds({});
    EXPECT_FALSE(processor->IsSettled());
}

}  // namespace
