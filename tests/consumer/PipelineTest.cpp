/*
 * Feeds each stage between a consumer's items and its output by hand, with neither a host nor a
 * running service. Sync items of chosen sizes go through the batcher, which cuts them into
 * requests as records or as text, and both forms then go through the directory's dispatcher to
 * show that they leave the same payload. The remaining groups check the payload's outline and undo
 * record, the pending batch, the recorder that packs binaries, and the tracker that sums up
 * errors. Several tests go on after a refused call, because a stage must keep what it already took
 * and lose nothing else.
 */
#include <gmock/gmock.h>

#include "consumer/BinaryRecorder.h"
#include "consumer/KivConsumerCloudDispatcher.h"
#include "consumer/KivTranslationStatusTracker.h"
#include "consumer/SyncRequestBatcher.h"
#include "consumer/directory/KivConsumerJSONDispatcher.h"
#include "consumer/directory/PayloadOutline.h"
#include "consumer/directory/PayloadUndo.h"
#include "host/kiv_util/KivStringUtil.h"
#include "host/scene/ObjectView.h"
#include "tests/support/KivService.h"
#include "tests/support/Testing.h"

namespace Vorn {

// Has to stay outside the unnamed namespace below: the tracker's test expects the name
// Vorn::OddException, and inside it the type's name would have a further part.
class OddException : public Exception {
public:
    OddException() : Exception("odd") {}
    // The copy has the derived type again, so a summary made from a clone can still name
    // OddException and not only its base.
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
    // Each size must be at least 9, the length of the JSON with an empty id. A smaller one would
    // wrap the unsigned subtraction and ask for a huge string. For a size of 10 the id is a single
    // x.
    SyncItemBatch batch;
    for (const std::size_t size : sizes) {
        auto item = std::make_shared<model::SyncRemoveAssetRequest>();
        item->setId(std::string(size - std::string_view(R"({"id":""})").size(), 'x'));
        batch.assets.emplace_back(std::move(item));
    }
    return batch;
}

using Records = std::vector<SyncRequestBatcher::Record>;
using Texts = std::vector<SyncRequestText>;

// Reads the record form only; std::get throws on requests that are text. It adds up assets to
// remove and schemas to insert, so a request that holds only other kinds, or just the root, counts
// as 0.
std::vector<std::size_t> Counts(const SyncRequestBatcher::Requests& requests) {
    std::vector<std::size_t> counts;
    for (const auto& request : std::get<Records>(requests)) {
        counts.push_back(request->getAssets()->getRemove().size() +
                         request->getSchemas()->getInsert().size());
    }
    return counts;
}

// The limit leaves 100 bytes for items beside the empty frame. Three items of 10 reach the item
// limit exactly, yet nothing comes back: a full request stays open until another item arrives or
// the caller asks for the rest.
TEST(Batcher, ClosesARequestOnlyWhenTheNextItemDoesNotFit) {
    SyncRequestBatcher batcher({.maximumBytes = kEmptyRequest.size() + 100, .maximumItems = 3});
    EXPECT_THAT(Counts(batcher.Batch(Items({10, 10, 10}), false)), ElementsAre());
    EXPECT_FALSE(batcher.IsDrained());

    // The first 50 finds three items waiting and closes that request. Then 50, a comma and 49 make
    // exactly 100 and fit, while 50, a comma and 50 make 101 and do not, so the last three items
    // each go alone.
    const auto requests = batcher.Batch(Items({50, 49, 50, 50, 100}), true);
    EXPECT_THAT(Counts(requests), ElementsAre(3, 2, 1, 1, 1));
    EXPECT_EQ(std::get<Records>(requests).at(1)->toJson().serialize().size(), kEmptyRequest.size() + 100);
    EXPECT_TRUE(batcher.IsDrained());
    // A drained batcher gives no request at all, not one with empty lists.
    EXPECT_THAT(Counts(batcher.Batch({}, true)), ElementsAre());

    // The sizes leave out the empty frame and count one separator for each item, even the last. So
    // three items of 10 measure 33, and the fullest request measures 101 although it holds 100
    // bytes of items.
    EXPECT_EQ(batcher.Measured().largestItem, 100U);
    EXPECT_EQ(batcher.Measured().largestRequest, 101U);
    EXPECT_EQ(batcher.Measured().total, 33U + 101 + 51 + 51 + 101);
}

TEST(Batcher, RefusesOnlyWhatIsTooLarge) {
    SyncRequestBatcher batcher({.maximumBytes = kEmptyRequest.size() + 100});
    // This schema's typeid holds the 100 letters and more besides, so the schema cannot fit into
    // the 100 bytes. It is accepted here, and the refusal comes with the next batch.
    batcher.MakePropertySetSchema({"big", std::string(100, 'x'), "1.0.0", ValueJSON{"{}"}}, "ns");
    batcher.MakePropertySetSchema({"small", "s", "1.0.0", ValueJSON{R"({"typeid": "old", "unknown": 1})"}},
                                  "ns");
    EXPECT_EQ(ErrorOf([&] {
                  batcher.Batch(Items({90, 101, 20}), false);
              }),
              "Kiv request exceeds maximum allowed size.");

    // The refusal drops the two oversized items and keeps the others, even the 20 that came after
    // the 101. The 90 stands alone, since 90 and a comma and 20 make 111; the 20 then shares a
    // request with the small schema of 23 bytes.
    const auto requests = batcher.Batch({}, true);
    ASSERT_THAT(Counts(requests), ElementsAre(1, 2));
    // The typeid is built from namespace, name and version and replaces the old one, and the
    // unknown key is gone.
    EXPECT_EQ(std::get<Records>(requests)[1]->getSchemas()->toJson().serialize(),
              R"({"insert":[{"typeid":"ns:s-1.0.0"}]})");
}

TEST(Batcher, PutsTheRootIntoOneRequestThatHasRoomForIt) {
    SyncRequestBatcher batcher({.maximumBytes = kEmptyRequest.size() + 100});
    // The 79 bytes leave 21 of the 100, too few for the root. The open request is therefore closed
    // without it, and a second one carries the root with no items. The refused second call in
    // between does not disturb the root already set.
    batcher.Batch(Items({79}), false);
    batcher.SetRootAssetId(Id("root"));
    EXPECT_EQ(ErrorOf([&] { batcher.SetRootAssetId(Id("root")); }),
              "Attempting to send multiple root asset IDs in single Kiv fulfillment");

    const auto requests = batcher.Batch({}, true);
    ASSERT_THAT(Counts(requests), ElementsAre(1, 0));
    EXPECT_FALSE(std::get<Records>(requests)[0]->rootIsSet());
    EXPECT_EQ(std::get<Records>(requests)[1]->getRoot(), "root");
}

/// Three items of each kind, with non-ASCII text and text to escape.
SyncItemBatch MixedItems() {
    // Gives 15 items, nine of assets and six of relationships, so that the creating, updating and
    // removing lists are all filled. The null item at the end must not count as an item.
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
    // An empty item, which adds nothing in either form.
    items.assets.emplace_back(std::shared_ptr<model::SyncUpdateAssetRequest>());
    return items;
}

/// Every request of the items in the batcher's form, with limits that cut them into several, one of which
/// gets the root.
template <class Form>
std::pair<Form, SyncRequestBatcher::Sizes> BatchInto(SyncRequestBatcher::Form form) {
    // Both forms must be given the same calls in the same order, or comparing them proves nothing.
    // The items go in twice and with the schema make 31, so at four to a request there are at
    // least eight requests.
    const SyncItemBatch items = MixedItems();
    SyncRequestBatcher batcher({.maximumBytes = kEmptyRequest.size() + 200, .maximumItems = 4}, form);
    batcher.MakePropertySetSchema({"s", "s", "1.0.0", ValueJSON{R"({"typeid": "old"})"}}, "ns");
    // This call may leave a request open, and the root and the second round carry on from there.
    // Only the second call asks for the rest, so the batcher is expected to be drained after that
    // one and not before.
    Form requests = std::get<Form>(batcher.Batch(items, false));
    batcher.SetRootAssetId(Id("root-Fuß"));
    std::ranges::move(std::get<Form>(batcher.Batch(items, true)), std::back_inserter(requests));
    EXPECT_TRUE(batcher.IsDrained());
    return std::pair(std::move(requests), batcher.Measured());
}

TEST(Batcher, WritesAsTextWhatItsRecordsWouldSerialiseTo) {
    const auto [asRecords, recordSizes] = BatchInto<Records>(SyncRequestBatcher::Form::Records);
    const auto [asText, textSizes] = BatchInto<Texts>(SyncRequestBatcher::Form::Text);
    ASSERT_GT(asRecords.size(), 3U);
    // Stops the test when the forms were cut differently, since the loop uses one index for both
    // lists.
    ASSERT_EQ(asText.size(), asRecords.size());
    for (std::size_t i = 0; i < asText.size(); ++i) {
        std::string written;
        asText[i].AppendTo(written);
        EXPECT_EQ(asText[i].Size(), written.size());
        // The comparison is byte for byte, so the order of keys, the escapes and the non-ASCII
        // text must agree with what the model's serialiser writes.
        EXPECT_EQ(written, KivStringUtil::ToString(asRecords[i]->toJson().serialize())) << i;
        EXPECT_EQ(asText[i].ItemCounts(), CountsOf(*asRecords[i])) << i;
    }
    EXPECT_EQ(textSizes.total, recordSizes.total);
    EXPECT_EQ(textSizes.largestRequest, recordSizes.largestRequest);
}

TEST(RequestText, KeepsItemsWholeAcrossItsPieces) {
    SyncRequestText request;
    std::string items;
    for (const char letter : {'a', 'b', 'c', 'd'}) {
        // Each item is 400,002 bytes with its quotes, and the four together exceed 1.6 million. No
        // item may be cut or lose its comma wherever the request starts a new piece.
        const std::string item = '"' + std::string(400'000, letter) + '"';
        request.Add(SyncRequestText::List::AssetsToRemove, item);
        items += (items.empty() ? "" : ",") + item;
    }
    // The text starts with a bracket to show that AppendTo adds to what is there and does not
    // replace it. That bracket is the one byte by which the result is longer than Size.
    std::string written = "[";
    request.AppendTo(written);
    EXPECT_EQ(written,
              R"([{"assets":{"insert":[],"modify":[],"remove":[)" + items +
                  R"(]},"relationships":{"insert":[],"modify":[],"remove":[]},"schemas":{"insert":[]}})");
    EXPECT_EQ(request.Size() + 1, written.size());
    EXPECT_EQ(request.Count(SyncRequestText::List::AssetsToRemove), 4U);
}

TEST(Dispatchers, RefuseANullSyncRequest) {
    const kivtest::TemporaryDirectory directory;
    KivConsumerOptionsData options{.IsCreateMode = true, .RequireEmptyOutputDirectory = true};
    // No service answers at this address, so the refusal has to come from the check of the pointer
    // and not from an attempt to send.
    options.KivServiceSettings.SetMaximumRequestReattempts(0);
    KivConsumerCloudDispatcher cloud(options, kivtest::kUnreachableExchangeUrl, {});
    KivConsumerJSONDispatcher json(options, directory.Path());
    for (KivConsumerDispatcher* dispatcher : std::initializer_list<KivConsumerDispatcher*>{&cloud, &json}) {
        EXPECT_EQ(ErrorOf([&] { dispatcher->DispatchSyncRequest(nullptr); }), "Invalid sync request");
    }
}

// The directory's dispatcher

TEST(JsonDispatcher, TakesARequestAsARecordOrAsItsTextAlike) {
    const auto run = [](const auto& dispatch) {
        const kivtest::TemporaryDirectory directory;
        KivConsumerOptionsData options{.IsCreateMode = true, .RequireEmptyOutputDirectory = true};
        KivConsumerJSONDispatcher dispatcher(options, directory.Path());
        dispatch(dispatcher);
        dispatcher.FinishDispatch();
        // Without the times, which differ from run to run.
        const auto statistics =
            dispatcher.Statistics().FinalStatusReport(KivConsumerLogVerbosityEnum::Summary);
        return std::pair(kivtest::ReadFile(directory / "output.payload.json"), statistics.serialize());
    };

    const auto asRecords = run([](KivConsumerJSONDispatcher& dispatcher) {
        // The loop may run over a member of the returned pair: binding it directly extends the
        // life of the whole temporary until the loop ends.
        for (auto& request : BatchInto<Records>(SyncRequestBatcher::Form::Records).first) {
            dispatcher.DispatchSyncRequest(request);
        }
    });
    const auto asText = run([](KivConsumerJSONDispatcher& dispatcher) {
        for (SyncRequestText& request : BatchInto<Texts>(SyncRequestBatcher::Form::Text).first) {
            dispatcher.TextSink()->DispatchSyncRequestText(std::move(request));
        }
    });
    EXPECT_EQ(asRecords.first, asText.first);
    EXPECT_EQ(asRecords.second, asText.second);
    const auto payload = web::json::value::parse(asRecords.first);
    ASSERT_GT(payload.size(), 3U) << "one entry a request, and none for the null one";
    EXPECT_EQ(payload.at(0).at("assets").at("insert").at(0).at("customId").as_string(), "asset-Fuß");
    // The statistics must count a sync for each entry of the payload, whichever way the request
    // came in.
    EXPECT_NE(asRecords.second.find(R"("# of Syncs":)" + std::to_string(payload.size())), std::string::npos);
}

TEST(PayloadOutline, ChecksJsonWholeAndCountsTheEntries) {
    const kivtest::TemporaryDirectory directory;
    const OutputDirectory held(directory.Path());
    // Each text is checked in chunks of so many bytes, however its lines fall on them.
    const auto outline = [&](const std::string& text, std::size_t chunkBytes) {
        // Gives the error's text, or 0 for an empty array, or the number of entries and the text
        // up to the end of the last one. For an empty array the end is not looked at.
        kivtest::WriteFile(directory / "payload", text);
        const auto file = OpenFile::Open(held, "payload");
        PayloadOutline found;
        const std::string error = ErrorOf([&] { found = OutlinePayload(*file, chunkBytes); });
        if (!error.empty() || found.entries == 0) {
            return error.empty() ? "0" : error;
        }
        return std::to_string(found.entries) + " " + text.substr(0, found.entriesEnd);
    };
    // At one byte to a chunk, each token, escape and multibyte character is split at every
    // possible place, so the checker must carry its state from chunk to chunk.
    const std::size_t chunkSizes[] = {1, 2, 3, 5, 16, kPayloadChunkBytes};

    // The end lies right behind the last entry, before any white space and the closing bracket.
    // Commas in nested values do not count, so the array with two nested arrays has 2 entries.
    // Numbers are checked by their grammar alone, which is why 1E999 passes.
    const std::pair<std::string, std::string> accepted[] = {
        {"[]", "0"},
        {" [ ] \n", "0"},
        {"\n\n\n[\n]\n\n", "0"},
        {"[1]", "1 [1"},
        {"[\n\t{},\n\t[]\n]", "2 [\n\t{},\n\t[]"},
        {"[\n{\n\"a\"\n:\n[\n1\n,\n{}\n]\n}\n,\n\"b\"\n,\n3\n]",
         "3 [\n{\n\"a\"\n:\n[\n1\n,\n{}\n]\n}\n,\n\"b\"\n,\n3"},
        {"[[\n[[\n]]\n,[\n]],[[\n]]\n]", "2 [[\n[[\n]]\n,[\n]],[[\n]]"},
        {R"([-0.5e+3, 123456789012345678901234567890, 1E999])",
         "3 [-0.5e+3, 123456789012345678901234567890, 1E999"},
        {R"([{"a": [true, false, null], "b": {"c": "d"}}] )",
         R"(1 [{"a": [true, false, null], "b": {"c": "d"}})"},
        {R"(["\" \\ \/ \b \f \n \r \t \u00e4 \uD834\uDD1E", "Fuß 𝄞"])",
         "2 " + std::string(R"(["\" \\ \/ \b \f \n \r \t \u00e4 \uD834\uDD1E", "Fuß 𝄞")")},
        {std::string(200, '[') + std::string(200, ']'), "1 " + std::string(200, '[') + std::string(199, ']')},
    };
    // Covers texts cut short, stray commas, malformed numbers and literals, a second top-level
    // value, raw control characters, lone surrogates, invalid UTF-8 and a byte order mark. The
    // text with a NUL is given its length of 3, since a plain literal would end at the NUL.
    const std::string refused[] = {
        "",
        "\n",
        "[",
        "[\n",
        "[1,]",
        "[1\n,\n]",
        "[01]",
        "[1.]",
        "[.5]",
        "[+1]",
        "[-]",
        "[1e]",
        "[tru]",
        "[tr\nue]",
        "[nul]",
        "[1 2]",
        "[1\n2]",
        "[] []",
        "[\n]\n[\n]",
        "[\n]\n,",
        "[\n}",
        "{\n]",
        "[\n{\n]\n}",
        std::string("[]\0", 3),
        "{\"a\"}",
        "{\"a\":}",
        "{\n\"a\"\n,\n\"b\"\n}",
        "{1:2}",
        "[\"a\tb\"]",
        "[\"a\nb\"]",
        "[\"a\n\", \"b\"]",
        "[\"\\x\"]",
        "[\"\\u12\"]",
        R"(["\ud800"])",
        R"(["\ud800\u0041"])",
        R"(["\udc00"])",
        "[\"\xff\"]",
        "[\"\xc0\x80\"]",
        "[\"\xed\xa0\x80\"]",
        "[\"\xf4\x90\x80\x80\"]",
        "[\"\xc3\"]",
        "\xef\xbb\xbf[]",
        "[NaN]",
        std::string(100'000, '['),
    };
    for (const std::size_t chunkBytes : chunkSizes) {
        for (const auto& [text, expected] : accepted) {
            EXPECT_EQ(outline(text, chunkBytes), expected) << text << " in chunks of " << chunkBytes;
        }
        for (const std::string& text : refused) {
            EXPECT_EQ(outline(text, chunkBytes), "JSON parse failed!")
                << text << " in chunks of " << chunkBytes;
        }
        // These are whole JSON, so they need an answer of their own, apart from that for broken
        // text.
        for (const std::string text : {R"({"a": []})", "{\n\"a\"\n:\n[\n]\n}", "7"}) {
            EXPECT_EQ(outline(text, chunkBytes), "not an array") << text << " in chunks of " << chunkBytes;
        }
    }

    // Long enough to take many chunks at once, which fall anywhere in a token.
    std::string large = "[";
    // The tabs repeat every 37 lines and the letters every 23, so the pattern of line lengths
    // repeats only after 851 lines and the chunk borders fall at ever different places.
    for (int i = 0; i < 30'000; ++i) {
        large += (i == 0 ? "\n" : ",\n") + std::string(i % 37, '\t') +
                 R"({"key ä": [-12.5e3, true, null, "\u00e4)" + std::string(i % 23, 'x') + "\"]}";
    }
    for (const std::size_t chunkBytes : {std::size_t{64}, std::size_t{4099}, kPayloadChunkBytes}) {
        EXPECT_EQ(outline(large + "\n]\n", chunkBytes), "30000 " + large) << chunkBytes;
        EXPECT_EQ(outline(large + ",]", chunkBytes), "JSON parse failed!") << chunkBytes;
    }
    // One line that is longer than the chunks.
    EXPECT_EQ(outline(R"([{"a": ")" + std::string(100'000, 'x') + "\"}, 2]", 1'000),
              "2 "
              R"([{"a": ")" +
                  std::string(100'000, 'x') + "\"}, 2");
}

// The pending batch

TEST(PayloadUndo, ReadsWhatItWroteAndNothingThatIsNotWhole) {
    const ContentDigest staged = DigestOf("snapshot");
    const ContentDigest next = DigestOf("[\n\t{}\n]");
    // The values reach the edges of the format: no rest, the largest number, and a rest that
    // itself holds line breaks and a NUL. Parse therefore cannot take the first line break in the
    // rest for its end.
    const PayloadUndo undos[] = {
        {"snapshot-a.bin", staged, 0, next, std::nullopt},
        {"snapshot-a.bin", {~0ULL, {}}, 0, next, "[ \n]\n"},
        {"s", staged, 123'456, {0, {0xFF}}, std::string("\n]\0\n-\n", 6)},
    };
    for (const PayloadUndo& undo : undos) {
        const std::string text = undo.Text();
        EXPECT_EQ(PayloadUndo::Parse(text), undo) << text;
        // Every shorter prefix is refused, and so is one byte too many, so a record that was
        // written only in part is never taken for a whole one.
        for (std::size_t cut = 0; cut < text.size(); ++cut) {
            EXPECT_EQ(PayloadUndo::Parse(std::string_view(text).substr(0, cut)), std::nullopt) << cut;
        }
        EXPECT_EQ(PayloadUndo::Parse(text + '\n'), std::nullopt);
        EXPECT_LE(text.size(), PayloadUndo::kMostBytes);
    }
    // Kept bytes with no earlier payload, a rest beyond what a run keeps, a digest in capitals.
    std::string capitals = undos[0].Text();
    // Looks behind the second line break for the first hexadecimal letter and raises it to a
    // capital. Only that one character differs from a text that Parse accepts.
    const std::size_t digit = capitals.find_first_of("abcdef", capitals.find('\n', capitals.find('\n') + 1));
    capitals[digit] = static_cast<char>(std::toupper(capitals[digit]));
    const std::string wrong[] = {
        PayloadUndo{"s", staged, 1, next, std::nullopt}.Text(),
        PayloadUndo{"s", staged, 0, next, std::string(PayloadUndo::kMostRestBytes + 1, ' ')}.Text(),
        capitals,
    };
    for (const std::string& text : wrong) {
        EXPECT_EQ(PayloadUndo::Parse(text), std::nullopt) << text.substr(0, 200);
    }
    // Text writes these names as they are, and it is Parse that refuses them: the name must be a
    // plain file name, not empty and without a step into another directory.
    for (const char* name : {"", "..", "../snapshot.bin", "a/b"}) {
        PayloadUndo undo{name, {}, 0, {}, std::nullopt};
        EXPECT_EQ(PayloadUndo::Parse(undo.Text()), std::nullopt) << name;
    }
}

TEST(PendingBatch, ComparesUpdatedAssetsInGroupsOfTwentyAndTheTopLevelAlone) {
    PendingSyncBatch batch;
    batch.SetTopLevelAssetId("top");
    const auto request = [&](const std::string& id, bool flushNow = false) {
        const auto reader =
            batch.RequestRelationshipClosure(Id(id), {}, UpdateContext::Update, flushNow, false);
        return reader ? reader->StartIds() : std::vector<KivCustomId>();
    };
    // Nothing is handed out for the first 20 assets. The 21st call releases those 20 and stays
    // behind as the first of the next group.
    for (int i = 1; i <= 21; ++i) {
        EXPECT_EQ(request(std::to_string(i)).size(), i == 21 ? 20U : 0U);
    }
    // The top-level asset is answered at once and alone, and 21 goes on waiting. The flush that
    // follows releases only what waited before its own call, so it gives 21 and not last.
    EXPECT_THAT(request("top"), ElementsAre(Id("top")));
    EXPECT_THAT(request("last", true), ElementsAre(Id("21")));
}

TEST(PendingBatch, AddsABinaryReferenceToARequestWithoutComponents) {
    const auto request = std::make_shared<model::SyncUpdateAssetRequest>();
    // The request has no components yet, so the call must create them before it can add the
    // reference. The numbers 3 and 9 arrive unchanged as start and end.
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
    // The camera is refused with an exception, and the batch must then be as empty as before. A
    // half-built asset left in it would go out with the next batch.
    EXPECT_THROW(batch.AddAsset(Scene::ObjectView::Of(camera)->AsObject(), {Id("camera")}), GeneralException);
    EXPECT_TRUE(batch.IsDrained());
}

// The recorder

class Recorder : public testing::Test, public BinarySink {
protected:
    BinaryPackInfo AllocateNewBinaryPack() override {
        // The exchange clears the flag, so just one allocation fails. It throws before the letter
        // is taken, and the next pack still gets that letter.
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
        // The last position is inclusive: four bytes at the start of pack A read as A0-3.
        const auto [pack, first, last] = recorder_.RecordBinary(Blob(bytes.size(), bytes.data()));
        return pack.CustomId().Id() + std::to_string(first) + '-' + std::to_string(last);
    }

    // Declared first, so it is constructed before and destroyed after the members that the sink's
    // methods use. The recorder must therefore not call its sink from its constructor or
    // destructor.
    BinaryRecorder recorder_{*this, 10};
    char nextPack_ = 'A';
    bool failAllocation_ = false;
    std::vector<std::string> dispatched_;
};

// With a limit of 10, a blob of 5 gets pack B to itself and is dispatched at once, while pack A
// stays open. The blobs of 4, 4 and 2 then fill A exactly, and one byte more needs pack C. The
// second flush has nothing left to dispatch.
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

// Pack A holds 8 bytes, and 4 more would make 12, so A is dispatched before the allocation fails.
// The single byte after that would have fitted into A but must go to B, or A would be sent twice.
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
    // An event without an exception must leave the summary null, not an empty array.
    events.Post(ExceptionEvent());
    EXPECT_TRUE(tracker.ErrorSummaryJson().is_null());

    const auto post = [&](const Exception& exception) {
        events.Post({ExceptionEvent::EventTypeEnum::Error, exception});
    };
    post(HttpException("h"));
    post(GeneralException("g"));
    post(FileException(u"f"));
    // The tracker has no short name for this type and falls back on the full type name, which it
    // joins to the text without a space.
    post(OddException());
    EXPECT_EQ(tracker.ErrorSummaryJson().serialize(),
              R"(["HttpException: h","GeneralException: g","FileException: f","Vorn::OddException:odd"])");
}

TEST(StatusTracker, AFailedRunCannotBeCancelled) {
    KivTranslationStatusTracker tracker;
    tracker.MarkFailed();
    // Failure is final: a cancellation that arrives later must not hide it.
    tracker.OnTranslationCancelled();
    EXPECT_EQ(tracker.State(), RunState::Failed);
}

}  // namespace
}  // namespace Vorn
