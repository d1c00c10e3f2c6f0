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
