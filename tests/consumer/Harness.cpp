#include "tests/consumer/Harness.h"

#include <gtest/gtest.h>

#include "host/scene/ObjectView.h"
#include "host/scene/Walker.h"
#include "include/KivFulfillmentUtil.h"
#include "tests/support/AssetGraph.h"

namespace kivtest {
namespace {

using namespace Vorn;

template <class Consumer, class Options>
void RunAs(const UTF16String& url, const std::filesystem::path& output, const auto& configure,
           const Host& host) {
    Options options;
    configure(options);
    Consumer consumer(url, output.u16string(), &options);
    host(consumer, EventManager(consumer.TranslationEventListener()));
}

std::string RunConsumer(Mode mode, const auto&... arguments) {
    return ErrorOf([&] {
        mode == Mode::Create ? RunAs<KivConsumer, KivConsumerOptions>(arguments...)
                             : RunAs<KivUpdateConsumer, KivUpdateConsumerOptions>(arguments...);
    });
}

}  // namespace

Host Walking(Scene::Design design) {
    return [design = std::move(design)](IConsumer& consumer, const EventManager& events) {
        Scene::Walk(design, consumer, events);
    };
}

Host Walking(const sample::Recipe& recipe) {
    return Walking(sample::MakeDesign(recipe));
}

IConsumer::ConsumptionReturnTypeEnum Hand(IConsumer& consumer, const Scene::Object& object) {
    return Scene::ObjectView::Of(object)->HandTo(consumer);
}

void HandSnapshot(IConsumer& consumer, const char* text) {
    SnapshotStream stream;
    stream.SetBlob(text);
    EXPECT_EQ(consumer.Consume(stream), IConsumer::ConsumptionReturnTypeEnum::Consumed);
}

std::string Directory::Run(Mode mode, const Host& host) const {
    const auto configure = [&](auto& options) {
        options.SetWantConvertIGeometricSetToKivGeometryContainer(geometricSets);
        options.Data()->tuning.uploads.MaximumPackBytes = maximumPackBytes;
    };
    return RunConsumer(mode, UTF16String(), path.Path(), configure, host);
}

nlohmann::json Directory::Content() const {
    return ReadDirectory(path.Path());
}

std::filesystem::path Directory::Find(const std::string& prefix) const {
    for (const auto& entry : std::filesystem::directory_iterator(path.Path())) {
        if (entry.path().filename().string().starts_with(prefix)) {
            return entry.path();
        }
    }
    return {};
}

Cloud::Cloud(ServiceOptions options)
    : service(std::move(options)), url(StringUtil::ToUTF16(service.ExchangeUrl())) {
    settings.SetCollectionId(StringUtil::ToUTF16(service.CollectionId()));
    settings.SetTokenHelper(this);
    settings.SetCustomHeaders({{StringUtil::ToUTF16(service.Options().customHeader), u"secret-value"}});
    settings.SetMaximumRequestReattempts(2);
    tuning.backOff.first = std::chrono::milliseconds(1);
}

std::string Cloud::Consume(Mode mode, const Host& host, const UTF16String& fulfillmentId) {
    const auto configure = [&](auto& options) {
        options.SetKivServiceSettings(&settings);
        options.SetFulfillmentId(fulfillmentId);
        options.SetWantConvertIGeometricSetToKivGeometryContainer(geometricSets);
        options.Data()->tuning = tuning;
    };
    return RunConsumer(mode, url, log, configure, host);
}

std::string Cloud::Run(Mode mode, const Host& host) {
    using enum KivFulfillmentStatusEnum;
    UTF16String id;
    if (KivFulfillmentUtil::StartFulfillment(url, &settings, id) != Initial) {
        return kNotStarted;
    }
    std::string error = Consume(mode, host, id);
    if (error.empty() && KivFulfillmentUtil::FinishFulfillment(url, &settings, id) != Finished &&
        KivFulfillmentUtil::FulfillmentStatus(url, &settings, id) != Finished) {
        error = kNotFinished;
    }
    if (!error.empty()) {
        KivFulfillmentUtil::DiscardFulfillment(url, &settings, id);
    }
    return error;
}

nlohmann::json CreatedAfresh(const sample::Recipe& recipe, bool geometricSets) {
    Cloud cloud;
    cloud.geometricSets = geometricSets;
    EXPECT_EQ(cloud.Run(Mode::Create, Walking(recipe)), "");
    return cloud.service.Content();
}

}  // namespace kivtest
