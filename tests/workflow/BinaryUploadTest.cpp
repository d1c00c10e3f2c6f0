#include <gmock/gmock.h>

#include "tests/support/Testing.h"
#include "workflow/BinaryUpload.h"

namespace {

using namespace Vorn;
using testing::ElementsAre;

BinaryObject Binary(std::size_t size) {
    return {Blob(std::vector<std::uint8_t>(size)), BinaryKind::Pack, {IdFromKiv_t{}, "id"}};
}

std::vector<std::size_t> BeginPass(MultiPartBinaryUploadData& binary) {
    model::BinaryUploadResponseItem item;
    item.setUploadUrls(std::vector<std::string>(binary.PartCount(), "url"));
    return binary.RefreshUploadUrls(item);
}

TEST(BinaryUpload, SplitsIntoEvenParts) {
    const std::array<std::uint64_t, 4> cases[] = {
        // size, parts, first part, last part
        {1, 1, 1, 1},
        {10'485'759, 1, 10'485'759, 10'485'759},
        {10'485'761, 2, 5'242'881, 5'242'880},
        {15'728'641, 3, 5'242'881, 5'242'879},
        {100'000'000, 19, 5'263'158, 5'263'156},
        {3'000'000'000, 500, 6'000'000, 6'000'000},
    };
    for (const auto& [size, parts, first, last] : cases) {
        const auto offsets = SplitIntoParts(size, {});
        ASSERT_EQ(offsets.size(), parts + 1) << size;
        EXPECT_EQ(offsets[1], first);
        EXPECT_EQ(offsets[parts] - offsets[parts - 1], last);
    }
}

TEST(BinaryUpload, CutsBatchesWhenFullAndAtOnceAfterTheFlush) {
    BinaryUploadQueue queue({});
    for (int i = 1; i <= 26; ++i) {
        const auto batch = queue.Add(Binary(1));
        EXPECT_EQ(batch ? batch->Binaries().size() : 0, i == 25 ? 25U : 0U);
    }
    const auto last = queue.FlushBatch();
    ASSERT_EQ(last->Binaries().size(), 1U);
    EXPECT_EQ(queue.FlushBatch(), nullptr);
    EXPECT_EQ(last->Binaries()[0]->Requeue()->Binaries().size(), 1U);
}

TEST(BinaryUpload, ALaterPassSendsOnlyWhatIsMissing) {
    BinaryUploadQueue queue({.MinimumPartBytes = 10});
    MultiPartBinaryUploadData binary(Binary(30), queue);
    EXPECT_THAT(BeginPass(binary), ElementsAre(0, 1, 2));
    EXPECT_EQ(binary.UpdatePartStatus(0, PartStatus::Expired), PartStatus::Pending);
    EXPECT_EQ(binary.UpdatePartStatus(1, PartStatus::Done), PartStatus::Pending);
    EXPECT_EQ(binary.UpdatePartStatus(2, PartStatus::Done), PartStatus::Expired);

    EXPECT_THAT(BeginPass(binary), ElementsAre(0));
    EXPECT_EQ(kivtest::ErrorOf([&] { binary.UpdatePartStatus(1, PartStatus::Done); }),
              "Upating status of already completed binary part");
    EXPECT_EQ(binary.UpdatePartStatus(0, PartStatus::Done), PartStatus::Done);
    EXPECT_EQ(kivtest::ErrorOf([&] { binary.PartStream(3); }), "Binary access out of bounds");
}

TEST(BinaryUpload, CountsAPassOnlyWhenStorageWasTriedAndTookNothing) {
    BinaryUploadQueue queue({.MinimumPartBytes = 1});
    MultiPartBinaryUploadData binary(Binary(1), queue);
    MultiPartBinaryUploadData other(Binary(10), queue);
    std::size_t othersPart = 0;
    const auto expire = [&](bool sent, bool otherGotThrough) {
        BeginPass(binary);
        if (sent) {
            binary.NotePutSent();
        }
        if (otherGotThrough) {
            other.UpdatePartStatus(othersPart++, PartStatus::Done);
        }
        binary.UpdatePartStatus(0, PartStatus::Expired);
        return binary.CanRetry();
    };

    for (int pass = 0; pass < 5; ++pass) {
        EXPECT_TRUE(expire(true, true));
        EXPECT_TRUE(expire(false, false));
    }
    EXPECT_TRUE(expire(true, false));
    EXPECT_TRUE(expire(true, false));
    EXPECT_FALSE(expire(true, false));
}

}  // namespace
