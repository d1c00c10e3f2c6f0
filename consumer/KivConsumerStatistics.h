#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <cpprest/json.h>

#include "client/model/FulfillmentSyncRequest.h"
#include "consumer/SyncRequestText.h"
#include "host/api/Events.h"
#include "host/kiv_util/KivExchangeData.h"
#include "include/KivServiceSettings.h"

namespace Vorn {

enum class FinalStatus : std::uint32_t { Success = 0, Failure = 1 };

/// The times, counts and sizes of one run. Times are seconds since its construction.
class KivConsumerStatistics {
public:
    explicit KivConsumerStatistics(std::uint64_t concurrentRequests)
        : concurrentRequests_(concurrentRequests) {}

    /// Null changes nothing.
    void RecordExchange(const std::shared_ptr<const KivExchangeData>& exchange);
    /// Keeps the names alone: a value may be a secret.
    void RecordCustomHeaders(const NameValuePairSetW& headers);
    void RecordBeginProcess() { beginProcess_ = Now(); }
    void RecordObject() { Extend(objects_); }
    void RecordBinary(std::uint64_t bytes);
    void RecordSyncRequest(const model::FulfillmentSyncRequest& request);
    void RecordSyncRequest(const SyncRequestText& request);
    void RecordRequestSizes(std::uint64_t largestItem, std::uint64_t largestRequest, std::uint64_t total);
    /// Ends the run, which until then reads "Incomplete".
    void SetStatus(FinalStatus status);

    web::json::value FinalStatusReport(KivConsumerLogVerbosityEnum level) const;
    /// Null gets nothing.
    void FillWorkdata(ConsumerWorkdata* workdata) const;

private:
    struct Period {
        double first;
        double last;
    };

    struct Changes {
        std::uint64_t created = 0;
        std::uint64_t updated = 0;
        std::uint64_t removed = 0;
    };

    void RecordSyncRequest(const SyncRequestText::Counts& counts);

    double Now() const;
    void Extend(std::optional<Period>& period) const;

    std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
    double beginProcess_ = 0;
    std::optional<Period> objects_;
    std::optional<Period> syncPayloads_;
    double terminalState_ = 0;

    std::uint64_t concurrentRequests_;
    utility::string_t exchangeUrl_;
    utility::string_t exchangeFileName_;
    utility::string_t exchangeFileUrn_;
    utility::string_t exchangeContainerId_;
    std::vector<utility::string_t> customHeaderNames_;
    utility::string_t status_ = _XPLATSTR("Incomplete");

    std::uint64_t binaries_ = 0;
    std::uint64_t largestBinary_ = 0;
    std::uint64_t binaryBytes_ = 0;
    std::uint64_t syncRequests_ = 0;
    std::uint64_t schemas_ = 0;
    Changes assets_;
    Changes relationships_;
    std::uint64_t largestItem_ = 0;
    std::uint64_t largestRequest_ = 0;
    std::uint64_t requestBytes_ = 0;
};

}  // namespace Vorn
