#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include <cpprest/http_msg.h>

#include "client/runtime/ApiClient.h"
#include "client/runtime/ModelBase.h"
#include "host/api/Export.h"
#include "host/kiv_util/KivTaskResult.h"

namespace Vorn {

namespace api = norvane::kiv::client::api;
namespace model = norvane::kiv::client::model;

enum class KivTaskType : std::uint32_t {
    Unknown = 0,
    CreateExchange = 1,
    DiscardFulfillment = 2,
    GetExchange = 3,
    GetAssetClosure = 4,
    SubsequentAssetClosure = 5,
    CreateFulfillment = 6,
    PostSync = 7,
    CreateBinaryAssets = 8,
    DownloadBinary = 9,
    GetBinaryDownloadUrl = 10,
    UploadBinaryPart = 11,
    FinishBinaryUploads = 12,
    FinishFulfillment = 13,
    CheckFulfillmentStatus = 14,
};

class TaskRun;

/// The handle of one call to the service, made by a `TaskCreationHelper`. Copies name the same task.
///
/// A task does nothing until it is awaited or pushed into a `KivTaskGroup`. Its body then runs once for each
/// attempt, one attempt at a time, and is let go of, with all that it holds, as soon as the task ends or is
/// dropped. An exception of the body or of its continuations becomes the attempt's result.
class VORN_KIV_UTIL_API KivTask {
public:
    using Clock = std::chrono::steady_clock;
    using Body = std::function<pplx::task<KivTaskResult>(KivTask)>;

    /// Waits for the end. A task that is in no group runs on the calling thread, which must be the one that
    /// drives the translation: failures are posted to the event manager from here.
    KivTaskResult Get() const;

    // The rest is for the body and its continuations.

    /// This attempt's client. It follows no redirect, and its calls fail on one.
    std::shared_ptr<const api::ApiClient> APIClientForThisTask() const;
    /// Keeps `data` alive until the task ends.
    void PersistData(std::shared_ptr<const void> data) const;
    /// The deadline of an expiring task, which the body must test itself; the end of time for any other.
    Clock::time_point Expiration() const;
    /// Queues a follow-up in this task's group without waiting. False when the group refuses it, or there is
    /// none.
    [[nodiscard]] bool AddTaskToGroupQueue(const KivTask& followUp) const;

    // Secrets are taken out of all of these.
    void SetDescription(const utility::string_t& description, KivTaskType type) const;
    void LogRequest(const std::shared_ptr<const model::ModelBase>& request) const;
    void LogResponse(const std::shared_ptr<const model::ModelBase>& response) const;
    void LogResponse(web::http::status_code status, const web::http::http_headers& headers) const;

private:
    friend class KivTaskGroup;
    friend class TaskCreationHelper;
    friend class TaskRun;

    explicit KivTask(std::shared_ptr<TaskRun> run) : run_(std::move(run)) {}

    std::shared_ptr<TaskRun> run_;
};

}  // namespace Vorn
