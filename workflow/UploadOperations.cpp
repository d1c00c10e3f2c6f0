/*
 * Carries binaries from a batch request, through one PUT per part, to a finish request, with each
 * step queuing the next from its own result. The answer to a batch yields the part tasks, which
 * share one URL deadline. Every part that is stored or expires reports its status to its binary,
 * and the overall status that comes back decides what follows. That is a finish request, a new
 * batch for fresh URLs, or nothing. The binary objects are shared by all these tasks and hold the
 * progress between them.
 */
#include "workflow/UploadOperations.h"

#include "workflow/OperationSupport.h"

namespace Vorn {
namespace {

// Runs in two passes over the answer: the first only checks, the second changes binaries and
// queues their parts. Items and binaries are paired by index, so the order of the answer matters.
KivTaskResult StartPasses(const KivTask& task, const TaskCreationHelper& helper,
                          const SharedExchange& exchange, const SharedFulfillment& fulfillment,
                          const BinaryBatch& batch,
                          const std::shared_ptr<model::BinaryUploadResponse>& response) {
    // Taken before the logging and the checks, so that the time they need counts against the
    // lifetime of the URLs. All parts of this answer get the same deadline, however late each one
    // starts.
    const auto deadline = KivTask::Clock::now() + batch.Collector().UrlLifetime();
    task.LogResponse(response);

    // A failure repeats the request, and that must not find parts under way. So check everything first.
    const BinaryBatch::List& binaries = batch.Binaries();
    // With three binaries and two items this stops here, before the loops index one list by the
    // other's size.
    if (!response || response->getBinaries().size() != binaries.size()) {
        return KivTaskResult::NullResponseFailure();
    }
    const auto& items = response->getBinaries();
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (!items[i]) {
            return KivTaskResult::NullResponseFailure();
        }
        binaries[i]->CheckUploadUrls(*items[i]);
    }

    for (std::size_t i = 0; i < items.size(); ++i) {
        // Only the parts that the binary returns here are queued, each by its index within that
        // binary.
        for (const std::size_t part : binaries[i]->RefreshUploadUrls(*items[i])) {
            if (!task.AddTaskToGroupQueue(
                    UploadBinaryPart(helper, exchange, fulfillment, binaries[i], part, deadline))) {
                // The queue did not take the task, so the remaining parts are not offered either.
                return KivTaskResult::CancellationFailure();
            }
        }
    }
    return KivTaskResult::Success();
}

/// What follows when a part has settled and left its binary in the status `overall`.
KivTaskResult ContinueBinaryUpload(const KivTask& task, const TaskCreationHelper& helper,
                                   const SharedExchange& exchange, const SharedFulfillment& fulfillment,
                                   MultiPartBinaryUploadData& binary, PartStatus overall) {
    // Any status other than `Done` or `Expired` queues nothing and still counts as success for
    // this part's task.
    if (overall == PartStatus::Done) {
        // May yield no request, in which case this part ends without a follow-up.
        if (const auto request = binary.MarkFinished()) {
            return FollowUpWith(task, FinishBinaryUploads(helper, exchange, fulfillment, request));
        }
    } else if (overall == PartStatus::Expired) {
        if (!binary.CanRetry()) {
            // Throws, so the requeue below is not reached once the retries are used up.
            pplx::cancel_current_task();
        }
        if (const auto batch = binary.Requeue()) {
            return FollowUpWith(task, InitiateBatchUpload(helper, batch, exchange, fulfillment));
        }
    }
    return KivTaskResult::Success();
}

}  // namespace

KivTask InitiateBatchUpload(const TaskCreationHelper& helper, const std::shared_ptr<BinaryBatch>& batch,
                            const SharedExchange& exchange, const SharedFulfillment& fulfillment) {
    Require(batch, exchange, fulfillment);
    return helper.CreateTask([=, &helper](const KivTask& task) {
        Describe(task, KivTaskType::CreateBinaryAssets, _XPLATSTR("createBinaryAssets["), *exchange,
                 fulfillment->Id());
        // Built inside the task body, so each run asks the batch for its request anew.
        const auto request = batch->MakeUploadRequest();
        task.LogRequest(request);
        return MakeFulfillmentsApi(task)
            ->createBinaryAssets(exchange->CollectionId(), exchange->ExchangeContainerId(), fulfillment->Id(),
                                 request)
            .then([=, &helper](const std::shared_ptr<model::BinaryUploadResponse>& response) {
                return StartPasses(task, helper, exchange, fulfillment, *batch, response);
            });
    });
}

KivTask UploadBinaryPart(const TaskCreationHelper& helper, const SharedExchange& exchange,
                         const SharedFulfillment& fulfillment,
                         const std::shared_ptr<MultiPartBinaryUploadData>& binary, std::size_t part,
                         KivTask::Clock::time_point urlDeadline) {
    Require(exchange, fulfillment, binary);
    // The part's status is recorded first, and the overall status which that returns then selects
    // the follow-up. Both paths below that settle a part go through here, so none can record a
    // status without acting on it.
    const auto settle = [=, &helper](const KivTask& task, PartStatus status) {
        return ContinueBinaryUpload(task, helper, exchange, fulfillment, *binary,
                                    binary->UpdatePartStatus(part, status));
    };

    const auto body = [=](const KivTask& task) {
        // A part may wait in the queue until its URL has expired. It then settles without sending
        // anything.
        if (task.Expiration() < KivTask::Clock::now()) {
            return pplx::task_from_result(settle(task, PartStatus::Expired));
        }
        // Parts count from 0 but are shown from 1: index 0 of 3 reads "1 of 3".
        task.SetDescription(
            ConcatWide(_XPLATSTR("UploadBinaryPart "), part + 1, _XPLATSTR(" of "), binary->PartCount()),
            KivTaskType::UploadBinaryPart);
        web::http::http_request put(web::http::methods::PUT);
        put.set_body(binary->PartStream(part), binary->PartSize(part), _XPLATSTR("application/octet-stream"));
        binary->NotePutSent();
        return SendToStorage(task, binary->UploadUrl(part), put)
            .then([=](const web::http::http_response& response) {
                task.LogResponse(response.status_code(), response.headers());
                // Only 200 counts as stored. Another 2xx status, such as 201, is handled like a
                // refusal.
                if (response.status_code() == web::http::status_codes::OK) {
                    return settle(task, PartStatus::Done);
                }
                // Before the expiry a refusal is a plain failure and leaves the part's status as
                // it was. After it, the same refusal marks the part `Expired`, which can lead to
                // another batch.
                return KivTask::Clock::now() < task.Expiration()
                           ? KivTaskResult::Failure(_XPLATSTR("Upload failure"))
                           : settle(task, PartStatus::Expired);
            });
    };
    return helper.CreateExpiringTask(body, urlDeadline);
}

KivTask FinishBinaryUploads(const TaskCreationHelper& helper, const SharedExchange& exchange,
                            const SharedFulfillment& fulfillment,
                            const std::shared_ptr<model::BinaryUploadFinishRequest>& request) {
    Require(exchange, fulfillment, request);
    // Unlike the two tasks above, this one queues nothing further, so it does not capture the
    // helper.
    return helper.CreateTask([=](const KivTask& task) {
        Describe(task, KivTaskType::FinishBinaryUploads, _XPLATSTR("finishUpload["), *exchange,
                 fulfillment->Id());
        task.LogRequest(request);
        return MakeFulfillmentsApi(task)
            ->finishBinaryAssetUploads(exchange->CollectionId(), exchange->ExchangeContainerId(),
                                       fulfillment->Id(), request)
            .then([=](const std::shared_ptr<model::BinaryUploadFinishResponse>& response) {
                task.LogResponse(response);
                // An answer without its list of binaries is not taken as success, even if the call
                // itself went through.
                return SuccessIfUsable(response && response->binariesIsSet());
            });
    });
}

}  // namespace Vorn
