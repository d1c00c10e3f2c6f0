/*
 * Drives whole runs of the consumer against the service that each Cloud holds, then checks the
 * stored content, the recorded requests, the log and the events. A host callback hands objects to
 * the consumer, and Run or Consume returns the error that the run ended with, empty on success.
 * Most content checks take a design created afresh as their reference. Settings, tuning and faults
 * have to be in place before the run they are meant for, while the log is read after it. Events
 * are read inside the callback, where the event manager is at hand.
 */
#include <optional>
#include <regex>
#include <set>

#include <gmock/gmock.h>

#include "host/kiv_util/KivTestUtil.h"
#include "include/KivFulfillmentUtil.h"
#include "tests/consumer/Harness.h"

namespace kivtest {
namespace {

using namespace Vorn;
using namespace Vorn::Scene;
using nlohmann::json;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// A run also ends with this text when the fulfillment could not be looked up at all, not just when
// it is closed.
constexpr auto kNotOpen = "Provided fulfillment ID does not correspond to an open Kiv fulfillment.";

// Takes one exchange through the revisions in order: revision 1 creates it and each later one
// updates what the one before has left, so an error in any step carries over into the comparisons
// that follow. The recipe is a copy and serves as the loop counter. A failed ASSERT_EQ leaves only
// this function, and the caller goes on.
void ExpectEveryRevision(Cloud& cloud, sample::Recipe recipe) {
    for (; recipe.revision <= sample::kLastRevision; ++recipe.revision) {
        ASSERT_EQ(cloud.Run(recipe.revision == 1 ? Mode::Create : Mode::Update, Walking(recipe)), "");
        // The diff is a JSON patch, empty when both sides are equal, so a failure prints just the
        // differences. The reference has to use the same geometricSets as the run, or the two
        // would differ by design.
        EXPECT_EQ(json::diff(cloud.service.Content(), CreatedAfresh(recipe, cloud.geometricSets)),
                  json::array())
            << recipe.revision;
    }
    EXPECT_THAT(cloud.service.Violations(), IsEmpty());
}

TEST(Cloud, UpdatingStepByStepEqualsCreatingAfresh) {
    for (const bool geometricSets : {false, true}) {
        Cloud cloud;
        cloud.geometricSets = geometricSets;
        ExpectEveryRevision(cloud, {.parts = 50});
    }
}

TEST(Cloud, SoDoesARunOfManyRequestsBinariesPartsAndPages) {
    Cloud cloud({.pageSize = 30, .gzip = true});
    // Small parts and packs force many uploads, so that batching, splitting and paging all take
    // place in one sequence of runs.
    cloud.tuning.uploads = {.MinimumPartBytes = 4'000, .MaximumPackBytes = 10'000};
    // This switch does not belong to the Cloud, so it has to be turned off again before other
    // tests run. A failed assertion in ExpectEveryRevision still returns here and reaches the
    // reset.
    KivTestUtil::SetStressTestEnabled(true);
    ExpectEveryRevision(cloud, {.parts = 300});
    KivTestUtil::SetStressTestEnabled(false);

    // Finds the greatest number of binaries that one request of this operation has carried, over
    // all the runs so far.
    const auto largest = [&](Operation operation) {
        std::size_t binaries = 0;
        for (const RecordedRequest& request : cloud.service.Requests(operation)) {
            binaries = std::max(binaries, json::parse(request.body)["binaries"].size());
        }
        return binaries;
    };
    // Exactly 25 shows two things: the batches do fill up, and none goes beyond the limit.
    EXPECT_EQ(largest(Operation::UploadUrls), 25U);
    EXPECT_EQ(largest(Operation::FinishUploads), 25U);
    EXPECT_GT(cloud.service.Count(Operation::Sync), 4U);
    // A pack sent whole needs one PUT, so a surplus of more than 25 over the packs points to
    // uploads in several parts.
    EXPECT_GT(cloud.service.Count(Operation::Put), cloud.service.Count(Operation::AllocatePack) + 25);
    EXPECT_GT(cloud.service.Count(Operation::LaterClosurePage), 10U);
    EXPECT_GT(cloud.service.Count(Operation::UploadUrls), 8U)
        << "the first URLs of each run are asked for again";
}

TEST(Cloud, PostsTheBodiesThatItsRecordsSerialiseTo) {
    // A log that shows bodies has the records posted; without one, their text is. A create is posted the same
    // way each time, but for the ids of its packs.
    const auto bodies = [](bool logsBodies) {
        const TemporaryDirectory directory;
        Cloud cloud;
        cloud.geometricSets = true;
        // Low limits spread the design over many Sync requests, which gives the comparison more
        // than ten bodies to work on.
        cloud.tuning.serviceLimits = {.maximumBytes = 20'000, .maximumItems = 40};
        if (logsBodies) {
            cloud.log = directory / "log.json";
            cloud.settings.SetLogVerbosity(KivConsumerLogVerbosityEnum::Bodies);
        }
        EXPECT_EQ(cloud.Run(Mode::Create, Walking({.parts = 60})), "");
        // A multiset compares the bodies without regard to the order of their requests, but still
        // counts equal ones.
        std::multiset<std::string> posted;
        for (const RecordedRequest& request : cloud.service.Requests(Operation::Sync)) {
            // Pack ids differ from run to run. Each "pack-" with its 36 characters of hex digits
            // and hyphens becomes plain "pack", and the rest of the body has to match exactly.
            posted.insert(std::regex_replace(request.body, std::regex("pack-[0-9a-f-]{36}"), "pack"));
        }
        // Confirms that the two calls really differ in whether bodies are logged; otherwise the
        // test would compare one way of posting with itself.
        EXPECT_EQ(logsBodies, ReadFile(cloud.log).find(R"("request":{"assets")") != std::string::npos);
        return posted;
    };
    const auto asText = bodies(false);
    EXPECT_GT(asText.size(), 10U);
    EXPECT_TRUE(asText == bodies(true));
}

// Nothing has been created here, so the update finds no previous version to compare with and has
// to send everything. Only the relationships are held against those of a fresh creation.
TEST(Cloud, AnUpdateOfAnEmptyExchangeBringsTheWholeDesign) {
    Cloud cloud;
    ASSERT_EQ(cloud.Run(Mode::Update, Walking({.parts = 3})), "");
    EXPECT_EQ(cloud.service.Content()["relationships"], CreatedAfresh({.parts = 3})["relationships"]);
}

TEST(Cloud, JoinsOnlyAnOpenFulfillment) {
    Cloud cloud;
    const auto host = [](IConsumer& consumer, const EventManager& events) {
        const auto begin = [&] { consumer.BeginProcess(&events, nullptr, nullptr); };
        EXPECT_EQ(ErrorOf(begin), kNotOpen);
        // A begin that failed still counts as begun: the second call is refused as already in
        // progress, and EndProcess then ends the run with the general error.
        EXPECT_EQ(ErrorOf(begin),
                  "Attempting to begin Kiv fulfillment when fulfillment is already in progress.");
        consumer.EndProcess();
    };
    UTF16String id;
    KivFulfillmentUtil::StartFulfillment(cloud.url, &cloud.settings, id);
    // This fulfillment really is open, but a 404 on its lookup has to count as not open. The fault
    // fires once, and the run does not get past it.
    const auto unreadable = cloud.service.Inject(Operation::LookUp, Fault::Status(404));
    EXPECT_EQ(cloud.Consume(Mode::Create, host, id), kFulfillmentError);
    EXPECT_EQ(unreadable.Fired(), 1);

    // The same id is now known but finished, which has to be refused like an id that was never
    // given out.
    KivFulfillmentUtil::FinishFulfillment(cloud.url, &cloud.settings, id);
    EXPECT_EQ(cloud.Consume(Mode::Create, host, id), kFulfillmentError);
    EXPECT_EQ(cloud.Consume(Mode::Update, host, u"unknown"), kFulfillmentError);

    cloud.url = StringUtil::ToUTF16(kUnreachableExchangeUrl);
    EXPECT_EQ(cloud.Consume(Mode::Create, host, id), kFulfillmentError);
}

TEST(Cloud, RefusesAHeaderThatItCannotSendAndSaysWhich) {
    Cloud cloud;
    UTF16String id;
    // The fulfillment is started while the headers are still good, so each refusal below is due to
    // the header and not to the id. Clearing the requests makes the count of lookups at the end
    // start from zero.
    ASSERT_EQ(KivFulfillmentUtil::StartFulfillment(cloud.url, &cloud.settings, id),
              KivFulfillmentStatusEnum::Initial);
    cloud.service.ClearRequests();

    const std::tuple<UTF16String, UTF16String, std::string> headers[] = {
        {u"X-Custom", u"secret\r\nEvil: 1", "Cannot have a line break in the value of header X-Custom"},
        {u"Content-Length", u"31337", "Cannot have the HTTP library's own header Content-Length"},
        {u"transfer-encoding", u"chunked", "Cannot have the HTTP library's own header transfer-encoding"},
        {u"Expect", u"100-continue", "Cannot have the HTTP library's own header Expect"},
        {u"HOST", u"elsewhere", "Cannot have the HTTP library's own header HOST"},
        {u"accept", u"x", "Cannot have the client's own header accept"},
        {u"Content-Encoding", u"gzip", "Cannot have the client's own header Content-Encoding"}};
    // Names are matched without regard to case, as HOST and accept show, and the message repeats
    // the name as the host wrote it. It does not repeat the value.
    for (const auto& [name, value, refusal] : headers) {
        SCOPED_TRACE(refusal);
        cloud.settings.SetCustomHeaders({{name, value}});
        std::vector<std::string> events;
        const auto host = [&](IConsumer& consumer, const EventManager& manager) {
            try {
                Walking({.parts = 1})(consumer, manager);
            } catch (const GeneralException&) {
                // The events are copied before the exception goes on, because the manager is
                // handed to this callback and Consume returns only the final error.
                for (const ExceptionEvent& event : manager.ExceptionEvents()) {
                    events.push_back(event.ExceptionObject()->Message().Value());
                }
                throw;
            }
        };
        EXPECT_EQ(cloud.Consume(Mode::Create, host, id), kNotOpen);
        // The first event names the header at fault, and the second is the general error that
        // Consume returns. Both are needed, as the second alone would not tell the host what to
        // change.
        EXPECT_THAT(events, testing::ElementsAre("GetExchange[exchange-1]: " + refusal + " (400)", kNotOpen));
        // The utility functions use the same settings, so they cannot read the status with such a
        // header either.
        EXPECT_EQ(KivFulfillmentUtil::FulfillmentStatus(cloud.url, &cloud.settings, id),
                  KivFulfillmentStatusEnum::NotRead);
    }
    EXPECT_EQ(cloud.service.Count(Operation::LookUp), 0U);

    cloud.settings.SetCustomHeaders({});
    // With the headers gone the same id still works, so the refused runs have neither finished nor
    // spoilt the fulfillment.
    EXPECT_EQ(cloud.Consume(Mode::Create, Walking({.parts = 1}), id), "");
}

TEST(EndProcess, SucceedsOnlyWhenNothingIsMissingOrTheHostHasCancelled) {
    using Steps = void (*)(IConsumer&);
    const std::tuple<const char*, Steps, const char*> cases[] = {
        {"nothing", [](IConsumer&) {}, ""},
        {"only what is passed over",
         [](IConsumer& c) {
             // A null part and an unsupported light are both passed over. They do not count as
             // objects handed in, so the run may end without a snapshot.
             EXPECT_EQ(c.Consume(static_cast<IPart*>(nullptr)),
                       IConsumer::ConsumptionReturnTypeEnum::Consumed);
             Hand(c, {"lamp", "", Auxiliary{SCOTypeEnum::Light}});
         },
         ""},
        {"no snapshot",
         [](IConsumer& c) {
             Hand(c, {"p", "", Part{}});
         },
         kFulfillmentError},
        {"a deletion and no snapshot", [](IConsumer& c) { c.Delete("p", DeleteContext(SCOTypeEnum::Part)); },
         kFulfillmentError},
        {"an empty snapshot", [](IConsumer& c) { HandSnapshot(c, ""); }, kFulfillmentError},
        {"an object after the snapshot",
         [](IConsumer& c) {
             // The snapshot has to come after the objects it describes; a part that follows it
             // makes the run fail just as a missing one does.
             HandSnapshot(c);
             Hand(c, {"p", "", Part{}});
         },
         kFulfillmentError},
        {"an exception that the host ignores",
         [](IConsumer& c) {
             // Swallowing the exception does not rescue the run. The consumer remembers the
             // failure, and even a snapshot handed in afterwards cannot make it succeed.
             EXPECT_THROW(Hand(c, {"file", "", File{}}), GeneralException);
             HandSnapshot(c);
         },
         kFulfillmentError},
        {"cancelled",
         [](IConsumer& c) {
             Hand(c, {"p", "", Part{}});
             // Cancelling lifts the demand for a snapshot: without this call, the same part alone
             // ends in an error, as in the third case.
             c.TranslationEventListener()->OnTranslationCancelled();
         },
         ""},
    };
    for (const auto& [name, steps, expected] : cases) {
        SCOPED_TRACE(name);
        const auto host = [run = steps](IConsumer& consumer, const EventManager& events) {
            consumer.BeginProcess(&events, nullptr, nullptr);
            run(consumer);
            // ErrorOf swallows the outcome of the first EndProcess, so the error that Run returns
            // comes from the second call. Ending twice therefore has to give the same result, and
            // must not send the workdata again after a success.
            const std::string first = ErrorOf([&] { consumer.EndProcess(); });
            EXPECT_EQ(events.Workdata().size(), first.empty() ? 1U : 0U);
            consumer.EndProcess();
        };
        EXPECT_EQ(Cloud().Run(Mode::Update, host), expected);
        const Directory directory;
        EXPECT_EQ(directory.Run(Mode::Update, host), expected);
        // A failed run must leave nothing in the directory, and a successful one must leave
        // something, even when no object was handed in or the host cancelled.
        EXPECT_EQ(std::filesystem::is_empty(directory.path.Path()), *expected != '\0');
    }
}

// The lone part has no file or assembly above it. The cases for EndProcess avoid this rule by
// running as updates.
TEST(Cloud, ACreatedDesignNeedsARoot) {
    EXPECT_EQ(Cloud().Run(Mode::Create, Walking(Design{{{"p", "", Part{}}}})), kFulfillmentError);
}

TEST(Cloud, TellsTheHostsAnalyticsWhatItSent) {
    Cloud cloud;
    std::map<std::string, std::string> data;
    const auto host = [&](IConsumer& consumer, const EventManager& events) {
        Walking({.parts = 2})(consumer, events);
        // The workdata exists once the process has ended without error, so it is read after
        // Walking; at(0) throws if there is none.
        for (const auto& [key, value] : events.Workdata().at(0).CustomData()) {
            data[StringUtil::ToUTF8(key).Value()] = StringUtil::ToUTF8(value).Value();
        }
    };
    ASSERT_EQ(cloud.Run(Mode::Create, host), "");

    json content = cloud.service.Content();
    // The size is checked first because operator[] on the map below adds an entry for a key that
    // is missing.
    EXPECT_EQ(data.size(), 14U);
    EXPECT_EQ(data["Result"], "Completed successfully");
    EXPECT_EQ(data["AssetsCreated"], std::to_string(content["assets"].size()));
    EXPECT_EQ(data["RelationshipsCreated"], std::to_string(content["relationships"].size()));
    EXPECT_EQ(data["SchemasCreated"], "1");
    EXPECT_EQ(data["BinaryAssets"], "2");
}

class CloudLog : public testing::Test {
protected:
    // Only the path is set here; each test chooses its own verbosity. The directory is declared
    // before the Cloud, so it is destroyed after it.
    CloudLog() { cloud_.log = directory_ / "log.json"; }

    TemporaryDirectory directory_;
    Cloud cloud_;
};

TEST_F(CloudLog, GrowsWithTheVerbosityAndHoldsNoSecret) {
    ASSERT_EQ(cloud_.Run(Mode::Create, Walking({.parts = 10})), "");
    for (std::uint32_t level = 0; level <= 5; ++level) {
        SCOPED_TRACE(level);
        // The old text shows whether a run clears up after earlier ones: at level 0 no log is
        // written, and this file has to be gone as well.
        WriteFile(cloud_.log, "an earlier log");
        cloud_.settings.SetLogVerbosity(KivConsumerLogVerbosityEnum{level});
        // Each level brings one part more than the last, from 11 at level 0 to 16 at level 5, so
        // that every update has something to send.
        ASSERT_EQ(cloud_.Run(Mode::Update, Walking({.parts = 11 + level})), "");
        ASSERT_EQ(exists(cloud_.log), level != 0);
        if (level == 0) {
            continue;
        }

        const std::string text = ReadFile(cloud_.log);
        EXPECT_THAT(text, testing::Not(HasSubstr("secret")));
        const auto has = [&](const char* piece) { return text.find(piece) != std::string::npos; };
        EXPECT_EQ(has("Time from Init until Last SCO (s)"), level >= 2);
        // Level 5 lies past the most detailed one and does not show more: it keeps the timing line
        // of level 2 but none of the request details.
        EXPECT_EQ(has("DownloadBinary fromhttp://127.0.0.1"), level >= 2 && level <= 4);
        EXPECT_EQ(has("Content-Type"), level == 3 || level == 4);
        EXPECT_EQ(has("uploadUrls"), level == 4);
        EXPECT_EQ(has("Last Known Token"), level == 4);
        EXPECT_FALSE(has("ErrorSummary"));

        json statistics = json::parse(text)["Statistics"];
        EXPECT_EQ(statistics["Final status"], "Completed successfully");
        EXPECT_EQ(statistics["Exchange URL"], cloud_.service.ExchangeUrl());
        // The name of a custom header is logged, but its value is left blank.
        EXPECT_EQ(statistics["CustomHeaders"], json({{"X-Custom", ""}}));
        EXPECT_EQ(statistics["# of Created Assets"], 3);
    }
}

TEST_F(CloudLog, NamesTheUnsupportedObjectsAndWhyARunFailed) {
    using enum SCOTypeEnum;
    // Maps each type to the name the log gives it. Types without a name of their own appear as
    // "Unknown", while a null marks those that are passed over without an entry.
    const std::map<SCOTypeEnum, const char*> names{
        {AnnotationCallout, "Annotation Callout"},
        {AnnotationCalloutElement, "Annotation Callout Element"},
        {AssemblyFeatureOverride, "Assembly Feature Override"},
        {Camera, "Camera"},
        {CoordSys, "Coord Sys"},
        {ExtensionGeometry, "Extension Geometry"},
        {GenericObject, "Generic Object"},
        {Layer, "Layer"},
        {Lod, "LOD"},
        {MaterialTexture, "Material Texture"},
        {PointCloud, "Point Cloud"},
        {View, "View"},
        {WorkAxis, "Work Axis"},
        {WorkPlane, "Work Plane"},
        {WorkPoint, "Work Point"},
        {Material, "Unknown"},
        {Config, "Unknown"},
        {PartConfig, "Unknown"},
        {AssemblyConfig, "Unknown"},
        {Light, nullptr},
        {Animation, nullptr},
    };
    Design design;
    json expected;
    for (const auto& [type, name] : names) {
        // The numeric value of the type serves as the object id, which keeps the ids distinct and
        // lets the log entries be matched to their types.
        const std::string id = std::to_string(static_cast<int>(type));
        design.objects.push_back({id, "", Auxiliary{type}});
        if (name) {
            expected[id] = name;
        }
    }
    cloud_.settings.SetLogVerbosity(KivConsumerLogVerbosityEnum::Summary);
    // A single 422 is enough to fail the run, so one log shows both the unsupported objects and
    // the error.
    cloud_.service.Inject(Operation::Sync, Fault::Status(422));
    ASSERT_EQ(cloud_.Run(Mode::Update, Walking(design)), kFulfillmentError);

    json log = json::parse(ReadFile(cloud_.log));
    json found;
    for (const auto& [assetId, entry] : log["UnsupportedSCOs"].items()) {
        EXPECT_EQ(entry["Kiv asset Id"], assetId);
        // The log is keyed by asset id, which the test cannot predict, so the entries are keyed
        // anew by the object id before the comparison.
        found[entry["SCO object Id"].get<std::string>()] = entry["SCO object type"];
    }
    EXPECT_EQ(found, expected);
    EXPECT_EQ(log["Statistics"]["Final status"], "Failed");
    EXPECT_THAT(log["ErrorSummary"].dump(), HasSubstr("HttpException: SyncData[collection-1, exchange-1, "));
}

// The path of the log is taken by a directory here. The run has to succeed all the same, without
// replacing it.
TEST_F(CloudLog, LeavesADirectoryAlone) {
    create_directory(cloud_.log);
    cloud_.settings.SetLogVerbosity(KivConsumerLogVerbosityEnum::Summary);
    EXPECT_EQ(cloud_.Run(Mode::Create, Walking({.parts = 0})), "");
    EXPECT_TRUE(is_directory(cloud_.log));
}

/// A URL that hides a secret in its query or in its user information, in one of the forms it can take.
struct SecretUrl {
    const char* name;
    /// The answer that carries it; none for the exchange URL, which the caller gives.
    std::optional<Operation> answer;
    /// In place of the "http://<host>" that the service writes.
    const char* origin;
    /// What the log shows of it from `verbosity` on.
    const char* shown;
    // The lowest level at which `shown` appears. Below it the text has to be absent, so a URL that
    // is logged too early fails the test too.
    std::uint32_t verbosity;
    const char* error;
};

std::string WithOrigin(const std::string& url, const char* origin) {
    static const std::regex kOrigin("^http://([^/]+)");
    return std::regex_replace(url, kOrigin, origin);
}

TEST(Cloud, ShowsNoSecretOfAUrlWhateverItsForm) {
    using enum Operation;
    constexpr auto kAbsolute = "http://me:secret-password@$1";
    constexpr auto kSchemeRelative = "//me:secret-password@$1";
    constexpr auto kRelative = "";
    // A relative URL names no host, so its request fails; it must keep its secret all the same.
    const SecretUrl urls[] = {
        {"download", DownloadUrl, kAbsolute, "DownloadBinary fromhttp://127.0.0.1:", 2, ""},
        {"download", DownloadUrl, kSchemeRelative, "DownloadBinary from//127.0.0.1:", 2, ""},
        {"download", DownloadUrl, kRelative, "DownloadBinary from/exchange-1/", 1, kCommunicationError},
        {"upload", UploadUrls, kAbsolute, R"("uploadUrls":["http://127.0.0.1:)", 4, ""},
        {"upload", UploadUrls, kSchemeRelative, R"("uploadUrls":["//127.0.0.1:)", 4, ""},
        {"upload", UploadUrls, kRelative, R"("uploadUrls":["/exchange-1/)", 4, kFulfillmentError},
        {"exchange", std::nullopt, kSchemeRelative, R"("Exchange URL":"//127.0.0.1:)", 1, ""},
    };
    constexpr sample::Recipe kBefore{.parts = 3};
    constexpr sample::Recipe kAfter{.parts = 3, .revision = 2};
    // Both references are built once, as the loops below make 35 runs: seven URLs at five levels
    // each.
    const json before = CreatedAfresh(kBefore);
    const json after = CreatedAfresh(kAfter);

    for (const SecretUrl& url : urls) {
        for (std::uint32_t verbosity = 0; verbosity <= 4; ++verbosity) {
            SCOPED_TRACE(std::string(url.name) + " URL as " + url.origin + " at verbosity " +
                         std::to_string(verbosity));
            // Each combination gets a new Cloud, and its first version is created before any URL
            // is reshaped, so only the update meets the secret.
            Cloud cloud;
            ASSERT_EQ(cloud.Run(Mode::Create, Walking(kBefore)), "");
            const TemporaryDirectory directory;
            cloud.log = directory / "log.json";
            cloud.settings.SetLogVerbosity(KivConsumerLogVerbosityEnum{verbosity});
            FaultHandle reshaped;
            if (url.answer) {
                // One hook serves both kinds of answer, since it changes only the fields that a
                // binary has. The origin is captured by value because the hook runs later, when
                // the service answers.
                const auto reshape = [origin = url.origin](json& answer) {
                    for (json& binary : answer["binaries"]) {
                        if (binary.contains("downloadUrl")) {
                            binary["downloadUrl"] = WithOrigin(binary["downloadUrl"], origin);
                        }
                        if (binary.contains("uploadUrls")) {
                            for (json& part : binary["uploadUrls"]) {
                                part = WithOrigin(part, origin);
                            }
                        }
                    }
                };
                // The hook has to last, or a repeated request would get an ordinary URL and the
                // run would succeed without testing the form.
                reshaped = cloud.service.Inject(*url.answer, Fault::Hook(reshape), kLasting);
            } else {
                cloud.url = StringUtil::ToUTF16(WithOrigin(cloud.service.ExchangeUrl(), url.origin));
            }

            std::string events;
            const auto host = [&](IConsumer& consumer, const EventManager& manager) {
                // Called on both ways out, because a successful run may have raised events too,
                // and those must not show the secret either.
                const auto noteEvents = [&] {
                    for (const ExceptionEvent& event : manager.ExceptionEvents()) {
                        events += event.ExceptionObject()->Message().Value() + '\n';
                    }
                };
                try {
                    Walking(kAfter)(consumer, manager);
                } catch (...) {
                    noteEvents();
                    throw;
                }
                noteEvents();
            };
            const std::string error = cloud.Run(Mode::Update, host);

            EXPECT_EQ(error, url.error);
            EXPECT_TRUE(cloud.service.Content() == (error.empty() ? after : before));
            EXPECT_THAT(cloud.service.Violations(), IsEmpty());
            // For the exchange URL no hook is injected, and the empty handle has to report no
            // firing. For the others at least one answer must really have been reshaped.
            EXPECT_EQ(reshaped.Fired() > 0, url.answer.has_value());
            const std::string log = verbosity == 0 ? "" : ReadFile(cloud.log);
            // The returned error, the events and the log are searched together, as the secret
            // could come out through any of them.
            EXPECT_THAT(error + events + log, Not(HasSubstr("secret")));
            EXPECT_EQ(log.find(url.shown) != std::string::npos, verbosity >= url.verbosity);
        }
    }
}

}  // namespace
}  // namespace kivtest
