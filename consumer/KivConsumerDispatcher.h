#pragma once

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "consumer/BinaryRecorder.h"
#include "consumer/KivConsumerOptionsData.h"
#include "consumer/KivConsumerStatistics.h"
#include "consumer/KivTranslationStatusTracker.h"
#include "consumer/SyncRequestText.h"
#include "host/api/Consumer.h"
#include "workflow/RelationshipClosure.h"

namespace Vorn {

/// The output end of a run: a directory, or the service. All calls come from the host's thread, and fail by
/// throwing.
class KivConsumerDispatcher : public BinarySink {
public:
    /// For the service when there is a URL, and `outputPath` then names its log file; else for the directory
    /// `outputPath`. The options must outlive the dispatcher. It stands beside the core, which makes the
    /// dispatcher, so that only there are both kinds known.
    static std::unique_ptr<KivConsumerDispatcher> Create(const KivConsumerOptionsData* options,
                                                         const utility::string_t& exchangeUrl,
                                                         const utility::string_t& outputPath);

    KivConsumerDispatcher(const KivConsumerDispatcher&) = delete;
    KivConsumerDispatcher& operator=(const KivConsumerDispatcher&) = delete;

    /// Null when the exchange could not be read.
    virtual std::shared_ptr<const KivExchangeData> ExchangeData() const = 0;
    virtual Vorn::SyncRequestLimits SyncRequestLimits() const = 0;

    virtual void BeginFulfillment(const EventManager* eventManager, const IUniverse* universe,
                                  const IParameterUtility* parameterUtility) = 0;
    /// Has the reader answered, now or later. Null is passed over.
    virtual void DispatchClosureRequest(const std::shared_ptr<KivRelationshipClosureReader>& reader) = 0;
    /// Delivers a request, now or later. Throws `GeneralException` "Invalid sync request" for null, and
    /// records nothing then.
    virtual void DispatchSyncRequest(std::shared_ptr<model::FulfillmentSyncRequest> request) = 0;
    /// This dispatcher, when it takes requests as text as well; null when only as records.
    virtual SyncRequestTextSink* TextSink() { return nullptr; }
    /// A binary of an earlier run; empty only when there is none.
    virtual std::optional<std::vector<char>> DownloadBinary(const KivCustomId& id) = 0;
    virtual void RecordUnsupportedObject(const KivCustomId& /*assetId*/, const UTF8String& /*objectId*/,
                                         SCOTypeEnum /*type*/) {}
    /// Call it once. Unless the host has cancelled the run, it returns only when everything has been
    /// delivered.
    virtual void FinishDispatch() = 0;
    virtual void FillAnalyticsWorkdata(ConsumerWorkdata* /*workdata*/) const {}

    /// Ids under which there is no asset, so that no relationship must lead to them.
    const std::set<KivCustomId>& SketchAssetIds() const { return sketchAssetIds_; }
    void AddSketchAssetId(const KivCustomId& id) { sketchAssetIds_.insert(id); }

    KivBinaryReference RecordBinary(Blob blob) { return recorder_.RecordBinary(std::move(blob)); }
    void RecordObjectTiming();
    void MarkNothingSent() { tracker_.MarkNothingSent(); }
    /// Something that the host handed over will never reach this dispatcher. That fails the run, unless the
    /// host has cancelled it.
    void MarkIncomplete();

    KivConsumerStatistics& Statistics() { return statistics_; }
    const KivConsumerStatistics& Statistics() const { return statistics_; }
    const ITranslationEventListener* TranslationEventListener() const { return &tracker_; }

protected:
    static constexpr std::size_t kConcurrency = 16;

    /// Fails for a null request, which `DispatchSyncRequest` refuses.
    static void Require(const std::shared_ptr<model::FulfillmentSyncRequest>& request);

    explicit KivConsumerDispatcher(const KivConsumerOptionsData& options)
        : options_(options), recorder_(*this, options.tuning.uploads.MaximumPackBytes) {}

    /// Adds the statistics, and the errors if there were any.
    void AddReport(web::json::value& log, KivConsumerLogVerbosityEnum level) const;
    [[noreturn]] void FailFulfillment();

    const KivConsumerOptionsData& options_;
    BinaryRecorder recorder_;
    KivTranslationStatusTracker tracker_;
    bool isIncomplete_ = false;

private:
    std::set<KivCustomId> sketchAssetIds_;
    KivConsumerStatistics statistics_{kConcurrency};
};

}  // namespace Vorn
