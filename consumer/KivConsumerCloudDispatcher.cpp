/*
 * Carries a run's data to an exchange as tasks built with one shared helper. BeginFulfillment has
 * to come first, because the tasks use the fulfillment it stores. Sync requests, closures and full
 * upload batches are then pushed to a task group, while pack allocation and downloads wait for
 * their result. FinishDispatch sends what is still collected, waits for the outcome and concludes
 * the fulfillment according to the run state in tracker_. The log is written last, when the
 * dispatcher is destroyed.
 */
#include "consumer/KivConsumerCloudDispatcher.h"

#include <fstream>

#include "host/kiv_util/KivStringUtil.h"
#include "host/kiv_util/KivUtil.h"
#include "workflow/Connection.h"
#include "workflow/UploadOperations.h"

namespace Vorn {
namespace {

namespace fs = std::filesystem;
using web::json::value;

constexpr auto kCommunicationError = "Kiv communication error";

// Without a log path nothing is logged, whatever the verbosity: Bodies with an empty path is
// treated as Off and falls to the default, None.
KivLogOptionEnum LogOptionFor(KivConsumerLogVerbosityEnum verbosity, const fs::path& logPath) {
    switch (logPath.empty() ? KivConsumerLogVerbosityEnum::Off : verbosity) {
        case KivConsumerLogVerbosityEnum::Requests: return KivLogOptionEnum::Tasks;
        case KivConsumerLogVerbosityEnum::Headers: return KivLogOptionEnum::Headers;
        case KivConsumerLogVerbosityEnum::Bodies: return KivLogOptionEnum::Bodies;
        default: return KivLogOptionEnum::None;
    }
}

// These texts end up in the log's list of unsupported objects. A type without a case is still
// listed, as "Unknown".
const char* TypeName(SCOTypeEnum type) {
    switch (type) {
        case SCOTypeEnum::WorkPlane: return "Work Plane";
        case SCOTypeEnum::WorkAxis: return "Work Axis";
        case SCOTypeEnum::WorkPoint: return "Work Point";
        case SCOTypeEnum::Layer: return "Layer";
        case SCOTypeEnum::AssemblyFeatureOverride: return "Assembly Feature Override";
        case SCOTypeEnum::Sketch: return "Sketch";
        case SCOTypeEnum::PointCloud: return "Point Cloud";
        case SCOTypeEnum::CoordSys: return "Coord Sys";
        case SCOTypeEnum::Camera: return "Camera";
        case SCOTypeEnum::View: return "View";
        case SCOTypeEnum::AnnotationCallout: return "Annotation Callout";
        case SCOTypeEnum::AnnotationCalloutElement: return "Annotation Callout Element";
        case SCOTypeEnum::Lod: return "LOD";
        case SCOTypeEnum::ExtensionGeometry: return "Extension Geometry";
        case SCOTypeEnum::GenericObject: return "Generic Object";
        case SCOTypeEnum::MaterialTexture: return "Material Texture";
        case SCOTypeEnum::Material: return "Material";
        default: return "Unknown";
    }
}

}  // namespace

// Members are initialized in the order of their declaration, not of this list. So logOption_ has
// to be declared before helper_, and helper_ before exchange_ and group_, which are built from it.
KivConsumerCloudDispatcher::KivConsumerCloudDispatcher(const KivConsumerOptionsData& options,
                                                       const utility::string_t& exchangeUrl,
                                                       const fs::path& logPath)
    : KivConsumerDispatcher(options),
      logOption_(LogOptionFor(options.KivServiceSettings.LogVerbosity(), logPath)),
      helper_(MakeTaskCreationHelper(options.KivServiceSettings, exchangeUrl, logOption_,
                                     options.tuning.backOff)),
      exchange_(GetExchange(exchangeUrl, helper_)),
      uploads_(options.tuning.uploads),
      logWriter_(*this, logPath),
      group_(kConcurrency, helper_) {
    Statistics().RecordExchange(exchange_);
    Statistics().RecordCustomHeaders(options.KivServiceSettings.CustomHeaders());
}

void KivConsumerCloudDispatcher::BeginFulfillment(const EventManager* eventManager,
                                                  const IUniverse* /*universe*/,
                                                  const IParameterUtility* /*parameterUtility*/) {
    Statistics().RecordBeginProcess();
    // Set before the status check below, which goes through the same helper.
    helper_.SetEventManager(eventManager);
    // A fulfillment that failed the status check stays stored, so a second attempt on the same
    // dispatcher ends here too.
    if (fulfillment_) {
        Fail("Attempting to begin Kiv fulfillment when fulfillment is already in progress.");
    }
    fulfillment_ = CheckFulfillment(KivStringUtil::ToKivString(options_.FulfillmentId));
    if (!fulfillment_->IsInitial()) {
        // Marked before Fail throws, so that a later FinishDispatch skips the flush and takes the
        // failure path.
        tracker_.MarkFailed();
        Fail("Provided fulfillment ID does not correspond to an open Kiv fulfillment.");
    }
}

std::shared_ptr<KivFulfillmentData> KivConsumerCloudDispatcher::CheckFulfillment(
    const utility::string_t& id) const {
    // The check fills this shared object in place, and Get waits for it, so the caller can judge
    // the state at once. Without an exchange no request is made and the object is returned as
    // constructed.
    auto fulfillment = std::make_shared<KivFulfillmentData>();
    if (exchange_) {
        CheckFulfillmentStatus(helper_, fulfillment, id, exchange_).Get();
    }
    return fulfillment;
}

// Every step of the cleanup has to come before Fail, which throws: the group is finished and the
// run marked failed, so that FinishDispatch will not flush it.
void KivConsumerCloudDispatcher::PushTask(const KivTask& task) {
    if (!group_.Push(task)) {
        group_.Finish();
        tracker_.MarkFailed();
        Fail(kCommunicationError);
    }
}

void KivConsumerCloudDispatcher::DispatchClosureRequest(
    const std::shared_ptr<KivRelationshipClosureReader>& reader) {
    if (reader) {
        PushTask(GetAssetClosure(helper_, exchange_, fulfillment_, reader));
    }
}

void KivConsumerCloudDispatcher::DispatchSyncRequest(std::shared_ptr<model::FulfillmentSyncRequest> request) {
    // Has to precede the dereference in the next line. The request is counted before it is pushed,
    // so a refused one is in the statistics as well.
    Require(request);
    Statistics().RecordSyncRequest(*request);
    PushTask(PostSync(helper_, request, exchange_, fulfillment_));
}

void KivConsumerCloudDispatcher::DispatchSyncRequestText(SyncRequestText request) {
    Statistics().RecordSyncRequest(request);
    auto text = std::make_shared<std::string>();
    text->reserve(request.Size());
    request.AppendTo(*text);
    // Lets go of the pieces once they are joined, so that this call does not hold the content
    // twice during the push.
    request = {};
    PushTask(PostSyncText(helper_, text, exchange_, fulfillment_));
}

BinaryPackInfo KivConsumerCloudDispatcher::AllocateNewBinaryPack() {
    std::optional<BinaryPackInfo> pack;
    // Captures a local by reference, which holds only because Get below waits for the task before
    // this method returns.
    const auto keep = [&](KivCustomId&& id, utility::string_t&& revision) {
        pack.emplace(std::move(id), std::move(revision));
    };
    if (!AllocateBinaryPack(helper_, exchange_, fulfillment_, keep).Get().Succeeded()) {
        Fail("Unable to create binary.");
    }
    // Throws if the task succeeded without ever calling `keep`.
    return pack.value();
}

void KivConsumerCloudDispatcher::DispatchBinary(BinaryObject binary) {
    Statistics().RecordBinary(binary.Size());
    // Add returns a batch only when one is due. Until then the binary stays in uploads_, and Flush
    // sends the remainder. The size is recorded first because the binary is moved away here.
    if (const auto batch = uploads_.Add(std::move(binary))) {
        PushTask(InitiateBatchUpload(helper_, batch, exchange_, fulfillment_));
    }
}

// Empty only when the service reports that there is no such binary; a binary of zero bytes gives
// an empty vector instead. Both requests are waited for.
std::optional<std::vector<char>> KivConsumerCloudDispatcher::DownloadBinary(const KivCustomId& id) {
    const auto url = std::make_shared<utility::string_t>();
    if (GetBinaryDownloadUrl(helper_, exchange_, id, std::nullopt, url).Get().HttpCode() == kNoSuchBinary) {
        return std::nullopt;
    }
    // Any other failure leaves the URL empty, which the download refuses.
    const auto bytes = std::make_shared<std::vector<char>>();
    if (!DownloadBinaryFromUrl(helper_, url, bytes).Get().Succeeded()) {
        Fail(kCommunicationError);
    }
    return std::move(*bytes);
}

void KivConsumerCloudDispatcher::RecordUnsupportedObject(const KivCustomId& assetId,
                                                         const UTF8String& objectId, SCOTypeEnum type) {
    // A second record for the same asset replaces the first, so the log shows the latest object
    // and type.
    unsupported_.insert_or_assign(assetId, UnsupportedObjectRecord{objectId, type});
    AddSketchAssetId(assetId);
}

void KivConsumerCloudDispatcher::FinishDispatch() {
    // A run without objects is flushed too: it may have deletions, and it has its snapshot.
    const bool isUnderWay = tracker_.State() == RunState::Idle || tracker_.State() == RunState::Running;
    if (isUnderWay && !Flush()) {
        tracker_.MarkFailed();
    }
    // Reached in every state. A run that had already failed, for instance, skips the flush but is
    // still concluded.
    ConcludeFulfillment();
}

// The order matters: the pack is flushed before the last batch is taken, so that a binary it hands
// over is still included, and the uploads are finished only after the whole group has succeeded.
// Failures are returned rather than thrown, which is why PushTask is not used, and FinishDispatch
// can then mark the run and conclude it.
bool KivConsumerCloudDispatcher::Flush() {
    recorder_.FlushPack();
    const auto batch = uploads_.FlushBatch();
    if (batch && !group_.Push(InitiateBatchUpload(helper_, batch, exchange_, fulfillment_))) {
        return false;
    }
    if (group_.Finish() != KivTaskResultEnum::Success) {
        return false;
    }
    const auto request = uploads_.TakeFinishRequest();
    // No finish request means there is nothing to complete, which counts as success.
    return !request || FinishBinaryUploads(helper_, exchange_, fulfillment_, request).Get().Succeeded();
}

void KivConsumerCloudDispatcher::ConcludeFulfillment() {
    // Needed here as well, since a run that was not under way arrives without Flush having
    // finished the group.
    group_.Finish();
    if (!fulfillment_ || !exchange_ || tracker_.State() == RunState::Failed ||
        tracker_.State() == RunState::NothingSent) {
        FailFulfillment();
    }
    Statistics().SetStatus(FinalStatus::Success);
}

value KivConsumerCloudDispatcher::UnsupportedObjectsJson() const {
    // In one go: an object is a sorted vector, and adding members one by one takes quadratic time.
    std::vector<std::pair<utility::string_t, value>> members;
    members.reserve(unsupported_.size());
    for (const auto& [assetId, record] : unsupported_) {
        // The reference points into the vector and is used only before the next emplace_back.
        value& entry = members.emplace_back(assetId.Id(), value()).second;
        entry[_XPLATSTR("Kiv asset Id")] = value(assetId.Id());
        entry[_XPLATSTR("SCO object Id")] = value(KivStringUtil::ToKivString(record.objectId));
        entry[_XPLATSTR("SCO object type")] = value(KivStringUtil::ToKivString(TypeName(record.type)));
    }
    return value::object(std::move(members));
}

// Runs while the dispatcher is still being constructed, so it may store the reference but not use
// it. An earlier log is removed even when the verbosity is Off, so that it cannot be taken for
// this run's.
KivConsumerCloudDispatcher::DispatchLogWriter::DispatchLogWriter(KivConsumerCloudDispatcher& dispatcher,
                                                                 fs::path path)
    : dispatcher_(dispatcher), path_(std::move(path)) {
    // Not a directory, a device or a link to one, such as /dev/stdout.
    if (std::error_code ignored; fs::is_regular_file(fs::symlink_status(path_, ignored))) {
        fs::remove(path_, ignored);
    }
}

// Runs as the dispatcher's members are destroyed, in reverse order of declaration. So helper_ and
// unsupported_, which are read here, have to be declared before logWriter_.
KivConsumerCloudDispatcher::DispatchLogWriter::~DispatchLogWriter() {
    const KivConsumerLogVerbosityEnum verbosity = dispatcher_.options_.KivServiceSettings.LogVerbosity();
    if (path_.empty() || verbosity == KivConsumerLogVerbosityEnum::Off) {
        return;
    }
    // An exception leaving a destructor would end the process.
    try {
        value log = dispatcher_.helper_.ExtractJSONLog();
        dispatcher_.AddReport(log, verbosity);
        log[KivUtil::Logging::Keys::UnsupportedSCOs] = dispatcher_.UnsupportedObjectsJson();
        // A file that cannot be opened raises no exception; the log is then simply not written.
        std::ofstream(path_, std::ios::binary) << KivStringUtil::ToString(log.serialize());
    } catch (const std::exception&) {
        // The run is over, and there is nobody left to tell.
    }
}

}  // namespace Vorn
