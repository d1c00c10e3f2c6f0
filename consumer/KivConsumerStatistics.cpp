#include "consumer/KivConsumerStatistics.h"

#include <algorithm>
#include <cmath>

#include "host/kiv_util/KivStringUtil.h"
#include "host/kiv_util/KivUtil.h"

namespace Vorn {

using web::json::value;

double KivConsumerStatistics::Now() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - created_).count();
}

void KivConsumerStatistics::Extend(std::optional<Period>& period) const {
    const double now = Now();
    period = Period{period ? period->first : now, now};
}

void KivConsumerStatistics::RecordExchange(const std::shared_ptr<const KivExchangeData>& exchange) {
    if (exchange) {
        exchangeUrl_ = exchange->GetExchangeByIdUrl();
        exchangeFileName_ = exchange->FileName();
        exchangeFileUrn_ = exchange->FileUrn();
        exchangeContainerId_ = exchange->ExchangeContainerId();
    }
}

void KivConsumerStatistics::RecordCustomHeaders(const NameValuePairSetW& headers) {
    for (const NameValuePairW& header : headers) {
        customHeaderNames_.push_back(KivStringUtil::ToKivString(header.name));
    }
}

void KivConsumerStatistics::RecordBinary(std::uint64_t bytes) {
    ++binaries_;
    binaryBytes_ += bytes;
    largestBinary_ = std::max(largestBinary_, bytes);
}

void KivConsumerStatistics::RecordSyncRequest(const model::FulfillmentSyncRequest& request) {
    RecordSyncRequest(CountsOf(request));
}

void KivConsumerStatistics::RecordSyncRequest(const SyncRequestText& request) {
    RecordSyncRequest(request.ItemCounts());
}

void KivConsumerStatistics::RecordSyncRequest(const SyncRequestText::Counts& counts) {
    const auto count = [&](SyncRequestText::List list) { return counts[static_cast<std::size_t>(list)]; };
    using enum SyncRequestText::List;
    Extend(syncPayloads_);
    ++syncRequests_;
    assets_.created += count(AssetsToInsert);
    assets_.updated += count(AssetsToModify);
    assets_.removed += count(AssetsToRemove);
    relationships_.created += count(RelationshipsToInsert);
    relationships_.updated += count(RelationshipsToModify);
    relationships_.removed += count(RelationshipsToRemove);
    schemas_ += count(SchemasToInsert);
}

void KivConsumerStatistics::RecordRequestSizes(std::uint64_t largestItem, std::uint64_t largestRequest,
                                               std::uint64_t total) {
    largestItem_ = std::max(largestItem_, largestItem);
    largestRequest_ = std::max(largestRequest_, largestRequest);
    requestBytes_ += total;
}

void KivConsumerStatistics::SetStatus(FinalStatus status) {
    terminalState_ = Now();
    status_ = status == FinalStatus::Success ? _XPLATSTR("Completed successfully") : _XPLATSTR("Failed");
}

value KivConsumerStatistics::FinalStatusReport(KivConsumerLogVerbosityEnum level) const {
    value report;
    const auto add = [&](const char* key, const auto& member) {
        report[utility::conversions::to_string_t(key)] = value(member);
    };

    add("Final status", status_);
    add("# of Syncs", syncRequests_);
    add("# of Binaries", binaries_);
    add("Total Binary Bytes", binaryBytes_);
    add("Largest Binary (bytes)", largestBinary_);
    add("# of Created Schemas", schemas_);
    add("# of Created Assets", assets_.created);
    add("# of Updated Assets", assets_.updated);
    add("# of Removed Assets", assets_.removed);
    add("# of Created Relationships", relationships_.created);
    add("# of Updated Relationships", relationships_.updated);
    add("# of Removed Relationships", relationships_.removed);
    add("Largest Entity Creation Request (bytes)", largestItem_);
    add("Largest Sync Request (bytes)", largestRequest_);
    add("Total Sync Request Bytes", requestBytes_);

    if (level >= KivConsumerLogVerbosityEnum::Requests) {
        add("Time from Init until BeginProcess (s)", beginProcess_);
        if (objects_) {
            add("Time from Init until First SCO (s)", objects_->first);
            add("Time from Init until Last SCO (s)", objects_->last);
        }
        if (syncPayloads_) {
            add("Time from Init until First Sync Payload (s)", syncPayloads_->first);
            add("Time from Init until Last Sync Payload (s)", syncPayloads_->last);
        }
        add("Time from Init until Terminal State (s)", terminalState_);
    }

    add("# of Concurrent Requests", concurrentRequests_);
    add("Exchange Filename", exchangeFileName_);
    add("Exchange File URN", exchangeFileUrn_);
    add("Exchange Container Id", exchangeContainerId_);
    report[KivUtil::Logging::Keys::ExchangeUrl] = value(exchangeUrl_);
    for (const utility::string_t& name : customHeaderNames_) {
        report[_XPLATSTR("CustomHeaders")][name] = value::string(utility::string_t());
    }
    if (level == KivConsumerLogVerbosityEnum::Bodies) {
        add("Last Known Token", utility::string_t());
    }
    return report;
}

void KivConsumerStatistics::FillWorkdata(ConsumerWorkdata* workdata) const {
    if (!workdata) {
        return;
    }
    const auto add = [&](const char16_t* key, std::uint64_t count) {
        workdata->AddCustomData(key, StringUtil::FromSizet(count));
    };

    workdata->AddCustomData(u"Result", KivStringUtil::ToUTF16String(status_));
    workdata->AddCustomData(u"Duration", StringUtil::FromInt(static_cast<int>(std::lround(terminalState_))));
    add(u"SyncBytes", requestBytes_);
    add(u"SchemasCreated", schemas_);
    add(u"AssetsCreated", assets_.created);
    add(u"AssetsUpdated", assets_.updated);
    add(u"AssetsDeleted", assets_.removed);
    add(u"RelationshipsCreated", relationships_.created);
    add(u"RelationshipsUpdated", relationships_.updated);
    add(u"RelationshipsDeleted", relationships_.removed);
    add(u"LargestEntityBytes", largestItem_);
    add(u"BinaryBytes", binaryBytes_);
    add(u"LargestBinaryBytes", largestBinary_);
    add(u"BinaryAssets", binaries_);
}

}  // namespace Vorn
