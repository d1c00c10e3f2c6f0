#include "host/scene/Walker.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "host/scene/ObjectView.h"
#include "host/scene/Snapshot.h"

namespace Vorn::Scene {
namespace {

class Universe : public IUniverse {
public:
    explicit Universe(const Design& design) : design_(design) {}
    const PropertyDatabase* Properties() const override { return &design_.properties; }

private:
    const Design& design_;
};

/// One object of the walk.
struct Step {
    const Object* object = nullptr;
    bool isDue = false;
    Extensions extensions;
};

/// Decides which objects a consumer is handed, in which order and with which extension data, and which it is
/// told to delete.
class Plan {
public:
    Plan(const Design& design, const Snapshot& previous, const Snapshot& current,
         const IdSet& wantedExtensions)
        : previous_(previous),
          current_(current),
          gathersSets_(
              wantedExtensions.Contains(ProcessorExtensionDataTypeIds::kExtensionData_GeometricSetChild)) {
        const bool wantsExternalIds =
            wantedExtensions.Contains(KivExtensionData::KivExternalIdExtensionData::kTypeId);
        const bool wantsModified =
            wantedExtensions.Contains(ProcessorExtensionDataTypeIds::kExtensionData_ObjectIsModified);
        for (const Object& object : design.objects) {
            const Snapshot::Entry& now = *current.Find(object.id);
            const Snapshot::Entry* before = previous.Find(object.id);
            // Geometry that leaves its set is new to a consumer that had it only inside the set.
            const bool isKnown = before && (IsGathered(now) || !IsGathered(*before));
            steps_.push_back({.object = &object,
                              .isDue = !isKnown || before->fingerprint != now.fingerprint,
                              .extensions = {.isModified = isKnown && wantsModified,
                                             .isGeometricSetChild = IsGathered(now),
                                             .hasExternalId = wantsExternalIds}});
        }
        std::ranges::stable_sort(steps_, {}, [](const Step& step) { return step.object->content.index(); });
        for (Step& step : steps_) {
            byId_.emplace(step.object->id.Value(), &step);
        }

        // What an object needs comes before it, so one pass from the end finds what that needs in turn.
        for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
            if (step->isDue) {
                AddReferences(*step->object);
                AddTypeGroup(*step->object);
            }
        }
    }

    const std::vector<Step>& Steps() const { return steps_; }

    /// Whether an object of the previous snapshot is gone, from the design or into a set.
    bool IsGone(const UTF8String& id) const {
        const Snapshot::Entry* now = current_.Find(id);
        return !now || (IsGathered(*now) && !IsGathered(*previous_.Find(id)));
    }

    /// Whether something that an object of the previous snapshot contained is still in the design.
    bool HasSurvivingContents(const Snapshot::Entry& gone) const {
        const auto survives = [&](const UTF8String& id) { return current_.Find(id) != nullptr; };
        return std::ranges::any_of(gone.contents, [&](const UTF8String& id) {
            const Snapshot::Entry* content = previous_.Find(id);
            const bool isSketch = content && content->type == SCOTypeEnum::Sketch;
            return isSketch ? std::ranges::any_of(content->contents, survives) : survives(id);
        });
    }

private:
    bool IsGathered(const Snapshot::Entry& entry) const { return gathersSets_ && entry.isInGeometricSet; }

    /// A consumer must have met whatever is no asset of its own, or it would relate the parent to nothing.
    void AddReferences(const Object& parent) {
        for (const UTF8String& id : ReferencesOf(parent)) {
            if (Step* step = Find(id)) {
                const Content& content = step->object->content;
                step->isDue |= step->extensions.isGeometricSetChild ||
                               std::holds_alternative<Sketch>(content) ||
                               std::holds_alternative<Auxiliary>(content) ||
                               (!gathersSets_ && std::holds_alternative<GeometricSet>(content));
            }
        }
    }

    /// An instance that keeps its type keeps its reference to it, and does without the group.
    void AddTypeGroup(const Object& object) {
        const auto* instance = std::get_if<Instance>(&object.content);
        if (Step* group = instance ? Find(instance->typeGroupId) : nullptr) {
            const Snapshot::Entry* before = previous_.Find(object.id);
            group->isDue |= !before || before->typeGroup != current_.Find(object.id)->typeGroup;
        }
    }

    Step* Find(const UTF8String& id) const {
        const auto found = byId_.find(id.Value());
        return found == byId_.end() ? nullptr : found->second;
    }

    const Snapshot& previous_;
    const Snapshot& current_;
    bool gathersSets_;
    std::vector<Step> steps_;
    std::unordered_map<std::string_view, Step*> byId_;
};

Snapshot PreviousSnapshotOf(IConsumer& consumer) {
    const ModelingServiceSettings* services = consumer.CustomizedServices();
    if (!services || !services->incrementalTranslation) {
        return {};
    }
    // Only the host can tell a damaged snapshot, and the damage may have happened on the way: ask once more.
    constexpr int kTries = 2;
    for (int i = 0; i < kTries; ++i) {
        SnapshotStream stream;
        if (consumer.PreviousSnapshot(stream) == IsValueSpecifiedEnum::Unspecified) {
            return {};
        }
        if (std::optional<Snapshot> snapshot = Snapshot::Parse(stream.Blob())) {
            return std::move(*snapshot);
        }
    }
    throw GeneralException("The previous snapshot is damaged.");
}

void HandOver(const Design& design, IConsumer& consumer) {
    const Snapshot current(design);
    const Snapshot previous = PreviousSnapshotOf(consumer);
    IdSet wantedExtensions;
    consumer.SupportedExtensions(wantedExtensions);

    const Plan plan(design, previous, current, wantedExtensions);
    std::vector<std::unique_ptr<ObjectView>> heldBack;
    for (const Step& step : plan.Steps()) {
        if (step.isDue) {
            auto view = ObjectView::Of(*step.object, step.extensions);
            if (view->HandTo(consumer) == IConsumer::ConsumptionReturnTypeEnum::HeldBack) {
                heldBack.push_back(std::move(view));
            }
        }
    }
    for (const auto& [id, entry] : previous.Entries()) {
        if (!plan.IsGone(id)) {
            continue;
        }
        // A deletion takes along all that the object contains, so one whose contents live on is emptied
        // first.
        if (entry.type != SCOTypeEnum::Sketch && plan.HasSurvivingContents(entry)) {
            const Object emptied{
                .id = id, .content = entry.type == SCOTypeEnum::Part ? Content(Part()) : Content(Assembly())};
            ObjectView::Of(emptied, {.isModified = true})->HandTo(consumer);
        }
        consumer.Delete(id, DeleteContext(entry.type));
    }

    SnapshotStream stream;
    stream.SetBlob(current.Text());
    consumer.Consume(stream);
}

}  // namespace

void Walk(const Design& design, IConsumer& consumer, const EventManager& events) {
    const Universe universe(design);
    try {
        consumer.BeginProcess(&events, &universe, nullptr);
        HandOver(design, consumer);
        consumer.EndProcess();
    } catch (const Exception& exception) {
        events.Post(ExceptionEvent(ExceptionEvent::EventTypeEnum::Error, exception));
        throw;
    }
}

}  // namespace Vorn::Scene
