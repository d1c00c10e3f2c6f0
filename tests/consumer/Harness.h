#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "consumer/KivConsumerOptionsData.h"
#include "examples/SampleDesign.h"
#include "include/KivConsumer.h"
#include "tests/support/KivService.h"
#include "tests/support/Testing.h"

// Drives the exported classes as a host would. A run gives the reason why it failed, or an empty text.

namespace kivtest {

enum class Mode { Create, Update };

/// All that a host does with a consumer.
using Host = std::function<void(Vorn::IConsumer&, const Vorn::EventManager&)>;

Host Walking(Vorn::Scene::Design design);
Host Walking(const sample::Recipe& recipe);

/// Hands over one object without properties.
Vorn::IConsumer::ConsumptionReturnTypeEnum Hand(Vorn::IConsumer& consumer, const Vorn::Scene::Object& object);
void HandSnapshot(Vorn::IConsumer& consumer, const char* text = "snapshot");

/// Hands every call on to a consumer, so that a test overrides only the calls that it changes.
class ForwardingConsumer : public Vorn::IConsumer {
public:
    explicit ForwardingConsumer(Vorn::IConsumer& consumer) : consumer_(consumer) {}

#define KIV_HAND_ON(Kind)                                            \
    ConsumptionReturnTypeEnum Consume(Vorn::Kind* object) override { \
        return consumer_.Consume(object);                            \
    }
    VORN_FOR_EACH_OBJECT_KIND(KIV_HAND_ON)
#undef KIV_HAND_ON
    const Vorn::ITranslationEventListener* TranslationEventListener() override {
        return consumer_.TranslationEventListener();
    }
    void BeginProcess(const Vorn::EventManager* events, const Vorn::IUniverse* universe,
                      const Vorn::IParameterUtility* parameters) override {
        consumer_.BeginProcess(events, universe, parameters);
    }
    void EndProcess() override {
        consumer_.EndProcess();
    }
    Vorn::IsValueSpecifiedEnum SupportedExtensions(Vorn::IdSet& ids) const override {
        return consumer_.SupportedExtensions(ids);
    }
    const Vorn::ConsumerWorkdata* WorkdataForAnalytics() override {
        return consumer_.WorkdataForAnalytics();
    }
    void WorkflowId(const Vorn::UTF8String& id) override {
        consumer_.WorkflowId(id);
    }
    void Consume(const Vorn::UTF8String& id, const Vorn::EntityAttributes& attributes) override {
        consumer_.Consume(id, attributes);
    }
    ConsumptionReturnTypeEnum Consume(const Vorn::SnapshotStream& stream) override {
        return consumer_.Consume(stream);
    }
    void EndContainerObjectConsume(const Vorn::UTF8String& id) const override {
        consumer_.EndContainerObjectConsume(id);
    }
    Vorn::ModelingServiceSettings* CustomizedServices() const override {
        return consumer_.CustomizedServices();
    }
    Vorn::IsValueSpecifiedEnum PreviousSnapshot(Vorn::SnapshotStream& stream) override {
        return consumer_.PreviousSnapshot(stream);
    }
    void Delete(const Vorn::UTF8String& id, const Vorn::DeleteContext& context) override {
        consumer_.Delete(id, context);
    }
    Vorn::IsValueSpecifiedEnum ExcludedOccurrencePathCollection(
        Vorn::OccurrencePathCollection& paths) override {
        return consumer_.ExcludedOccurrencePathCollection(paths);
    }

private:
    Vorn::IConsumer& consumer_;
};

inline constexpr auto kFulfillmentError = "Kiv Fulfillment error.";
inline constexpr auto kCommunicationError = "Kiv communication error";

struct Directory {
    std::string Run(Mode mode, const Host& host) const;

    /// See `AssetGraph::Content`.
    nlohmann::json Content() const;
    nlohmann::json Payload() const { return nlohmann::json::parse(ReadFile(PayloadPath())); }
    std::filesystem::path PayloadPath() const { return path / "output.payload.json"; }
    /// The first file whose name starts so; empty when there is none.
    std::filesystem::path Find(const std::string& prefix) const;

    bool geometricSets = false;
    TemporaryDirectory path;
    /// The size of a pack, so that a test can have a run of many.
    std::uint64_t maximumPackBytes = Vorn::BinaryUploadSettings().MaximumPackBytes;
};

/// A service, and the settings of its caller: two reattempts, with hardly any wait between them.
struct Cloud : Vorn::ITokenHelper {
    static constexpr auto kNotStarted = "not started";
    static constexpr auto kNotFinished = "not finished";

    explicit Cloud(ServiceOptions options = {});

    /// Starts a fulfillment, runs a consumer in it, and finishes or discards it.
    std::string Run(Mode mode, const Host& host);
    /// The consumer alone.
    std::string Consume(Mode mode, const Host& host, const Vorn::UTF16String& fulfillmentId);

    Vorn::UTF8String AccessToken() override { return service.Token(); }
    Vorn::UTF8String RefreshAccessToken() override { return service.Token(); }

    KivService service;
    Vorn::UTF16String url;
    Vorn::EditableKivServiceSettings settings;
    Vorn::Tuning tuning;
    bool geometricSets = false;
    std::filesystem::path log;
};

/// What a service holds after a clean create.
nlohmann::json CreatedAfresh(const sample::Recipe& recipe, bool geometricSets = false);

}  // namespace kivtest
