#pragma once

#include <memory>

#include "host/api/Consumer.h"
#include "include/KivConsumerOptions.h"

// The two consumers. Each serves one run, on one thread, and its options must outlive it.
//
// With an exchange URL the design goes to the service, into the fulfillment that the options name, and the
// output path, if any, names a log file that is written when the consumer is destroyed. With an output path
// alone the design goes into that directory, which must exist.
//
// Any call may throw, as a rule `GeneralException`; only the snapshot's `Consume` posts its failure as an
// event instead. Unless the host cancels the run, `EndProcess` returns only if all that was handed over has
// been delivered.

/// `IConsumer`, as both classes declare it.
#define KIV_CONSUMER_OVERRIDES                                                             \
    const ITranslationEventListener* TranslationEventListener() override;                  \
    void BeginProcess(const EventManager* eventManager, const IUniverse* universe,         \
                      const IParameterUtility* parameterUtility) override;                 \
    IsValueSpecifiedEnum SupportedExtensions(IdSet& typeIds) const override;               \
    const ConsumerWorkdata* WorkdataForAnalytics() override;                               \
    void EndProcess() override;                                                            \
    void WorkflowId(const UTF8String& id) override;                                        \
    void Consume(const UTF8String& entityId, const EntityAttributes& attributes) override; \
    ConsumptionReturnTypeEnum Consume(const SnapshotStream& snapshot) override;            \
    VORN_FOR_EACH_OBJECT_KIND(VORN_OVERRIDE_CONSUME)                                       \
    void EndContainerObjectConsume(const UTF8String& objectId) const override;             \
    ModelingServiceSettings* CustomizedServices() const override;                          \
    IsValueSpecifiedEnum PreviousSnapshot(SnapshotStream& snapshot) override;              \
    void Delete(const UTF8String& objectId, const DeleteContext& context) override;        \
    IsValueSpecifiedEnum ExcludedOccurrencePathCollection(OccurrencePathCollection& paths) override

namespace Vorn {

class KivConsumerCore;

/// Writes a design into an exchange, or into a directory that holds no payload yet.
class KIV_CONSUMER_API KivConsumer : public IConsumer {
public:
    KivConsumer(const UTF16String& exchangeUrl, const UTF16String& outputPath, KivConsumerOptions* options);
    KivConsumer(const UTF16String& exchangeUrl, KivConsumerOptions* options);
    ~KivConsumer() override;

    KIV_CONSUMER_OVERRIDES;

private:
    std::unique_ptr<KivConsumerCore> core_;
};

/// Updates an exchange or a directory that holds an earlier version of the design.
class KIV_CONSUMER_API KivUpdateConsumer : public IConsumer {
public:
    KivUpdateConsumer(const UTF16String& exchangeUrl, const UTF16String& outputPath,
                      KivUpdateConsumerOptions* options);
    KivUpdateConsumer(const UTF16String& exchangeUrl, KivUpdateConsumerOptions* options);
    ~KivUpdateConsumer() override;

    KIV_CONSUMER_OVERRIDES;

private:
    std::unique_ptr<KivConsumerCore> core_;
};

}  // namespace Vorn

#undef KIV_CONSUMER_OVERRIDES
