#include "consumer/KivConsumerJSONDispatcher.h"

#include <utility>

#include <cpprest/asyncrt_utils.h>

#include "host/kiv_util/KivStringUtil.h"
#include "host/kiv_util/KivTestUtil.h"

namespace Vorn {
namespace {

namespace fs = std::filesystem;
using utility::conversions::to_string_t;
using web::json::value;

constexpr auto kBinaryNotWritten = "Failed to create binary file.";

std::string Compact(const value& json) {
    return KivStringUtil::ToString(json.serialize());
}

bool WriteJsonFile(const fs::path& path, std::string_view compact) {
    return ReplaceWholeFile(path, StringUtil::PrettyJSONString(compact).Value());
}

value ReadJsonFile(const fs::path& path) {
    if (std::optional<std::string> text = ReadWholeFile(path)) {
        std::error_code error;
        if (value json = value::parse(to_string_t(std::move(*text)), error); !error) {
            return json;
        }
    }
    Fail("JSON parse failed!");
}

}  // namespace

KivConsumerJSONDispatcher::KivConsumerJSONDispatcher(const KivConsumerOptionsData& options,
                                                     fs::path directory)
    : KivConsumerDispatcher(options), directory_(std::move(directory)), lock_(directory_) {
    if (lock_.IsInUse()) {
        Fail("Output directory is in use.");
    }
    if (options.RequireEmptyOutputDirectory && fs::exists(PayloadPath())) {
        Fail("Output directory must be empty.");
    }
    if (fs::is_regular_file(PayloadPath())) {
        LoadPayload();
    }
}

fs::path KivConsumerJSONDispatcher::PayloadPath() const {
    return directory_ / KivTestUtil::kPayloadFileName;
}

fs::path KivConsumerJSONDispatcher::BinaryPath(const KivCustomId& id,
                                               const utility::string_t& revision) const {
    return directory_ /
           ((revision.empty() ? id.Id() : id.Id() + _XPLATSTR('.') + revision) + _XPLATSTR(".bin"));
}

void KivConsumerJSONDispatcher::LoadPayload() {
    const value earlier = ReadJsonFile(PayloadPath());
    entries_ = earlier.as_array().size();
    payload_ = Compact(earlier);
    payload_.pop_back();
    earlierLength_ = payload_.size();
}

void KivConsumerJSONDispatcher::BeginFulfillment(const EventManager* /*eventManager*/,
                                                 const IUniverse* /*universe*/,
                                                 const IParameterUtility* /*parameterUtility*/) {
    Statistics().RecordBeginProcess();
}

void KivConsumerJSONDispatcher::DispatchClosureRequest(
    const std::shared_ptr<KivRelationshipClosureReader>& reader) {
    if (!reader) {
        return;
    }
    KnownRelationships known;
    const UTF16String directory = KivStringUtil::ToUTF16String(directory_.native());
    for (auto& [from, to, componentKey] :
         KivTestUtil::QueryOutgoingRelationships(reader->StartIds(), directory, {}, nullptr)) {
        KivCustomId id(IdFromKiv_t{}, from.Id() + KivTestUtil::kRelationshipIdSeparator + to.Id());
        AppendClosureRelationship(known, std::move(from), std::move(to), std::move(id),
                                  std::move(componentKey));
    }
    reader->ReplaceKnownIds(std::move(known));
}

void KivConsumerJSONDispatcher::DispatchSyncRequestText(SyncRequestText request) {
    Statistics().RecordSyncRequest(request);
    // With room for the comma before it and the bracket that closes the array, the payload is not copied.
    payload_.reserve(payload_.size() + request.Size() + 2);
    request.AppendTo(payload_.append(entries_++ == 0 ? "" : ","));
}

BinaryPackInfo KivConsumerJSONDispatcher::AllocateNewBinaryPack() {
    return {CustomIdGeneration::ForBinaryPack(*exchange_, to_string_t(std::to_string(allocatedPacks_++))),
            to_string_t('v' + std::to_string(entries_))};
}

void KivConsumerJSONDispatcher::DispatchBinary(BinaryObject binary) {
    Statistics().RecordBinary(binary.Size());
    const fs::path path = BinaryPath(binary.CustomId(), binary.Revision());
    const std::string_view bytes(reinterpret_cast<const char*>(binary.Buffer()), binary.Size());
    const bool isSnapshot = binary.Kind() == BinaryKind::Single;
    if (!(isSnapshot ? snapshot_.emplace(path).Write(bytes) : ReplaceWholeFile(path, bytes))) {
        Fail(kBinaryNotWritten);
    }
}

std::optional<std::vector<char>> KivConsumerJSONDispatcher::DownloadBinary(const KivCustomId& id) {
    const fs::path path = BinaryPath(id, {});
    if (!fs::exists(fs::symlink_status(path))) {
        return std::nullopt;
    }
    const std::optional<std::string> bytes = ReadWholeFile(path);
    if (!bytes) {
        Fail("Failed to read binary file.");
    }
    return std::vector<char>(bytes->begin(), bytes->end());
}

void KivConsumerJSONDispatcher::FinishDispatch() {
    if (tracker_.State() == RunState::Failed) {
        FailFulfillment();
    }
    recorder_.FlushPack();
    if (!WriteJsonFile(PayloadPath(), payload_ += ']')) {
        Fail("No payload file created");
    }
    // The snapshot of a cancelled run may tell of objects that the payload lacks.
    if (snapshot_ && !isIncomplete_ && !snapshot_->Commit()) {
        RestorePayload();
        Fail(kBinaryNotWritten);
    }
    Statistics().SetStatus(FinalStatus::Success);
    WriteStatistics();
}

/// Where this fails too, the directory is as after a run that was cut off before its snapshot.
void KivConsumerJSONDispatcher::RestorePayload() const {
    if (earlierLength_) {
        WriteJsonFile(PayloadPath(), payload_.substr(0, *earlierLength_) + ']');
    } else {
        std::error_code ignored;
        fs::remove(PayloadPath(), ignored);
    }
}

/// The design has been delivered by now, so a failure is passed over.
void KivConsumerJSONDispatcher::WriteStatistics() const {
    value report;
    AddReport(report, KivConsumerLogVerbosityEnum::Bodies);
    WriteJsonFile(directory_ / ("statistics-v" + std::to_string(entries_) + ".json"), Compact(report));
}

}  // namespace Vorn
