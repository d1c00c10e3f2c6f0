#include "consumer/KivConsumerJSONDispatcher.h"

#include <utility>

#include <cpprest/asyncrt_utils.h>

#include "consumer/PayloadOutline.h"
#include "consumer/PayloadUndo.h"
#include "host/api/Exceptions.h"
#include "host/kiv_util/KivStringUtil.h"
#include "host/kiv_util/KivTestUtil.h"

namespace Vorn {
namespace {

namespace fs = std::filesystem;
using utility::conversions::to_string_t;
using web::json::value;

constexpr auto kBinaryNotWritten = "Failed to create binary file.";
constexpr auto kPayloadNotWritten = "No payload file created";
constexpr auto kMustBeEmpty = "Output directory must be empty.";
const fs::path kPayloadName = KivTestUtil::kPayloadFileName;
/// Where a run keeps its `PayloadUndo` while it commits.
const fs::path kUndoName = "output.undo";

std::string Compact(const value& json) {
    return KivStringUtil::ToString(json.serialize());
}

bool WriteJsonFile(const OutputDirectory& directory, const fs::path& name, std::string_view compact) {
    return ReplaceWholeFile(directory, name, {StringUtil::PrettyJSONString(compact).Value()});
}

}  // namespace

KivConsumerJSONDispatcher::KivConsumerJSONDispatcher(const KivConsumerOptionsData& options,
                                                     const fs::path& directory)
    : KivConsumerDispatcher(options), directory_(directory) {
    if (directory_.IsHeld()) {
        TakeBackCutOffRun();
    }
    if (options.RequireEmptyOutputDirectory && fs::exists(directory_.Status(kPayloadName))) {
        Fail(kMustBeEmpty);
    }
    if (fs::is_regular_file(directory_.Status(kPayloadName))) {
        LoadPayload();
    }
}

bool KivConsumerJSONDispatcher::HoldDirectory() {
    if (!directory_.IsHeld()) {
        if (!directory_.TryHold()) {
            return false;
        }
        hasForeignPayload_ = fs::exists(directory_.Status(kPayloadName));
    }
    if (hasForeignPayload_) {
        Fail(options_.RequireEmptyOutputDirectory ? kMustBeEmpty : kDirectoryInUse);
    }
    return true;
}

fs::path KivConsumerJSONDispatcher::BinaryName(const KivCustomId& id, const utility::string_t& revision) {
    return (revision.empty() ? id.Id() : id.Id() + _XPLATSTR('.') + revision) + _XPLATSTR(".bin");
}

void KivConsumerJSONDispatcher::TakeBackCutOffRun() {
    if (!fs::exists(directory_.Status(kUndoName, /*followsLink=*/false))) {
        return;
    }
    const std::optional<std::string> text = directory_.Read(kUndoName);
    if (!text) {
        Fail(kPayloadNotWritten);
    }
    // A record that is not whole was cut off before the payload took its name.
    const std::optional<PayloadUndo> undo = PayloadUndo::Parse(*text);
    const bool isTakenBack = !undo || directory_.Identity(undo->snapshot) == undo->staged || TakeBack(*undo);
    if (!isTakenBack || !directory_.Remove(kUndoName)) {
        Fail(kPayloadNotWritten);
    }
}

// The payload is either the earlier one still, or the next, which begins with the earlier one's kept bytes:
// both are taken back to the same bytes.
bool KivConsumerJSONDispatcher::TakeBack(const PayloadUndo& undo) const {
    if (!undo.earlier) {
        return directory_.Remove(kPayloadName);
    }
    const std::optional<OpenFile> payload = OpenFile::Open(directory_, kPayloadName);
    const std::optional<std::uint64_t> size = payload ? payload->Size() : std::nullopt;
    return size && *size >= undo.earlier->kept &&
           ReplaceWholeFile(directory_, kPayloadName,
                            {StagedFile::Range{*payload, 0, undo.earlier->kept}, undo.earlier->rest});
}

std::error_code KivConsumerJSONDispatcher::KeepUndo() {
    const auto unreadable = std::make_error_code(std::errc::io_error);
    const std::optional<FileIdentity> staged = snapshot_->Identity();
    if (!staged) {
        return unreadable;
    }
    PayloadUndo undo{snapshot_->Name(), *staged, std::nullopt};
    if (earlier_) {
        const std::uint64_t kept = earlierOutline_.entries > 0 ? earlierOutline_.entriesEnd : 0;
        const std::optional<std::uint64_t> size = earlier_->Size();
        std::optional<std::string> rest = size && *size >= kept ? earlier_->Read(kept, *size) : std::nullopt;
        if (!rest) {
            return unreadable;
        }
        undo.earlier = PayloadUndo::Earlier{kept, std::move(*rest)};
    }
    std::error_code failure;
    if (!ReplaceWholeFile(directory_, kUndoName, {undo.Text()}, &failure)) {
        return failure;
    }
    undo_ = std::move(undo);
    return {};
}

void KivConsumerJSONDispatcher::LoadPayload() {
    std::optional<OpenFile> file = OpenFile::Open(directory_, kPayloadName);
    if (!file) {
        Fail(kPayloadUnreadable);
    }
    earlier_.emplace(std::move(*file));
    earlierOutline_ = OutlinePayload(*earlier_);
    entries_ = earlierOutline_.entries;
    // The earlier entries go into the next payload at once, so that the disk writes them while the run goes
    // on. Where that fails, so does the payload's writing at the end.
    if (entries_ > 0) {
        static_cast<void>(nextPayload_.emplace(directory_, kPayloadName)
                              .Start({StagedFile::Range{*earlier_, 0, earlierOutline_.entriesEnd}}));
    }
}

void KivConsumerJSONDispatcher::BeginFulfillment(const EventManager* eventManager,
                                                 const IUniverse* /*universe*/,
                                                 const IParameterUtility* /*parameterUtility*/) {
    eventManager_ = eventManager;
    Statistics().RecordBeginProcess();
}

void KivConsumerJSONDispatcher::FailWriting(const char* message, const fs::path& name,
                                            const std::error_code& reason) const {
    if (eventManager_ && reason &&
        options_.KivServiceSettings.LogVerbosity() >= KivConsumerLogVerbosityEnum::Summary) {
        eventManager_->Post(ExceptionEvent(ExceptionEvent::EventTypeEnum::Warning,
                                           GeneralException(name.string() + ": " + reason.message())));
    }
    Fail(message);
}

void KivConsumerJSONDispatcher::DispatchClosureRequest(
    const std::shared_ptr<KivRelationshipClosureReader>& reader) {
    if (!reader) {
        return;
    }
    HoldDirectory();
    const fs::path held = directory_.HeldPath();
    std::vector<KivTestUtil::OutgoingRelationship> outgoing = KivTestUtil::QueryOutgoingRelationships(
        reader->StartIds(), KivStringUtil::ToUTF16String(held.native()), {}, nullptr);
    if (directory_.IsHeld() && held == directory_.Path() && !directory_.IsAtPath()) {
        throw FileException(KivStringUtil::ToUTF16String((held / kPayloadName).native()));
    }
    KnownRelationships known;
    for (auto& [from, to, componentKey] : outgoing) {
        KivCustomId id(IdFromKiv_t{}, from.Id() + KivTestUtil::kRelationshipIdSeparator + to.Id());
        AppendClosureRelationship(known, std::move(from), std::move(to), std::move(id),
                                  std::move(componentKey));
    }
    reader->ReplaceKnownIds(std::move(known));
}

template <class Write>
void KivConsumerJSONDispatcher::AppendEntry(std::size_t size, const Write& write) {
    // With room for the comma before it and the bracket that closes the array, the text is not copied.
    newEntries_.reserve(newEntries_.size() + size + 2);
    write(newEntries_.append(entries_++ == earlierOutline_.entries ? "" : ","));
}

void KivConsumerJSONDispatcher::DispatchSyncRequest(std::shared_ptr<model::FulfillmentSyncRequest> request) {
    Require(request);
    Statistics().RecordSyncRequest(*request);
    const std::string text = JsonText(*request);
    AppendEntry(text.size(), [&](std::string& payload) { payload += text; });
}

void KivConsumerJSONDispatcher::DispatchSyncRequestText(SyncRequestText request) {
    Statistics().RecordSyncRequest(request);
    AppendEntry(request.Size(), [&](std::string& payload) { request.AppendTo(payload); });
}

BinaryPackInfo KivConsumerJSONDispatcher::AllocateNewBinaryPack() {
    return {CustomIdGeneration::ForBinaryPack(*exchange_, to_string_t(std::to_string(allocatedPacks_++))),
            to_string_t('v' + std::to_string(entries_))};
}

void KivConsumerJSONDispatcher::DispatchBinary(BinaryObject binary) {
    Statistics().RecordBinary(binary.Size());
    HoldDirectory();
    const fs::path name = BinaryName(binary.CustomId(), binary.Revision());
    const std::string_view bytes(reinterpret_cast<const char*>(binary.Buffer()), binary.Size());
    const bool isSnapshot = binary.Kind() == BinaryKind::Single;
    std::error_code failure;
    if (!(isSnapshot ? snapshot_.emplace(directory_, name).Write(bytes)
                     : ReplaceWholeFile(directory_, name, {bytes}, &failure))) {
        FailWriting(kBinaryNotWritten, name, isSnapshot ? snapshot_->Failure() : failure);
    }
}

std::optional<std::vector<char>> KivConsumerJSONDispatcher::DownloadBinary(const KivCustomId& id) {
    const fs::path name = BinaryName(id, {});
    if (!HoldDirectory() || !fs::exists(directory_.Status(name, /*followsLink=*/false))) {
        return std::nullopt;
    }
    const std::optional<std::string> bytes = directory_.Read(name);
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
    HoldDirectory();
    if (const std::error_code failure = WritePayload()) {
        FailWriting(kPayloadNotWritten, kPayloadName, failure);
    }
    if (undo_) {
        // Where the payload cannot be taken back either, the undo is left for the next run.
        const bool isCommitted = snapshot_->Commit();
        if (isCommitted || TakeBack(*undo_)) {
            directory_.Remove(kUndoName);
        }
        if (!isCommitted) {
            FailWriting(kBinaryNotWritten, snapshot_->Name(), snapshot_->Failure());
        }
    }
    Statistics().SetStatus(FinalStatus::Success);
    WriteStatistics();
}

// The earlier entries are carried over as their text stands. What the plug-in wrote is indented already,
// and the indented form of the new entries follows it as it would follow in the indented form of the whole
// array: "[", then a line break and a tab before each entry, with a comma after all but the last, and a line
// break before the "]" that closes it.
std::error_code KivConsumerJSONDispatcher::WritePayload() {
    const std::optional<std::uint64_t> earlierSize = earlier_ ? earlier_->Size() : std::nullopt;
    const bool hasEarlierEntries = earlierOutline_.entries > 0;
    if (earlier_ && (!earlierSize || !directory_.IsHeld())) {
        return std::make_error_code(std::errc::io_error);
    }
    StagedFile& payload = nextPayload_ ? *nextPayload_ : nextPayload_.emplace(directory_, kPayloadName);
    // The snapshot of a cancelled run may tell of objects that the payload lacks, so it is not committed.
    const bool takesSnapshot = snapshot_ && !isIncomplete_;
    const auto write = [&](std::initializer_list<StagedFile::Piece> pieces) -> std::error_code {
        if (!payload.Write(pieces)) {
            return payload.Failure();
        }
        if (const std::error_code failure = takesSnapshot ? KeepUndo() : std::error_code()) {
            return failure;
        }
        return payload.Commit() ? std::error_code() : payload.Failure();
    };
    if (hasEarlierEntries && entries_ == earlierOutline_.entries) {
        return write({StagedFile::Range{*earlier_, earlierOutline_.entriesEnd, *earlierSize}});
    }
    const UTF8String indented = StringUtil::PrettyJSONString(newEntries_ += ']');
    newEntries_ = std::string();
    if (!hasEarlierEntries) {
        return write({indented.Value()});
    }
    return write({",", std::string_view(indented.Value()).substr(1)});
}

/// The design has been delivered by now, so a failure is passed over.
void KivConsumerJSONDispatcher::WriteStatistics() const {
    value report;
    AddReport(report, KivConsumerLogVerbosityEnum::Bodies);
    WriteJsonFile(directory_, "statistics-v" + std::to_string(entries_) + ".json", Compact(report));
}

}  // namespace Vorn
