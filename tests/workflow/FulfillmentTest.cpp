#include <gmock/gmock.h>

#include "tests/support/KivService.h"
#include "tests/support/Testing.h"
#include "workflow/Connection.h"
#include "workflow/Fail.h"
#include "workflow/ServiceOperations.h"

namespace {

using namespace Vorn;
using kivtest::ErrorOf;
using kivtest::Fault;
using kivtest::Operation;
using nlohmann::json;
using StringUtil::ToUTF16;
using Util = KivFulfillmentUtil;
using enum KivFulfillmentStatusEnum;

TEST(ServiceSettings, CopyTheirValuesAndShareTheProxy) {
    EditableKivServiceSettings original;
    original.SetCollectionId(u"first");
    EditableKivServiceSettings copy(original);
    original.SetCollectionId(u"second");
    original.SetProxyUrl(u"http://proxy");
    EXPECT_EQ(copy.CollectionId(), u"first");
    EXPECT_EQ(copy.ProxyUrl(), u"http://proxy");
    copy.SetProxyUrl({});

    const EditableKivServiceSettings moved(std::move(copy));
    copy = original;
    EXPECT_EQ(moved.CollectionId(), u"first");
    EXPECT_EQ(copy.CollectionId(), u"second");

    EXPECT_EQ(ErrorOf([&] { copy.SetRequestTimeout(0); }),
              "KivConsumer::SetRequestTimeout: Timeout must be greater than zero.");
    EXPECT_EQ(copy.RequestTimeout(), 30U);
    EXPECT_EQ(copy.MaximumRequestReattempts(), 4U);
}

TEST(AssertionHook, NamesAFailureAndChangesNothing) {
    for (const bool isEnabled : {true, false}) {
        AssertOption::SetAssertEnabled(isEnabled);
        testing::internal::CaptureStderr();
        EXPECT_EQ(ErrorOf([] { Fail("oops"); }), "oops");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), isEnabled ? "KivConsumer: oops\n" : "");
    }
}

TEST(FulfillmentData, TakesTheStatusButNeverAnotherId) {
    KivFulfillmentData data;
    const auto update = [&](const char* answer) {
        const auto response = std::make_shared<model::FulfillmentResponse>();
        response->fromJson(web::json::value::parse(answer));
        const bool accepted = data.UpdateFromResponse(response);
        return std::tuple(accepted, data.Status(), data.Id(), data.IsTerminal());
    };
    EXPECT_EQ(update(R"({"id": "f"})"), std::tuple(false, NotRead, "", false));
    EXPECT_EQ(update(R"({"id": "", "status": "initial"})"), std::tuple(false, Unrecognized, "", true));
    EXPECT_EQ(update(R"({"id": "f", "status": "AWAIT_UPLOAD"})"), std::tuple(true, AwaitUpload, "f", false));
    EXPECT_EQ(update(R"({"id": "g", "status": "DELETED"})"), std::tuple(false, Deleted, "f", true));
}

class Fulfillment : public testing::Test, public ITokenHelper {
protected:
    Fulfillment() {
        settings_.SetCollectionId(ToUTF16(service_.CollectionId()));
        settings_.SetTokenHelper(this);
        settings_.SetMaximumRequestReattempts(0);
    }

    UTF8String AccessToken() override { return service_.Token(); }
    UTF8String RefreshAccessToken() override { return service_.Token(); }
    void TearDown() override { EXPECT_THAT(service_.Violations(), testing::IsEmpty()); }

    kivtest::KivService service_;
    EditableKivServiceSettings settings_;
    UTF16String url_ = ToUTF16(service_.ExchangeUrl());
    UTF16String id_ = u"stale";
};

TEST_F(Fulfillment, IsStartedThenFinishedOrDiscarded) {
    ASSERT_EQ(Util::StartFulfillment(url_, &settings_, id_), Initial);
    EXPECT_EQ(Util::FulfillmentStatus(url_, &settings_, id_), Initial);
    EXPECT_EQ(Util::FinishFulfillment(url_, &settings_, id_), Finished);

    ASSERT_EQ(Util::StartFulfillment(url_, &settings_, u"", id_), Initial);
    EXPECT_EQ(Util::DiscardFulfillment(url_, &settings_, id_), Finished);
    EXPECT_EQ(Util::FulfillmentStatus(url_, &settings_, id_), Deleted);
    EXPECT_EQ(Util::FinishFulfillment(url_, &settings_, id_), NotRead);
    EXPECT_EQ(Util::FulfillmentStatus(url_, &settings_, u"unknown"), NotRead);

    const auto starts = service_.Requests(Operation::Start);
    EXPECT_EQ(starts.at(0).body, "null");
    EXPECT_EQ(starts.at(1).body, R"({"sourceFileVersionUrn":""})");
}

TEST_F(Fulfillment, FindsItsExchangeByEveryFormOfUrl) {
    const std::string filter = "?filters=" + web::uri::encode_data_string(service_.Filter());
    for (const std::string base : {"/v1/collections/collection-1/exchanges", "/v1/exchanges"}) {
        settings_.SetCollectionId(base == "/v1/exchanges" ? u"" : u"collection-1");
        for (const std::string& target : {base + "/exchange-1", base + filter}) {
            EXPECT_EQ(Util::StartFulfillment(ToUTF16(service_.Endpoint() + target), &settings_, id_), Initial)
                << target;
            EXPECT_THAT(service_.Requests(Operation::LookUp).back().target, testing::StartsWith(base));
        }
    }
}

TEST_F(Fulfillment, IsNotStartedOnAnExchangeThatCannotBeRead) {
    const Fault::Edit flaws[] = {
        [](json& page) { page["results"][0]["createdBy"]["date"] = 7; },
        [](json& page) { page["results"][0]["type"] = 7; },
        [](json& page) { page["results"][0].erase("collection"); },
        [](json& page) { page["results"].push_back(page["results"][0]); },
        [](json& page) { page["results"].clear(); },
    };
    url_ = ToUTF16(service_.Endpoint() +
                   "/v1/exchanges?filters=" + web::uri::encode_data_string(service_.Filter()));
    for (const Fault::Edit& flaw : flaws) {
        const auto fault = service_.Inject(Operation::LookUp, Fault::Hook(flaw));
        EXPECT_EQ(Util::StartFulfillment(url_, &settings_, id_), NotRead);
        EXPECT_EQ(id_, u"");
        EXPECT_EQ(fault.Fired(), 1);
    }
    EXPECT_EQ(service_.Count(Operation::Start), 0U);
}

TEST_F(Fulfillment, ThrowsOnlyForBadArguments) {
    EXPECT_EQ(ErrorOf([&] { Util::StartFulfillment(url_, nullptr, id_); }),
              "KivFulfillmentUtil::StartFulfillment: settings are null.");
    EXPECT_EQ(ErrorOf([&] { Util::DiscardFulfillment(url_, nullptr, id_); }),
              "KivFulfillmentUtil::DiscardFulfillment: options are null.");
    for (const char16_t* url : {u"", u"no url", u"http://127.0.0.1/v1/exchanges"}) {
        EXPECT_EQ(ErrorOf([&] { Util::FulfillmentStatus(url, &settings_, id_); }),
                  "Invalid GET exchange URL.");
    }
    EXPECT_EQ(Util::FulfillmentStatus(ToUTF16(kivtest::kUnreachableExchangeUrl), &settings_, id_), NotRead);
}

TEST_F(Fulfillment, TheLargestNumberOfReattemptsDoesNotWrap) {
    settings_.SetMaximumRequestReattempts(std::numeric_limits<std::uint32_t>::max());
    const auto fault = service_.Inject(Operation::Start, Fault::Status(503));
    EXPECT_EQ(Util::StartFulfillment(url_, &settings_, id_), Initial);
    EXPECT_EQ(fault.Fired(), 1);
}

TEST_F(Fulfillment, AnExchangeCanBeMadeForATest) {
    const auto helper = MakeTaskCreationHelper(settings_, service_.ExchangeUrl(), KivLogOptionEnum::None);
    const auto record = std::make_shared<web::json::value>();
    ASSERT_TRUE(CreateExchangeForTest(helper, service_.ExchangeUrl(), record).Get().Succeeded());
    const auto made =
        GetExchange(service_.Endpoint() + "/v1/exchanges/" + record->at("id").as_string(), helper);
    EXPECT_NE(made, nullptr);
    EXPECT_THAT(service_.Requests(Operation::CreateExchange).at(0).body, testing::HasSubstr("isTest"));
}

}  // namespace
