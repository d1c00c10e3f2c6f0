// A run either delivers everything, or says that it failed and leaves the previous version whole.

#include <mutex>
#include <thread>

#include <gmock/gmock.h>

#include "tests/consumer/Harness.h"

namespace kivtest {
namespace {

using namespace Vorn;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::AnyOf;
using testing::Eq;
using testing::IsEmpty;

// Both recipes have the same number of parts, so the update differs from what is stored by its
// revision alone.
constexpr sample::Recipe kBefore{.parts = 40};
constexpr sample::Recipe kAfter{.parts = 40, .revision = 2};

/// An exchange that holds a design, and an update of it that makes every kind of request.
class CloudUpdate : public testing::Test {
protected:
    // The old design is created first and its stored content kept, since a failed update must
    // leave exactly that behind. The recorded requests are cleared last, so that the counts in the
    // tests cover the update alone.
    void SetUp() override {
        ASSERT_EQ(cloud_.Run(Mode::Create, Walking(kBefore)), "");
        before_ = cloud_.service.Content();
        cloud_.service.ClearRequests();
    }

    /// Runs the update, checks the rule, and returns the error.
    std::string Update(const sample::Recipe& recipe = kAfter) {
        std::string error = cloud_.Run(Mode::Update, Walking(recipe));
        // An empty error demands the content that a fresh creation of the recipe would store, and
        // any other error demands the content from before. Half an update fails this check
        // whatever the run reports.
        EXPECT_TRUE(cloud_.service.Content() == (error.empty() ? CreatedAfresh(recipe) : before_)) << error;
        EXPECT_THAT(cloud_.service.Violations(), IsEmpty());
        return error;
    }

    // Pages of 25 are too small for a design of 40 parts, so the update also has to ask for later
    // closure pages.
    Cloud cloud_{{.pageSize = 25}};
    json before_;
};

struct Cell {
    Operation operation;
    Fault fault;
};

// Crosses 13 operations with 9 faults, which gives 117 pairs less those that AppliesTo turns down.
// Each pair left is a parameter of both RequestFault tests.
std::vector<Cell> EveryRequestAgainstEveryFault() {
    using enum Operation;
    std::vector<Cell> cells;
    for (const Operation operation :
         {LookUp, Start, Status, AllocatePack, UploadUrls, Put, FinishUploads, Sync, FirstClosurePage,
          LaterClosurePage, DownloadUrl, Download, Finish}) {
        for (const Fault& fault :
             {Fault::Status(401), Fault::Status(429), Fault::Status(503), Fault::Redirect(307),
              Fault::Reset(), Fault::Stall(), Fault::CutOff(), Fault::Garbage(), Fault::LostAnswer()}) {
            if (fault.AppliesTo(operation)) {
                cells.push_back({operation, fault});
            }
        }
    }
    return cells;
}

/// How a run ends when the fault does not pass.
testing::Matcher<std::string> LastingError(const Cell& cell) {
    const Fault::Kind kind = cell.fault.kind;
    switch (cell.operation) {
        case Operation::LookUp:
        case Operation::Start: return Cloud::kNotStarted;
        case Operation::Status:
            return "Provided fulfillment ID does not correspond to an open Kiv fulfillment.";
        case Operation::AllocatePack: return "Unable to create binary.";
        case Operation::DownloadUrl: return "Invalid Kiv Data";
        case Operation::Download:
            return kind == Fault::Kind::Garbage ? "The previous snapshot is damaged." : kCommunicationError;
        // These two have taken effect, and the status of the PUT or of the fulfillment says so.
        case Operation::Put: return kind == Fault::Kind::CutOff ? "" : kFulfillmentError;
        // Where the expected error is empty, Update also requires the new design to be stored, so
        // a run cannot merely keep quiet about a failure.
        case Operation::Finish:
            return kind == Fault::Kind::CutOff || kind == Fault::Kind::LostAnswer ? "" : Cloud::kNotFinished;
        // Whichever call comes next tells of a queued request that has failed.
        default: return AnyOf(Eq(kFulfillmentError), Eq(kCommunicationError));
    }
}

class RequestFault : public CloudUpdate, public testing::WithParamInterface<Cell> {
protected:
    std::string UpdateHit(int times) {
        // A stalled request ends by its timeout, so a short one keeps these cases quick.
        if (GetParam().fault.kind == Fault::Kind::Stall) {
            cloud_.settings.SetRequestTimeout(1);
        }
        const FaultHandle fault = cloud_.service.Inject(GetParam().operation, GetParam().fault, times);
        std::string error = Update();
        // Without this check, a fault that never met its request would let the test pass for
        // nothing.
        EXPECT_GE(fault.Fired(), 1);
        return error;
    }
};

TEST_P(RequestFault, ThatPassesIsSurvived) {
    const auto& [operation, fault] = GetParam();
    const bool isStorage = operation == Operation::Put || operation == Operation::Download;
    // A redirect is fatal even once, except from storage: a single 307 on Sync ends in the error
    // of a lasting fault, while one on Put is survived.
    const bool isFatal = fault.kind == Fault::Kind::Redirect && !isStorage;
    EXPECT_THAT(UpdateHit(1), isFatal ? LastingError(GetParam()) : "");
}

TEST_P(RequestFault, ThatLastsEndsInItsError) {
    EXPECT_THAT(UpdateHit(kLasting), LastingError(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Cloud, RequestFault, testing::ValuesIn(EveryRequestAgainstEveryFault()),
                         [](const auto& cell) {
                             // GoogleTest needs a distinct name for each parameter, so both the
                             // operation and the fault go into it.
                             return Name(cell.param.operation) + '_' + Name(cell.param.fault);
                         });

// The new design is the stored one, so the content cannot tell a failed run from a good one. Only
// the error can, and it has to come after the third 503.
TEST_F(CloudUpdate, WithoutObjectsIsStillJudgedByItsRequests) {
    const FaultHandle fault = cloud_.service.Inject(Operation::Sync, Fault::Status(503), kLasting);
    EXPECT_EQ(Update(kBefore), kFulfillmentError);
    EXPECT_EQ(fault.Fired(), 3);
}

// Each flaw spoils only the second binary of an answer, yet the first must not be uploaded from it
// either. Two flawed answers and a good one make three requests for URLs, and both PUTs belong to
// the third answer.
TEST_F(CloudUpdate, StartsNoUploadFromAnAnswerThatIsPartlyUnusable) {
    const Fault::Edit flaws[] = {
        [](json& answer) { answer["binaries"][1] = nullptr; },
        [](json& answer) { answer["binaries"][1]["uploadUrls"].clear(); },
    };
    for (const Fault::Edit& flaw : flaws) {
        cloud_.service.Inject(Operation::UploadUrls, Fault::Hook(flaw));
    }
    EXPECT_EQ(Update(), "");
    EXPECT_EQ(cloud_.service.Count(Operation::UploadUrls), 3U);
    EXPECT_EQ(cloud_.service.Count(Operation::Put), 2U);
}

TEST_F(CloudUpdate, AsksForNewUrlsWhenTheyExpire) {
    cloud_.tuning.uploads = {.MinimumPartBytes = 500, .UrlLifetimeSeconds = 1};
    const FaultHandle refusal = cloud_.service.Inject(Operation::Put, Fault::Status(403));
    // The first wait of 1.5 seconds outlasts the URL lifetime of one second, so the URLs are stale
    // by the time the refused PUT is tried again.
    cloud_.tuning.backOff.first = 1500ms;
    EXPECT_EQ(Update(), "");
    EXPECT_EQ(refusal.Fired(), 1);
    EXPECT_GE(cloud_.service.Count(Operation::UploadUrls), 2U);
}

TEST_F(CloudUpdate, GivesUpOnStorageThatNeverAnswers) {
    cloud_.tuning.uploads.UrlLifetimeSeconds = 1;
    cloud_.settings.SetRequestTimeout(1);
    // The run has to end in its error even with this many reattempts allowed, after at least three
    // stalled PUTs.
    cloud_.settings.SetMaximumRequestReattempts(100);
    const FaultHandle fault = cloud_.service.Inject(Operation::Put, Fault::Stall(), kLasting);
    EXPECT_EQ(Update(), kFulfillmentError);
    EXPECT_GE(fault.Fired(), 3);
}

TEST_F(CloudUpdate, CanBeDestroyedInMidUpload) {
    const TemporaryDirectory directory;
    cloud_.log = directory / "log.json";
    cloud_.settings.SetLogVerbosity(KivConsumerLogVerbosityEnum::Requests);
    // The 4000 vertices below, at 12 bytes each, come to 48,000 bytes or about 480 parts of 100
    // bytes. That is why fewer than 400 PUTs shows that the queue was abandoned.
    cloud_.tuning.uploads = {
        .MinimumPartBytes = 100, .BatchSize = 1, .FinishBatchSize = 1, .MaximumPackBytes = 100};
    const FaultHandle slow = cloud_.service.Inject(Operation::Put, Fault::Delay(200ms), kLasting);
    const auto host = [&](IConsumer& consumer, const EventManager& events) {
        consumer.BeginProcess(&events, nullptr, nullptr);
        Hand(consumer,
             {"mesh", "", Scene::PolygonMesh{{.vertices = std::vector<std::array<float, 3>>(4000)}}});
        // Waits until a PUT has reached the service, so that uploads are under way when the
        // exception leaves the host without a call to EndProcess.
        while (slow.Fired() == 0) {
            std::this_thread::sleep_for(1ms);
        }
        throw std::runtime_error("the host has left");
    };
    EXPECT_EQ(cloud_.Run(Mode::Update, host), "the host has left");
    EXPECT_TRUE(cloud_.service.Content() == before_);
    EXPECT_LT(slow.Fired(), 400) << "the queued parts are dropped";
    EXPECT_THAT(ReadFile(cloud_.log), testing::HasSubstr("UploadBinaryPart 1 of "));
}

/// A root of three parts. With a relationship to a page, the closure of the root alone has three pages.
Scene::Design RootOfThree(const char* name) {
    using namespace Scene;
    // Only the root takes the given name, so an update from one name to another leaves its three
    // children as they were.
    return {{{"file", "", File{{"root"}}},
             {"root", name, Assembly{{.childIds = {"a", "b", "c"}}}},
             {"a", "", Part{}},
             {"b", "", Part{}},
             {"c", "", Part{}}}};
}

TEST(Cloud, EndsAnUpdateWhoseClosurePagesComeRoundAgain) {
    // The first page gives the cursor A, the page of A gives B, and the page of B none. From the later page
    // numbered `period` on, every `period`-th gives A in place of its own: the service goes round for ever.
    const std::tuple<const char*, int, const char*, std::size_t> cases[] = {
        {"A, B", 0, "", 2},
        {"A, A", 1, kFulfillmentError, 1},
        {"A, B, A", 2, kFulfillmentError, 2},
    };
    const json renamed = [] {
        Cloud fresh;
        EXPECT_EQ(fresh.Run(Mode::Create, Walking(RootOfThree("renamed"))), "");
        return fresh.service.Content();
    }();
    // With period 1 the first later page already repeats A, so only one is requested. With period
    // 2 the page of A gives B and the page of B gives A, so two are. The last case needs more than
    // a comparison of each cursor with the one just before it.
    for (const auto& [name, period, expected, laterPages] : cases) {
        SCOPED_TRACE(name);
        std::mutex mutex;
        std::string cursorA;
        int answered = 0;
        Cloud cloud({.pageSize = 1});
        const TemporaryDirectory directory;
        cloud.log = directory / "log.json";
        cloud.settings.SetLogVerbosity(KivConsumerLogVerbosityEnum::Summary);
        ASSERT_EQ(cloud.Run(Mode::Create, Walking(RootOfThree("root"))), "");
        const json before = cloud.service.Content();

        cloud.service.Inject(Operation::FirstClosurePage, Fault::Hook([&](json& page) {
                                 const std::scoped_lock lock(mutex);
                                 cursorA = page["pagination"]["cursor"];
                             }));
        cloud.service.Inject(Operation::LaterClosurePage, Fault::Hook([&](json& page) {
                                 const std::scoped_lock lock(mutex);
                                 // The period is tested first because a period of 0 would divide
                                 // by zero.
                                 if (period > 0 && ++answered % period == 0) {
                                     page["pagination"]["cursor"] = cursorA;
                                 }
                             }),
                             kLasting);
        const std::string error = cloud.Run(Mode::Update, Walking(RootOfThree("renamed")));
        EXPECT_EQ(error, expected);
        EXPECT_EQ(cloud.service.Count(Operation::LaterClosurePage), laterPages) << "none is asked for twice";
        EXPECT_TRUE(cloud.service.Content() == (error.empty() ? renamed : before));
        EXPECT_THAT(cloud.service.Violations(), IsEmpty());
        const json errors = json::parse(ReadFile(cloud.log))["ErrorSummary"];
        // Without an ErrorSummary in the log, operator[] on the parsed text gives null, whose dump
        // names no request, so the successful case passes here too.
        EXPECT_EQ(errors.dump().find("GetSubsequentAssetClosure[") != std::string::npos, !error.empty())
            << errors;
    }
}

/// Sixty-four requests at once are more than the HTTP library has threads.
TEST(Cloud, FourConsumersAtOnceGetThroughSlowErrorBodies) {
    const json expected = CreatedAfresh(kBefore);
    // The threads are joined when this vector is destroyed, which happens before `expected`,
    // declared above it and read by them, goes away.
    std::vector<std::jthread> hosts;
    for (int i = 0; i < 4; ++i) {
        hosts.emplace_back([&] {
            Cloud cloud;
            cloud.tuning.serviceLimits.maximumItems = 5;
            // At worst a single request meets all 32 errors, and 32 reattempts still leave it one
            // good attempt.
            cloud.settings.SetMaximumRequestReattempts(32);
            const FaultHandle fault = cloud.service.Inject(Operation::Sync, Fault::SlowError(500ms), 32);
            EXPECT_EQ(cloud.Run(Mode::Create, Walking(kBefore)), "");
            EXPECT_EQ(fault.Fired(), 32);
            EXPECT_TRUE(cloud.service.Content() == expected);
        });
    }
}

}  // namespace
}  // namespace kivtest
