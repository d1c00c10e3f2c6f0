/*
 * Builds the service calls as tasks. Each function checks its arguments, then gives the helper a
 * body that describes the task, makes the call on the task's own client and turns the answer into
 * a task result. Whatever an answer brings goes into objects shared with the caller, such as the
 * fulfillment record, the closure reader or the download buffer, and is to be read after the task
 * has ended. An asset closure takes several tasks: the reader of each page queues the task for the
 * next one until no cursor is left.
 */
#include "workflow/ServiceOperations.h"

#include "host/kiv_util/KivStringUtil.h"
#include "host/kiv_util/KivTaskCreation.h"
#include "host/kiv_util/KivTestUtil.h"
#include "workflow/OperationSupport.h"

namespace Vorn {

namespace Local {

/// The continuation of the two closure operations.
struct ClosureResponseReader {
    KivTask task;
    // A reference, unlike its neighbours: each page makes the next task with it, so the helper
    // must outlive the whole chain.
    const TaskCreationHelper& helper;
    SharedExchange exchange;
    SharedFulfillment fulfillment;
    std::shared_ptr<KivRelationshipClosureReader> reader;

    KivTaskResult operator()(const std::shared_ptr<model::GetAssetsClosureResponse>& page) const {
        if (!page) {
            // The reader has not been touched, so another attempt asks for the same page.
            return KivTaskResult::NullResponseFailure();
        }
        task.LogResponse(page);
        if (!reader->ReadPage(*page)) {
            // Not a failure to try again: the service would hand out the same cursors once more.
            return KivTaskResult::CancellationFailure();
        }
        // `ReadPage` has just replaced the cursor, and on the last page it has finished the
        // comparison as well. If the pages give the cursors a, b and none, there are three
        // requests: one from `GetAssetClosure` and two from `SubsequentAssetClosure`. If the queue
        // refuses the follow-up, the reader stays unfinished, and its destruction cancels the
        // processor.
        return reader->HasMorePages()
                   ? FollowUpWith(task, SubsequentAssetClosure(helper, exchange, fulfillment, reader))
                   : KivTaskResult::Success();
    }
};

}  // namespace Local

namespace {

using web::http::status_codes;

/// The continuation of the operations that are answered with the fulfillment.
auto ReadInto(const KivTask& task, const std::shared_ptr<KivFulfillmentData>& fulfillment) {
    // The captures are copies, so the continuation has its own share of the record however long
    // the answer takes.
    return [=](const std::shared_ptr<model::FulfillmentResponse>& response) {
        task.LogResponse(response);
        // An answer with an unknown status text is still usable: the record becomes `Unrecognized`
        // and the task succeeds. One without a status or an id is treated like no answer at all.
        return SuccessIfUsable(fulfillment->UpdateFromResponse(response));
    };
}

/// Null unless the answer lists exactly one binary.
template <class Response>
auto OnlyBinaryOf(const std::shared_ptr<Response>& response) {
    // The single entry may itself be null, so callers test the result and not the count.
    return response && response->getBinaries().size() == 1 ? response->getBinaries().front() : nullptr;
}

// `bytes` is written only on success, so a failed try leaves the buffer as it was. A 200 with an
// empty body is a null response, a 503 with a body is a download failure that carries its code,
// and a 302 is a failure without a code.
KivTaskResult KeepDownload(int status, const std::vector<unsigned char>& body, std::vector<char>& bytes) {
    if (status == status_codes::OK && !body.empty()) {
        bytes.assign(body.begin(), body.end());
        return KivTaskResult::Success();
    }
    KivTaskResult failure = body.empty() ? KivTaskResult::NullResponseFailure()
                                         : KivTaskResult::Failure(_XPLATSTR("Download failure"));
    // A redirect's code would end the task, as it should for the service. Storage gets another try, as for a
    // PUT.
    const bool isRedirect = status >= status_codes::MultipleChoices && status < status_codes::BadRequest;
    return isRedirect ? failure : failure.SetHttpCode(status);
}

}  // namespace

KivTask CreateFulfillment(const TaskCreationHelper& helper,
                          const std::shared_ptr<KivFulfillmentData>& fulfillment,
                          const SharedExchange& exchange,
                          const std::shared_ptr<model::FulfillmentRequest>& request) {
    // `Require` runs in the caller's thread before any task exists, so a missing argument throws
    // from this call and not out of the task. `request` is left out of the check because a
    // fulfillment may be started without one.
    Require(fulfillment, exchange);
    return helper.CreateTask([=](const KivTask& task) {
        // Without a target the description ends after the exchange: `CreateFulfillment[c, e]` for
        // collection c and exchange e.
        Describe(task, KivTaskType::CreateFulfillment, _XPLATSTR("CreateFulfillment["), *exchange);
        task.LogRequest(request);
        return MakeFulfillmentsApi(task)
            ->startFulfillment(exchange->CollectionId(), exchange->ExchangeContainerId(), request)
            .then(ReadInto(task, fulfillment));
    });
}

KivTask CheckFulfillmentStatus(const TaskCreationHelper& helper,
                               const std::shared_ptr<KivFulfillmentData>& fulfillment,
                               const utility::string_t& id, const SharedExchange& exchange) {
    Require(fulfillment, exchange);
    return helper.CreateTask([=](const KivTask& task) {
        // The description starts with `GetFulfillment[`, not with the name of the task type, which
        // matters when looking for this task by its text.
        Describe(task, KivTaskType::CheckFulfillmentStatus, _XPLATSTR("GetFulfillment["), *exchange, id);
        return MakeFulfillmentsApi(task)
            ->getFulfillment(exchange->CollectionId(), exchange->ExchangeContainerId(), id)
            .then(ReadInto(task, fulfillment));
    });
}

KivTask FinishFulfillment(const TaskCreationHelper& helper,
                          const std::shared_ptr<KivFulfillmentData>& fulfillment, const utility::string_t& id,
                          const SharedExchange& exchange) {
    Require(fulfillment, exchange);
    return helper.CreateTask([=](const KivTask& task) {
        Describe(task, KivTaskType::FinishFulfillment, _XPLATSTR("FinishFulfillment["), *exchange, id);
        // The status is taken from the answer and not assumed. Success of this task therefore
        // means that a usable answer was read, not that the fulfillment has reached its end.
        return MakeFulfillmentsApi(task)
            ->finishFulfillment(exchange->CollectionId(), exchange->ExchangeContainerId(), id)
            .then(ReadInto(task, fulfillment));
    });
}

KivTask DiscardFulfillment(const TaskCreationHelper& helper,
                           const std::shared_ptr<KivFulfillmentData>& fulfillment,
                           const utility::string_t& id, const SharedExchange& exchange) {
    Require(fulfillment, exchange);
    return helper.CreateTask([=](const KivTask& task) {
        Describe(task, KivTaskType::DiscardFulfillment, _XPLATSTR("DiscardFulfillment["), *exchange, id);
        return MakeFulfillmentsApi(task)
            ->discardFulfillment(exchange->CollectionId(), exchange->ExchangeContainerId(), id)
            .then([=] {
                fulfillment->MarkFinished();
                return KivTaskResult::Success();
            });
    });
}

/// Posts a sync request, in whichever form the API takes it: `publish` of the task, the API and the ids of
/// the collection, the exchange and the fulfillment makes the call.
template <class Request, class Publish>
KivTask PostSyncAs(const TaskCreationHelper& helper, const std::shared_ptr<Request>& request,
                   const SharedExchange& exchange, const SharedFulfillment& fulfillment, Publish publish) {
    Require(request, exchange, fulfillment);
    return helper.CreateTask([=](const KivTask& task) {
        // The fulfillment's id is read when the body runs, not when the task is made. A task may
        // thus be made before the id is known, but the id must be stored by the time it runs.
        Describe(task, KivTaskType::PostSync, _XPLATSTR("SyncData["), *exchange, fulfillment->Id());
        // The temporary pointer goes away after this statement, but `MakeApi` has stored the
        // object with the task, so the reference stays good while the call is under way. There is
        // no answer to inspect: the continuation is skipped when the call throws, so reaching it
        // is success.
        return publish(task, *MakeFulfillmentsApi(task), exchange->CollectionId(),
                       exchange->ExchangeContainerId(), fulfillment->Id())
            .then([] { return KivTaskResult::Success(); });
    });
}

KivTask PostSync(const TaskCreationHelper& helper,
                 const std::shared_ptr<model::FulfillmentSyncRequest>& request,
                 const SharedExchange& exchange, const SharedFulfillment& fulfillment) {
    // `ids` stands for the collection, the exchange and the fulfillment, in the order in which
    // `PostSyncAs` passes them. They go before the request.
    return PostSyncAs(helper, request, exchange, fulfillment,
                      [=](const KivTask& task, auto& api, const auto&... ids) {
                          task.LogRequest(request);
                          return api.publishSyncData(ids..., request);
                      });
}

KivTask PostSyncText(const TaskCreationHelper& helper, const std::shared_ptr<const std::string>& request,
                     const SharedExchange& exchange, const SharedFulfillment& fulfillment) {
    // The text is handed on through the shared pointer without being copied here, and unlike the
    // object form it is not logged.
    return PostSyncAs(helper, request, exchange, fulfillment,
                      [=](const KivTask& /*task*/, auto& api, const auto&... ids) {
                          return api.publishSyncDataText(ids..., request);
                      });
}

KivTask AllocateBinaryPack(const TaskCreationHelper& helper, const SharedExchange& exchange,
                           const SharedFulfillment& fulfillment,
                           const std::function<void(KivCustomId&&, utility::string_t&&)>& onAllocated) {
    // An empty callback is refused too, since calling it would throw only after the service had
    // answered.
    Require(exchange, fulfillment, onAllocated);
    // The id and the request are made outside the body, so they stay the same however often the
    // body runs. A UUID made inside would ask for a different pack each time.
    const KivCustomId id =
        CustomIdGeneration::ForBinaryPack(*exchange, KivStringUtil::ToKivString(Util::GenerateUUID()));
    auto item = std::make_shared<model::BinaryUploadRequestItem>();
    item->setId(id.Id());
    item->setType(KivUtil::Schemas::PropertyKey::Pack);
    item->setIncludeUploadUrl(false);
    auto request = std::make_shared<model::BinaryUploadRequest>();
    request->setBinaries({item});

    return helper.CreateTask([=](const KivTask& task) {
        Describe(task, KivTaskType::CreateBinaryAssets, _XPLATSTR("createBinaryAssets["), *exchange,
                 fulfillment->Id());
        task.LogRequest(request);
        return MakeFulfillmentsApi(task)
            ->createBinaryAssets(exchange->CollectionId(), exchange->ExchangeContainerId(), fulfillment->Id(),
                                 request)
            .then([=](const std::shared_ptr<model::BinaryUploadResponse>& response) {
                task.LogResponse(response);
                const auto pack = OnlyBinaryOf(response);
                // The callback runs before the task reports success, and only if there is a pack.
                // It gets the id generated above, while the revision comes from the answer. The
                // captured id is const and the callback wants an rvalue, hence the copy.
                if (pack) {
                    onAllocated(KivCustomId(id), pack->getRevisionId());
                }
                return SuccessIfUsable(pack != nullptr);
            });
    });
}

KivTask GetAssetClosure(const TaskCreationHelper& helper, const SharedExchange& exchange,
                        const SharedFulfillment& fulfillment,
                        const std::shared_ptr<KivRelationshipClosureReader>& reader) {
    Require(exchange, fulfillment, reader);
    // `[=]` alone would copy the helper. The reference is passed on to the reader of the answer,
    // so the caller must keep that very object alive until the task of the last page has ended.
    return helper.CreateTask([=, &helper](const KivTask& task) {
        Describe(task, KivTaskType::GetAssetClosure, _XPLATSTR("GetAssetClosure["), *exchange,
                 fulfillment->Id());
        const auto request = reader->Request();
        task.LogRequest(request);
        return MakeAssetsApi(task)
            ->getAssetClosure(exchange->CollectionId(), exchange->ExchangeContainerId(), request,
                              KivRelationshipClosureReader::Include())
            .then(Local::ClosureResponseReader{task, helper, exchange, fulfillment, reader});
    });
}

KivTask SubsequentAssetClosure(const TaskCreationHelper& helper, const SharedExchange& exchange,
                               const SharedFulfillment& fulfillment,
                               const std::shared_ptr<KivRelationshipClosureReader>& reader) {
    Require(exchange, fulfillment, reader);
    return helper.CreateTask([=, &helper](const KivTask& task) {
        Describe(task, KivTaskType::SubsequentAssetClosure, _XPLATSTR("GetSubsequentAssetClosure["),
                 *exchange, fulfillment->Id());
        // This request is only for the log: what the call sends is the cursor. `ReadPage` stored
        // it before this task was queued, and it stays the same until another page has been read.
        task.LogRequest(reader->Request());
        return MakeAssetsApi(task)
            ->getSubsequentAssetClosure(exchange->CollectionId(), exchange->ExchangeContainerId(),
                                        reader->Cursor(), KivRelationshipClosureReader::Include())
            .then(Local::ClosureResponseReader{task, helper, exchange, fulfillment, reader});
    });
}

KivTask GetBinaryDownloadUrl(const TaskCreationHelper& helper, const SharedExchange& exchange,
                             const KivCustomId& id, const std::optional<utility::string_t>& revision,
                             const std::shared_ptr<utility::string_t>& url) {
    Require(exchange, url);
    auto item = std::make_shared<model::BinaryDownloadRequestItem>();
    item->setId(id.Id());
    // Without a revision the field stays unset, which is not the same as setting it to an empty
    // text.
    if (revision) {
        item->setRevisionId(*revision);
    }
    auto request = std::make_shared<model::BinaryDownloadBatchRequest>();
    request->setBinaries({item});

    return helper.CreateTask([=](const KivTask& task) {
        Describe(task, KivTaskType::GetBinaryDownloadUrl, _XPLATSTR("getDownloadUrl["), *exchange, id);
        task.LogRequest(request);
        return MakeExchangesApi(task)
            ->getBinaryAssetDownloadInfo(exchange->CollectionId(), exchange->ExchangeContainerId(), request)
            .then([=](const std::shared_ptr<model::BinaryDownloadBatchResponse>& response) {
                task.LogResponse(response);
                const auto binary = OnlyBinaryOf(response);
                if (binary) {
                    *url = binary->getDownloadUrl();
                }
                // `binary` has to be part of the test: without one, `url` keeps whatever it held
                // before, and an older value must not pass for an answer. A binary with an empty
                // URL fails as well.
                return SuccessIfUsable(binary && !url->empty());
            });
    });
}

KivTask DownloadBinaryFromUrl(const TaskCreationHelper& helper,
                              const std::shared_ptr<const utility::string_t>& url,
                              const std::shared_ptr<std::vector<char>>& bytes) {
    // The second argument is a plain bool, so a null URL and an empty one are refused alike; the
    // pointer is tested before it is dereferenced.
    Require(bytes, url && !url->empty());
    return helper.CreateTask([=](const KivTask& task) {
        task.SetDescription(_XPLATSTR("DownloadBinary from") + *url, KivTaskType::DownloadBinary);
        return SendToStorage(task, *url, web::http::http_request(web::http::methods::GET))
            .then([=](const web::http::http_response& response) {
                const web::http::status_code status = response.status_code();
                task.LogResponse(status, response.headers());
                if (status == kNoSuchBinary) {
                    // This case is settled without reading the body. The other path returns a task
                    // that waits for the body, and both must have the same type, so the finished
                    // result is wrapped in a task.
                    return pplx::task_from_result(
                        KivTaskResult::Failure(_XPLATSTR("Not found")).SetHttpCode(status));
                }
                // The body arrives asynchronously, and `bytes` is filled only once all of it is
                // there.
                return response.extract_vector().then([=](const std::vector<unsigned char>& body) {
                    return KeepDownload(status, body, *bytes);
                });
            });
    });
}

KivTask CreateExchangeForTest(const TaskCreationHelper& helper, const utility::string_t& exchangeUrl,
                              const std::shared_ptr<web::json::value>& record) {
    Require(record);
    // The URL is parsed and the request built during this call, not when the task runs, so a
    // failure in either shows up here.
    return KivTaskCreation::CreateExchange(
        helper, KivTestUtil::CreateExchangeRequestForTest(KivUtil::URLFrom(exchangeUrl)), record);
}

}  // namespace Vorn
