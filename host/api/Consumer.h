#pragma once

#include <cstdint>
#include <vector>

#include "host/api/Events.h"
#include "host/api/ModelingServiceSettings.h"
#include "host/api/SceneObjects.h"

namespace Vorn {

/// The base of a plug-in's options.
class VORN_API BaseOptions {
public:
    virtual ~BaseOptions() = default;
};

/// The host's parameter service. A consumer only hands it on to the host's other libraries.
class IParameterUtility;

/// The host's record of a design, against which it later finds what has changed. A consumer stores it unread.
class SnapshotStream {
public:
    const UTF8String& Blob() const { return blob_; }
    void SetBlob(UTF8String blob) { blob_ = std::move(blob); }

private:
    UTF8String blob_;
};

/// What is still known of an object that is gone.
class DeleteContext {
public:
    explicit DeleteContext(SCOTypeEnum type) : type_(type) {}
    SCOTypeEnum SCOType() const { return type_; }

private:
    SCOTypeEnum type_;
};

struct EntityAttributes {
    NameValuePairSetW values;
};

struct OccurrencePathCollection {
    std::vector<IdSet> paths;
};

/// Receives a design. The host calls, on one thread: `BeginProcess`; `Consume` for each object, and `Delete`
/// for each that the previous snapshot knew and that is gone; `Consume` for the new snapshot; `EndProcess`.
/// The arguments of `BeginProcess` stay valid until `EndProcess`.
class VORN_API IConsumer {
public:
    enum class ConsumptionReturnTypeEnum : std::uint32_t {
        /// The consumer keeps the pointer until the object's geometric set arrives.
        HeldBack = 0,
        Consumed = 1,
    };

    virtual ~IConsumer() = default;

    virtual const ITranslationEventListener* TranslationEventListener() = 0;
    virtual void BeginProcess(const EventManager* eventManager, const IUniverse* universe,
                              const IParameterUtility* parameterUtility) = 0;
    /// Adds the type ids of the extension data that the consumer wants on the objects.
    virtual IsValueSpecifiedEnum SupportedExtensions(IdSet& typeIds) const = 0;
    virtual const ConsumerWorkdata* WorkdataForAnalytics() = 0;
    virtual void EndProcess() = 0;
    virtual void WorkflowId(const UTF8String& id) = 0;

    virtual void Consume(const UTF8String& entityId, const EntityAttributes& attributes) = 0;
    virtual ConsumptionReturnTypeEnum Consume(const SnapshotStream& snapshot) = 0;
#define VORN_DECLARE_CONSUME(Kind) virtual ConsumptionReturnTypeEnum Consume(Kind* object) = 0;
    VORN_FOR_EACH_OBJECT_KIND(VORN_DECLARE_CONSUME)
#undef VORN_DECLARE_CONSUME

    virtual void EndContainerObjectConsume(const UTF8String& objectId) const = 0;
    virtual ModelingServiceSettings* CustomizedServices() const = 0;
    virtual IsValueSpecifiedEnum PreviousSnapshot(SnapshotStream& snapshot) = 0;
    virtual void Delete(const UTF8String& objectId, const DeleteContext& context) = 0;
    virtual IsValueSpecifiedEnum ExcludedOccurrencePathCollection(OccurrencePathCollection& paths) = 0;

    /// The state that a consumer wants kept in the host's journal: none, unless overridden.
    virtual UTF8String SerializedJournalString() const {
        return {};
    }
    virtual void ParseSerializedJournalString(const UTF8String& /*journal*/) {}
};

/// For a consumer's class body: `VORN_FOR_EACH_OBJECT_KIND(VORN_OVERRIDE_CONSUME)` declares its object
/// overloads.
#define VORN_OVERRIDE_CONSUME(Kind) ConsumptionReturnTypeEnum Consume(Kind* object) override;

}  // namespace Vorn
