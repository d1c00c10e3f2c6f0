/*
 * Implements the two exported consumer classes as thin shells, each owning one KivConsumerCore
 * through core_. The members that both shells share come from a macro, and a second pair of macros
 * adds a Consume overload for each object kind. Objects, snapshots and the begin and end of the
 * process are passed straight to the core, while the workdata, workflow and container calls do
 * nothing or return a neutral value. The shells differ only in their options type and in how they
 * treat deletions and the previous snapshot.
 */
#include "include/KivConsumer.h"

#include "consumer/KivConsumerCore.h"

namespace Vorn {

// A common base would be one more exported class, so what the two shells share is written once as a macro.
// clang-format off
#define KIV_DEFINE_SHELL(Shell, Options)                                                                      \
    Shell::Shell(const UTF16String& exchangeUrl, const UTF16String& outputPath, Options* options)             \
        : core_(std::make_unique<KivConsumerCore>(exchangeUrl, outputPath,                                    \
                                                  options ? options->Data() : nullptr)) {}                    \
    Shell::Shell(const UTF16String& exchangeUrl, Options* options) : Shell(exchangeUrl, {}, options) {}       \
    Shell::~Shell() = default;                                                                                \
                                                                                                              \
    const ITranslationEventListener* Shell::TranslationEventListener() {                                      \
        return core_->TranslationEventListener();                                                             \
    }                                                                                                         \
    ModelingServiceSettings* Shell::CustomizedServices() const { return core_->CustomizedServices(); }        \
    IsValueSpecifiedEnum Shell::SupportedExtensions(IdSet& typeIds) const {                                   \
        return core_->SupportedExtensions(typeIds);                                                           \
    }                                                                                                         \
    void Shell::BeginProcess(const EventManager* eventManager, const IUniverse* universe,                     \
                             const IParameterUtility* parameterUtility) {                                     \
        core_->BeginProcess(eventManager, universe, parameterUtility);                                        \
    }                                                                                                         \
    IConsumer::ConsumptionReturnTypeEnum Shell::Consume(const SnapshotStream& snapshot) {                     \
        return core_->Consume(snapshot);                                                                      \
    }                                                                                                         \
    void Shell::EndProcess() { core_->EndProcess(); }                                                         \
                                                                                                              \
    const ConsumerWorkdata* Shell::WorkdataForAnalytics() { return nullptr; }                                 \
    void Shell::WorkflowId(const UTF8String&) {}                                                              \
    void Shell::Consume(const UTF8String&, const EntityAttributes&) {}                                        \
    void Shell::EndContainerObjectConsume(const UTF8String&) const {}                                         \
    IsValueSpecifiedEnum Shell::ExcludedOccurrencePathCollection(OccurrencePathCollection&) {                 \
        return IsValueSpecifiedEnum::Unspecified;                                                             \
    }

// The pointer is handed on as Kind*, not as some base, so the compiler settles which ConsumeObject
// call is meant for each kind separately.
#define KIV_DEFINE_CONSUME(Shell, Kind) \
    IConsumer::ConsumptionReturnTypeEnum Shell::Consume(Kind* object) { return core_->ConsumeObject(object); }
// The list of kinds is given the name of a macro with one parameter, so one entry has to produce
// the definitions for both shells here.
#define KIV_DEFINE_CONSUME_FOR_BOTH(Kind) \
    KIV_DEFINE_CONSUME(KivConsumer, Kind) KIV_DEFINE_CONSUME(KivUpdateConsumer, Kind)

// Both options classes need a Data() whose result the core's constructor accepts. Null options are
// allowed: Data() is then not called and the core receives a null pointer.
KIV_DEFINE_SHELL(KivConsumer, KivConsumerOptions)
KIV_DEFINE_SHELL(KivUpdateConsumer, KivUpdateConsumerOptions)
VORN_FOR_EACH_OBJECT_KIND(KIV_DEFINE_CONSUME_FOR_BOTH)
// clang-format on

IsValueSpecifiedEnum KivConsumer::PreviousSnapshot(SnapshotStream& /*snapshot*/) {
    // The caller's stream is left untouched, and the core is not asked.
    return IsValueSpecifiedEnum::Unspecified;
}

// Deletions are dropped here and never reach the core.
void KivConsumer::Delete(const UTF8String& /*objectId*/, const DeleteContext& /*context*/) {}

// The core works on the caller's own stream, and its answer is returned unchanged.
IsValueSpecifiedEnum KivUpdateConsumer::PreviousSnapshot(SnapshotStream& snapshot) {
    return core_->PreviousSnapshot(snapshot);
}

// Unlike KivConsumer, this shell passes the object's id and the context on, so a deletion becomes
// part of the run.
void KivUpdateConsumer::Delete(const UTF8String& objectId, const DeleteContext& context) {
    core_->Delete(objectId, context);
}

}  // namespace Vorn
