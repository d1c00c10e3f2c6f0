#pragma once

#include <filesystem>
#include <map>

#include "consumer/KivConsumerDispatcher.h"
#include "host/kiv_util/KivTaskGroup.h"
#include "workflow/BinaryUpload.h"
#include "workflow/KivFulfillmentData.h"

namespace Vorn {

/// Delivers a run to the service, into the fulfillment that the options name. It never starts, finishes or
/// discards one. Sync requests, closures and uploads are queued; it waits only for what it needs at once, and
/// at the end.
class KivConsumerCloudDispatcher final : public KivConsumerDispatcher, public SyncRequestTextSink {
public:
    /// Reads the exchange. When that fails, it is `BeginFulfillment` that throws. `logPath` may be empty.
    KivConsumerCloudDispatcher(const KivConsumerOptionsData& options, const utility::string_t& exchangeUrl,
                               const std::filesystem::path& logPath);

    std::shared_ptr<const KivExchangeData> ExchangeData() const override { return exchange_; }
    Vorn::SyncRequestLimits SyncRequestLimits() const override { return options_.tuning.serviceLimits; }

    void BeginFulfillment(const EventManager* eventManager, const IUniverse* universe,
                          const IParameterUtility* parameterUtility) override;
    void DispatchClosureRequest(const std::shared_ptr<KivRelationshipClosureReader>& reader) override;
    void DispatchSyncRequest(std::shared_ptr<model::FulfillmentSyncRequest> request) override;
    /// Takes text unless the log shows the bodies of requests, which it shows as records.
    Vorn::SyncRequestTextSink* TextSink() override { return ShowsBodies(logOption_) ? nullptr : this; }
    /// The text is written out here, on the thread that made the items, and the task holds only that.
    void DispatchSyncRequestText(SyncRequestText request) override;
    BinaryPackInfo AllocateNewBinaryPack() override;
    void DispatchBinary(BinaryObject binary) override;
    std::optional<std::vector<char>> DownloadBinary(const KivCustomId& id) override;
    void RecordUnsupportedObject(const KivCustomId& assetId, const UTF8String& objectId,
                                 SCOTypeEnum type) override;
    void FinishDispatch() override;
    void FillAnalyticsWorkdata(ConsumerWorkdata* workdata) const override {
        Statistics().FillWorkdata(workdata);
    }

private:
    struct UnsupportedObjectRecord {
        UTF8String objectId;
        SCOTypeEnum type;
    };

    /// Removes an earlier log file when it is made, and writes this run's when it is destroyed.
    class DispatchLogWriter {
    public:
        DispatchLogWriter(KivConsumerCloudDispatcher& dispatcher, std::filesystem::path path);
        DispatchLogWriter(const DispatchLogWriter&) = delete;
        DispatchLogWriter& operator=(const DispatchLogWriter&) = delete;
        ~DispatchLogWriter();

    private:
        KivConsumerCloudDispatcher& dispatcher_;
        std::filesystem::path path_;
    };

    std::shared_ptr<KivFulfillmentData> CheckFulfillment(const utility::string_t& id) const;
    void PushTask(const KivTask& task);
    /// Sends what is left and waits for all of it. False when anything has failed.
    bool Flush();
    void ConcludeFulfillment();
    web::json::value UnsupportedObjectsJson() const;

    /// What the log of the tasks shows.
    KivLogOptionEnum logOption_;
    TaskCreationHelper helper_;
    std::shared_ptr<const KivExchangeData> exchange_;
    /// Null until `BeginFulfillment`.
    std::shared_ptr<const KivFulfillmentData> fulfillment_;
    std::map<KivCustomId, UnsupportedObjectRecord> unsupported_;
    BinaryUploadQueue uploads_;

    // These two go first: the group waits for the running tasks, which use the members above, and then the
    // log is written with their outcome.
    DispatchLogWriter logWriter_;
    KivTaskGroup group_;
};

}  // namespace Vorn
