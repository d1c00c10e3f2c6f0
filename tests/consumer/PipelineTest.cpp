#include <gmock/gmock.h>

#include "consumer/BinaryRecorder.h"
#include "consumer/KivTranslationStatusTracker.h"
#include "consumer/SyncRequestBatcher.h"
#include "host/kiv_util/KivStringUtil.h"
#include "host/scene/ObjectView.h"
#include "tests/support/Testing.h"

namespace Vorn {

class OddException : public Exception {
public:
    OddException() : Exception("odd") {}
    std::shared_ptr<const Exception> Clone() const override { return std::make_shared<OddException>(); }
};

namespace {

using kivtest::ErrorOf;
using testing::ElementsAre;

KivCustomId Id(std::string text) {
    return {IdFromKiv_t{}, std::move(text)};
}

// The batcher

constexpr std::string_view kEmptyRequest =
    R"({"assets":{"insert":[],"modify":[],"remove":[]},"relationships":{"insert":[],"modify":[],"remove":[]},"schemas":{"insert":[]}})";

/// Items whose JSON has these sizes.
SyncItemBatch Items(std::initializer_list<std::size_t> sizes) {
    SyncItemBatch batch;
    for (const std::size_t size : sizes) {
        auto item = std::make_shared<model::SyncRemoveAssetRequest>();
        item->setId(std::string(size - std::string_view(R"({"id":""})").size(), 'x'));
        batch.assets.emplace_back(std::move(item));
    }
    return batch;
}

std::vector<std::size_t> Counts(const SyncRequestBatcher::Requests& requests) {
    std::vector<std::size_t> counts;
    for (const auto& request : requests.records) {
        counts.push_back(request->getAssets()->getRemove().size() +
                         request->getSchemas()->getInsert().size());
    }
    return counts;
}

TEST(Batcher, ClosesARequestOnlyWhenTheNextItemDoesNotFit) {
    SyncRequestBatcher batcher({.maximumBytes = kEmptyRequest.size() + 100, .maximumItems = 3});
    EXPECT_THAT(Counts(batcher.Batch(Items({10, 10, 10}), false)), ElementsAre());
    EXPECT_FALSE(batcher.IsDrained());

    const auto requests = batcher.Batch(Items({50, 49, 50, 50, 100}), true);
    EXPECT_THAT(Counts(requests), ElementsAre(3, 2, 1, 1, 1));
    EXPECT_EQ(requests.records.at(1)->toJson().serialize().size(), kEmptyRequest.size() + 100);
    EXPECT_TRUE(batcher.IsDrained());
    EXPECT_THAT(Counts(batcher.Batch({}, true)), ElementsAre());

    EXPECT_EQ(batcher.Measured().largestItem, 100U);
    EXPECT_EQ(batcher.Measured().largestRequest, 101U);
    EXPECT_EQ(batcher.Measured().total, 33U + 101 + 51 + 51 + 101);
}

TEST(Batcher, RefusesOnlyWhatIsTooLarge) {
    SyncRequestBatcher batcher({.maximumBytes = kEmptyRequest.size() + 100});
    batcher.MakePropertySetSchema({"big", std::string(100, 'x'), "1.0.0", ValueJSON{"{}"}}, "ns");
    batcher.MakePropertySetSchema({"small", "s", "1.0.0", ValueJSON{R"({"typeid": "old", "unknown": 1})"}},
                                  "ns");
    EXPECT_EQ(ErrorOf([&] {
                  batcher.Batch(Items({90, 101, 20}), false);
              }),
              "Kiv request exceeds maximum allowed size.");

    const auto requests = batcher.Batch({}, true);
    ASSERT_THAT(Counts(requests), ElementsAre(1, 2));
    EXPECT_EQ(requests.records[1]->getSchemas()->toJson().serialize(),
              R"({"insert":[{"typeid":"ns:s-1.0.0"}]})");
}

TEST(Batcher, PutsTheRootIntoOneRequestThatHasRoomForIt) {
    SyncRequestBatcher batcher({.maximumBytes = kEmptyRequest.size() + 100});
    batcher.Batch(Items({79}), false);
    batcher.SetRootAssetId(Id("root"));
    EXPECT_EQ(ErrorOf([&] { batcher.SetRootAssetId(Id("root")); }),
              "Attempting to send multiple root asset IDs in single Kiv fulfillment");

    const auto requests = batcher.Batch({}, true);
    ASSERT_THAT(Counts(requests), ElementsAre(1, 0));
    EXPECT_FALSE(requests.records[0]->rootIsSet());
    EXPECT_EQ(requests.records[1]->getRoot(), "root");
}

TEST(Batcher, WritesAsTextWhatItsRecordsWouldSerialiseTo) {
    SyncItemBatch items;
    for (const std::string name : {"Fuß", "Träger", "\"quoted\"\n"}) {
        auto created = std::make_shared<model::SyncCreateAssetRequest>();
        created->setCustomId("asset-" + name);
        created->setType("kiv.asset:part-1.0.0");
        auto updated = std::make_shared<model::SyncUpdateAssetRequest>();
        updated->setId("updated-" + name);
        auto removed = std::make_shared<model::SyncRemoveAssetRequest>();
        removed->setId("removed-" + name);
        items.assets.insert(items.assets.end(), {created, updated, removed});
        auto from = std::make_shared<model::TypedRelation>();
        from->setPinned(true);
        auto relationship = std::make_shared<model::SyncCreateRelationshipRequest>();
        relationship->setFrom(from);
        relationship->setType("kiv.relationship:reference-1.0.0");
        auto unrelated = std::make_shared<model::SyncRemoveRelationshipRequest>();
        unrelated->setId("relationship-" + name);
        items.relationships.insert(items.relationships.end(), {relationship, unrelated});
    }
    // Small enough to cut the items into several requests, one of which gets the root.
    const SyncRequestLimits limits{.maximumBytes = kEmptyRequest.size() + 200, .maximumItems = 4};
    const auto batch = [&](SyncRequestBatcher::Form form) {
        SyncRequestBatcher batcher(limits, form);
        batcher.MakePropertySetSchema({"s", "s", "1.0.0", ValueJSON{R"({"typeid": "old"})"}}, "ns");
        auto requests = batcher.Batch(items, false);
        batcher.SetRootAssetId(Id("root-Fuß"));
        auto last = batcher.Batch(items, true);
        requests.records.insert(requests.records.end(), last.records.begin(), last.records.end());
        std::move(last.texts.begin(), last.texts.end(), std::back_inserter(requests.texts));
        EXPECT_TRUE(batcher.IsDrained());
        return std::pair(std::move(requests), batcher.Measured());
    };
    const auto [asRecords, recordSizes] = batch(SyncRequestBatcher::Form::Records);
    const auto [asText, textSizes] = batch(SyncRequestBatcher::Form::Text);
    EXPECT_TRUE(asRecords.texts.empty());
    EXPECT_TRUE(asText.records.empty());
    ASSERT_GT(asRecords.records.size(), 3U);
    ASSERT_EQ(asText.texts.size(), asRecords.records.size());
    for (std::size_t i = 0; i < asText.texts.size(); ++i) {
        std::string written;
        asText.texts[i].AppendTo(written);
        EXPECT_EQ(asText.texts[i].Size(), written.size());
        EXPECT_EQ(written, KivStringUtil::ToString(asRecords.records[i]->toJson().serialize())) << i;
        const auto& record = *asRecords.records[i];
        EXPECT_EQ(asText.texts[i].Count(SyncRequestText::AssetsToModify),
                  record.getAssets()->getModify().size());
        EXPECT_EQ(asText.texts[i].Count(SyncRequestText::SchemasToInsert),
                  record.getSchemas()->getInsert().size());
    }
    EXPECT_EQ(textSizes.total, recordSizes.total);
    EXPECT_EQ(textSizes.largestRequest, recordSizes.largestRequest);
}

TEST(RequestText, KeepsItemsWholeAcrossItsPieces) {
    SyncRequestText request;
    std::string items;
    for (const char letter : {'a', 'b', 'c', 'd'}) {
        const std::string item = '"' + std::string(400'000, letter) + '"';
        request.Add(SyncRequestText::AssetsToRemove, item);
        items += (items.empty() ? "" : ",") + item;
    }
    std::string written = "[";
    request.AppendTo(written);
    EXPECT_EQ(written,
              R"([{"assets":{"insert":[],"modify":[],"remove":[)" + items +
                  R"(]},"relationships":{"insert":[],"modify":[],"remove":[]},"schemas":{"insert":[]}})");
    EXPECT_EQ(request.Size() + 1, written.size());
    EXPECT_EQ(request.Count(SyncRequestText::AssetsToRemove), 4U);
}

// The pending batch

TEST(PendingBatch, ComparesUpdatedAssetsInGroupsOfTwentyAndTheTopLevelAlone) {
    PendingSyncBatch batch;
    batch.SetTopLevelAssetId("top");
    const auto request = [&](const std::string& id, bool flushNow = false) {
        const auto reader =
            batch.RequestRelationshipClosure(Id(id), {}, UpdateContext::Update, flushNow, false);
        return reader ? reader->StartIds() : std::vector<KivCustomId>();
    };
    for (int i = 1; i <= 21; ++i) {
        EXPECT_EQ(request(std::to_string(i)).size(), i == 21 ? 20U : 0U);
    }
    EXPECT_THAT(request("top"), ElementsAre(Id("top")));
    EXPECT_THAT(request("last", true), ElementsAre(Id("21")));
}

TEST(PendingBatch, AddsABinaryReferenceToARequestWithoutComponents) {
    const auto request = std::make_shared<model::SyncUpdateAssetRequest>();
    PendingSyncBatch::AddBinaryReference(request, {{Id("pack"), "r"}, 3, 9});
    EXPECT_EQ(request->getComponents()
                  ->getInsert()
                  .at(KivUtil::Schemas::Core::BinaryReferenceComponent)
                  ->toJson()
                  .serialize(),
              R"({"end":9,"id":"pack","revisionId":"r","start":3})");
}

TEST(PendingBatch, HoldsNothingOfAnAssetThatCouldNotBeWritten) {
    const Scene::Object camera{.content = Scene::Auxiliary{SCOTypeEnum::Camera}};
    PendingSyncBatch batch;
    EXPECT_THROW(batch.AddAsset(Scene::ObjectView::Of(camera)->AsObject(), {Id("camera")}), GeneralException);
    EXPECT_TRUE(batch.IsDrained());
}

// The recorder

class Recorder : public testing::Test, public BinarySink {
protected:
    BinaryPackInfo AllocateNewBinaryPack() override {
        if (std::exchange(failAllocation_, false)) {
            throw GeneralException("no pack");
        }
        return {Id(std::string(1, nextPack_++)), ""};
    }

    void DispatchBinary(BinaryObject binary) override {
        dispatched_.push_back(binary.CustomId().Id() + ':' +
                              std::string(binary.Buffer(), binary.Buffer() + binary.Size()));
    }

    std::string Record(std::string_view bytes) {
        const auto [pack, first, last] = recorder_.RecordBinary(Blob(bytes.size(), bytes.data()));
        return pack.CustomId().Id() + std::to_string(first) + '-' + std::to_string(last);
    }

    BinaryRecorder recorder_{*this, 10};
    char nextPack_ = 'A';
    bool failAllocation_ = false;
    std::vector<std::string> dispatched_;
};

TEST_F(Recorder, FillsPacksToTheLimitAndGivesLargeBlobsTheirOwn) {
    EXPECT_EQ(Record("aaaa"), "A0-3");
    EXPECT_EQ(Record("LARGE"), "B0-4");
    EXPECT_EQ(Record("bbbb"), "A4-7");
    EXPECT_EQ(Record("cc"), "A8-9");
    EXPECT_EQ(Record("d"), "C0-0");
    EXPECT_EQ(ErrorOf([&] { Record(""); }), "Unable to record binary.");
    recorder_.FlushPack();
    recorder_.FlushPack();
    EXPECT_THAT(dispatched_, ElementsAre("B:LARGE", "A:aaaabbbbcc", "C:d"));
}

TEST_F(Recorder, DispatchesAPackOnceAlthoughTheNextCannotBeAllocated) {
    Record("aaaa");
    Record("bbbb");
    failAllocation_ = true;
    EXPECT_EQ(ErrorOf([&] { Record("cccc"); }), "no pack");
    EXPECT_EQ(Record("d"), "B0-0");
    recorder_.FlushPack();
    EXPECT_THAT(dispatched_, ElementsAre("A:aaaabbbb", "B:d"));
}

// The tracker

TEST(StatusTracker, NamesEachExceptionByItsType) {
    const KivTranslationStatusTracker tracker;
    const EventManager events(&tracker);
    events.Post(ExceptionEvent());
    EXPECT_TRUE(tracker.ErrorSummaryJson().is_null());

    const auto post = [&](const Exception& exception) {
        events.Post({ExceptionEvent::EventTypeEnum::Error, exception});
    };
    post(HttpException("h"));
    post(GeneralException("g"));
    post(FileException(u"f"));
    post(OddException());
    EXPECT_EQ(tracker.ErrorSummaryJson().serialize(),
              R"(["HttpException: h","GeneralException: g","FileException: f","Vorn::OddException:odd"])");
}

TEST(StatusTracker, AFailedRunCannotBeCancelled) {
    KivTranslationStatusTracker tracker;
    tracker.MarkFailed();
    tracker.OnTranslationCancelled();
    EXPECT_EQ(tracker.State(), RunState::Failed);
}

}  // namespace
}  // namespace Vorn
