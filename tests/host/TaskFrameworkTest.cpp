#include <latch>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>
#include <openssl/pem.h>

#include "client/api/FulfillmentsApi.h"
#include "host/kiv_util/KivTaskGroup.h"
#include "host/kiv_util/KivUtil.h"
#include "tests/support/Child.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/Testing.h"

namespace {

using namespace Vorn;
using namespace std::chrono_literals;
using httplib::Request;
using httplib::Response;
using kivtest::LoopbackServer;
using testing::HasSubstr;
using testing::Not;

class CountingTokens : public ITokenHelper {
public:
    UTF8String AccessToken() override { return "secret-token-" + std::to_string(generation_); }
    UTF8String RefreshAccessToken() override {
        ++generation_;
        return AccessToken();
    }

private:
    int generation_ = 1;
};

struct Connection {
    std::string url = "http://unused.invalid";
    std::uint64_t attempts = 3;
    std::uint64_t timeoutSeconds = 30;
    ITokenHelper* tokens = nullptr;
    KivLogOptionEnum log = KivLogOptionEnum::None;
    BackOff backOff{.first = 1ms};

    TaskCreationHelper Helper() const {
        return {tokens, ComponentRoleEnum::Consumer,      url,    "c", timeoutSeconds, attempts,
                log,    {{u"X-Custom", u"secret-value"}}, backOff};
    }
};

/// A call whose answer has no body, so that nothing but its status can fail it.
pplx::task<KivTaskResult> Call(const KivTask& task) {
    return api::FulfillmentsApi(task.APIClientForThisTask())
        .discardFulfillment("c", "e", "f")
        .then(KivTaskResult::Success);
}

KivTask::Body Doing(std::function<KivTaskResult(const KivTask&)> work) {
    return [work = std::move(work)](const KivTask& task) { return pplx::task_from_result(work(task)); };
}

TEST(Task, IsTriedAgainOnlyWhereThatCanHelp) {
    const std::pair<int, int> attemptsByStatus[] = {{204, 1}, {302, 1}, {307, 1}, {400, 1}, {404, 1},
                                                    {401, 3}, {408, 3}, {429, 3}, {500, 3}, {503, 3}};
    for (const auto& [status, attempts] : attemptsByStatus) {
        std::atomic<int> requests = 0;
        const LoopbackServer server([&, code = status](const Request& request, Response& response) {
            ++requests;
            EXPECT_FALSE(request.has_header("Authorization"));
            response.status = code;
            response.set_header("Location", "/elsewhere");
        });
        const KivTaskResult result = Connection{server.Url()}.Helper().CreateTask(Call).Get();
        EXPECT_EQ(requests, attempts) << status;
        EXPECT_EQ(result.Succeeded(), status == 204) << status;
        EXPECT_EQ(result.HttpCode(), status == 204 ? 0 : status);
    }
}

TEST(Task, BackOffDoublesUpToItsLimit) {
    const std::pair<std::uint64_t, std::chrono::milliseconds> cases[] = {
        {1, 200ms}, {2, 400ms}, {8, 25'600ms}, {1ULL << 32, 30s}};
    for (const auto& [attempt, nominal] : cases) {
        std::set<std::chrono::milliseconds> delays;
        for (int i = 0; i < 100; ++i) {
            delays.insert(BackOff().After(attempt));
        }
        EXPECT_GT(delays.size(), 1U);
        EXPECT_GE(*delays.begin(), nominal * 3 / 4);
        EXPECT_LE(*delays.rbegin(), std::min(nominal * 5 / 4, 30'000ms));
    }
}

TEST(Task, GetsAFreshTokenAfter401Only) {
    std::vector<std::string> tokens;
    std::mutex mutex;
    const LoopbackServer server([&](const Request& request, Response& response) {
        const std::lock_guard lock(mutex);
        EXPECT_EQ(request.get_header_value("X-Custom"), "secret-value");
        response.status = std::array{503, 401, 204}.at(tokens.size());
        tokens.push_back(request.get_header_value("Authorization"));
    });
    CountingTokens helper;
    EXPECT_TRUE(
        (Connection{.url = server.Url(), .tokens = &helper}.Helper().CreateTask(Call).Get().Succeeded()));
    const std::lock_guard lock(mutex);
    EXPECT_THAT(tokens, testing::ElementsAre("Bearer secret-token-1", "Bearer secret-token-1",
                                             "Bearer secret-token-2"));
}

TEST(Task, TimesOutAndPostsItsFailure) {
    const LoopbackServer server(
        [](const Request&, Response&, kivtest::Connection& connection) { connection.Wait(1h); });
    TaskCreationHelper helper = Connection{.url = server.Url(), .attempts = 1, .timeoutSeconds = 1}.Helper();
    const EventManager events;
    helper.SetEventManager(&events);
    EXPECT_EQ(helper.CreateTask(Call).Get().Result(), KivTaskResultEnum::Failure);
    ASSERT_EQ(events.ExceptionEvents().size(), 1U);
    EXPECT_NE(dynamic_cast<const HttpException*>(events.ExceptionEvents()[0].ExceptionObject()), nullptr);
}

TEST(Task, GoesThroughTheProxy) {
    const LoopbackServer proxy([](const Request& request, Response& response) {
        EXPECT_THAT(request.target, testing::StartsWith("http://unused.invalid/v1/"));
        EXPECT_EQ(request.get_header_value("Proxy-Authorization"), "Basic bWU6cEBzcw==");
        response.status = 204;
    });
    KivUtil::SetProxyUrl(StringUtil::ToUTF16("http://me:p%40ss@127.0.0.1:" + std::to_string(proxy.Port())));
    EXPECT_TRUE(Connection().Helper().CreateTask(Call).Get().Succeeded());

    KivUtil::SetProxyUrl(u"http://me:secret pass@host");
    EXPECT_EQ(Connection().Helper().CreateTask(Call).Get().Message(), "The proxy URL is not valid.");
    KivUtil::SetProxyUrl({});
}

TEST(Task, RefusesACertificateUntilItIsTrusted) {
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    const std::unique_ptr<X509, decltype(&X509_free)> certificate(X509_new(), X509_free);
    X509_NAME* name = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_sign(certificate.get(), key.get(), EVP_sha256());

    std::atomic<int> requests = 0;
    const LoopbackServer server(std::make_unique<httplib::SSLServer>(certificate.get(), key.get()),
                                [&](const Request&, Response&) { ++requests; });
    const Connection connection{"https://127.0.0.1:" + std::to_string(server.Port())};
    EXPECT_FALSE(connection.Helper().CreateTask(Call).Get().Succeeded());
    EXPECT_EQ(requests, 0);

    const kivtest::TemporaryDirectory directory;
    const auto trusted = directory / "trusted.pem";
    PEM_write_X509(std::unique_ptr<FILE, int (*)(FILE*)>(fopen(trusted.c_str(), "w"), fclose).get(),
                   certificate.get());
    setenv("SSL_CERT_FILE", trusted.c_str(), 1);
    EXPECT_TRUE(connection.Helper().CreateTask(Call).Get().Succeeded());
    unsetenv("SSL_CERT_FILE");
}

TEST(Task, LogHasItsLevelsAndNoSecret) {
    const LoopbackServer server([](const Request& request, Response& response) {
        response.set_header("Set-Cookie", "secret-cookie");
        response.set_header("X-Echo",
                            request.get_header_value("Authorization") + request.get_header_value("X-Custom"));
        response.set_content(R"({"id": "https://me:secret@store/answered?secret=1", "status": "S"})",
                             "application/json");
    });
    for (std::uint32_t level = 0; level <= 3; ++level) {
        CountingTokens tokens;
        TaskCreationHelper helper =
            Connection{.url = server.Url(), .tokens = &tokens, .log = KivLogOptionEnum{level}}.Helper();
        const auto body = [](const KivTask& task) {
            task.SetDescription("Fetch fromhttps://store/described?secret=1", KivTaskType::DownloadBinary);
            return api::FulfillmentsApi(task.APIClientForThisTask())
                .getFulfillment("c", "e", "f")
                .then([=](const std::shared_ptr<model::FulfillmentResponse>& answer) {
                    task.LogResponse(answer);
                    return KivTaskResult::Failure("No such place: https://store/failed?a b=secret");
                });
        };
        helper.CreateTask(body).Get();

        const std::string log = helper.ExtractJSONLog().serialize();
        EXPECT_THAT(log, Not(HasSubstr("secret")));
        EXPECT_EQ(log == "{}", level == 0);
        const std::pair<const char*, std::uint32_t> firstLevels[] = {{"store/described", 1},
                                                                     {"store/failed", 1},
                                                                     {"Set-Cookie", 2},
                                                                     {"application/json", 2},
                                                                     {"https://store/answered", 3}};
        for (const auto& [text, first] : firstLevels) {
            EXPECT_EQ(log.find(text) != std::string::npos, level >= first) << text << " at " << level;
        }
    }
}

TEST(Task, LogShowsAUrlOfAnyFormWithoutItsQueryOrUserInformation) {
    const std::pair<const char*, const char*> shownTexts[] = {
        {"fromhttps://me:secret@store/p?sig=secret", "fromhttps://store/p"},
        {"from//me:secret@store:8/p?sig=secret", "from//store:8/p"},
        {"from/p/q?sig=secret", "from/p/q"},
        {"fromblob?sig=secret", "fromblob"},
        {"file:///p?sig=secret", "file:///p"},
        // Nobody can tell where a malformed URL ends.
        {"at /p?a b=secret\nand more", "at /p"},
        {"at //me:secret pass@store/p", "at //store/p"},
        // Plain text keeps its question marks, slashes and at signs, unless a question mark is glued to what
        // follows it.
        {"Is it there? Yes/no? Ask me@store.", "Is it there? Yes/no? Ask me@store."},
        {"What?! Why", "What"},
    };
    TaskCreationHelper helper = Connection{.log = KivLogOptionEnum::Tasks}.Helper();
    std::vector<std::string> expected;
    for (const auto& [text, shown] : shownTexts) {
        const auto describe = [text](const KivTask& task) {
            task.SetDescription(text, KivTaskType::DownloadBinary);
            return KivTaskResult::Success();
        };
        helper.CreateTask(Doing(describe)).Get();
        expected.emplace_back(shown);
    }

    const web::json::value log = helper.ExtractJSONLog();
    std::vector<std::string> described;
    for (const web::json::value& entry : log.at(KivUtil::Logging::Keys::Tasks).as_array()) {
        described.push_back(entry.at(_XPLATSTR("description")).as_string());
    }
    EXPECT_EQ(described, expected);
}

TEST(TaskGroup, FillsItsConcurrencyAndNoMore) {
    constexpr int kConcurrency = 4;
    std::atomic<int> arrived = 0;
    std::atomic<int> inFlight = 0;
    std::latch full(kConcurrency);
    const LoopbackServer server([&](const Request&, Response&) {
        EXPECT_LE(++inFlight, kConcurrency);
        if (++arrived <= kConcurrency) {
            full.arrive_and_wait();
        }
        std::this_thread::sleep_for(5ms);
        --inFlight;
    });
    const TaskCreationHelper helper = Connection{server.Url()}.Helper();
    KivTaskGroup group(kConcurrency, helper);
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(group.Push(helper.CreateTask(Call)));
    }
    full.wait();
    EXPECT_EQ(group.Finish(), KivTaskResultEnum::Success);
    EXPECT_EQ(arrived, 20);
}

TEST(TaskGroup, FinishWaitsForFollowUpsAndRunsExpiredTasks) {
    const TaskCreationHelper helper = Connection().Helper();
    int runs = 0;
    KivTask::Body chain;
    chain = Doing([&](const KivTask& task) {
        EXPECT_TRUE(++runs == 50 || task.AddTaskToGroupQueue(helper.CreateExpiringTask(chain, {})));
        return KivTaskResult::Success();
    });
    KivTaskGroup group(1, helper);
    ASSERT_TRUE(group.Push(helper.CreateTask(chain)));
    EXPECT_EQ(group.Finish(), KivTaskResultEnum::Success);
    EXPECT_EQ(runs, 50);
}

TEST(TaskGroup, FailsAsAWholeAndLetsGoOfEveryBody) {
    const TaskCreationHelper helper = Connection{.backOff = {.first = 1h, .longest = 1h}}.Helper();
    const auto held = std::make_shared<int>();
    std::latch queued(1);
    const auto neverRuns = [&] {
        return helper.CreateTask(Doing([held](const KivTask&) {
            ADD_FAILURE();
            return KivTaskResult::Success();
        }));
    };
    const KivTask backingOff =
        helper.CreateTask(Doing([held](const KivTask&) { return KivTaskResult::Failure(""); }));
    const KivTask failing = helper.CreateTask(Doing([&, held](const KivTask& task) -> KivTaskResult {
        task.PersistData(held);
        queued.wait();
        pplx::cancel_current_task();
    }));
    const KivTask dropped = neverRuns();
    const KivTask refused = neverRuns();

    KivTaskGroup group(2, helper);
    EXPECT_TRUE(group.Push(backingOff) && group.Push(failing) && group.Push(dropped));
    queued.count_down();
    EXPECT_EQ(group.Finish(), KivTaskResultEnum::Cancelled);
    EXPECT_FALSE(group.Push(refused));
    EXPECT_EQ(group.Finish(), KivTaskResultEnum::Cancelled);
    EXPECT_EQ(dropped.Get().Result(), KivTaskResultEnum::Cancelled);
    EXPECT_EQ(held.use_count(), 1);
}

TEST(TaskGroup, RefusesTasksWhileNoneOfItsThreadsCouldStart) {
    EXPECT_TRUE(kivtest::PassesAsAUserOfItsOwn(1, {}, [] {
        const TaskCreationHelper helper = Connection().Helper();
        const KivTask task =
            helper.CreateTask(Doing([](const KivTask&) { return KivTaskResult::Success(); }));
        KivTaskGroup group(2, helper);
        return !group.Push(task) && group.Finish() == KivTaskResultEnum::Success &&
               task.Get().Result() == KivTaskResultEnum::Cancelled;
    }));
}

TEST(TaskGroup, DestructionWaitsForRunningTasks) {
    const TaskCreationHelper helper = Connection().Helper();
    std::latch started(1);
    bool ended = false;
    {
        KivTaskGroup group(1, helper);
        ASSERT_TRUE(group.Push(helper.CreateTask(Doing([&](const KivTask&) {
            started.count_down();
            std::this_thread::sleep_for(50ms);
            ended = true;
            return KivTaskResult::Success();
        }))));
        started.wait();
    }
    EXPECT_TRUE(ended);
}

}  // namespace
