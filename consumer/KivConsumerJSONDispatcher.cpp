#include "consumer/KivConsumerJSONDispatcher.h"

#include <future>
#include <utility>

#include <cpprest/asyncrt_utils.h>

#include "consumer/PayloadOutline.h"
#include "consumer/PayloadUndo.h"
#include "host/api/Exceptions.h"
#include "host/api/Overloaded.h"
#include "host/kiv_util/KivStringUtil.h"
#include "host/kiv_util/KivTestUtil.h"

namespace Vorn {
namespace {

namespace fs = std::filesystem;
using utility::conversions::to_string_t;
using web::json::value;

constexpr auto kBinaryNotWritten = "Failed to create binary file.";
constexpr auto kPayloadNotWritten = "No payload file created";
constexpr auto kPayloadNotRead = "Failed to read payload file.";
constexpr auto kUndoNotRead = "Failed to read output.undo, the undo of a cut-off run.";
constexpr auto kMustBeEmpty = "Output directory must be empty.";
const fs::path kPayloadName = KivTestUtil::kPayloadFileName;
/// Where a run keeps its `PayloadUndo` while it commits.
const fs::path kUndoName = "output.undo";
/// What an undo that cannot be followed is refused with: a problem goes between the two.
constexpr auto kUndoRefused = "Cannot take back a cut-off run: output.undo ";
constexpr auto kHowToGoOn =
    ". Nothing was changed; remove output.undo to go on with the directory as it stands.";

[[noreturn]] void RefuseUndo(const std::string& problem) {
    Fail(kUndoRefused + problem + kHowToGoOn);
}

/// Whether the name is that of a temporary that a run stages one of its files in.
bool IsStagedName(const fs::path& name) {
    constexpr std::string_view kTemporary = ".tmp";
    const std::string whole = name.string();
    std::string_view text(whole);
    if (!text.ends_with(kTemporary)) {
        return false;
    }
    text.remove_suffix(kTemporary.size());
    const auto isBetween = [&](std::string_view first, std::string_view last) {
        return text.size() > first.size() + last.size() && text.starts_with(first) && text.ends_with(last);
    };
    const auto isNumber = [](std::string_view digits) {
        return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    };
    constexpr std::string_view kStatistics = "statistics-v";
    constexpr std::string_view kJson = ".json";
    return text == kPayloadName.string() || text == kUndoName.string() || isBetween("pack-", ".bin") ||
           isBetween("snapshot-", ".bin") ||
           (isBetween(kStatistics, kJson) &&
            isNumber(text.substr(kStatistics.size(), text.size() - kStatistics.size() - kJson.size())));
}

std::string Compact(const value& json) {
    return KivStringUtil::ToString(json.serialize());
}

bool WriteJsonFile(const OutputDirectory& directory, const fs::path& name, std::string_view compact) {
    return ReplaceWholeFile(directory, name, {StringUtil::PrettyJSONString(compact).Value()});
}

/// Adds the bytes of an open file from `from` up to `to`: false unless all could be read.
bool AddBytes(ContentDigester& digester, const OpenFile& file, std::uint64_t from, std::uint64_t to) {
    constexpr std::uint64_t kBufferBytes = std::uint64_t{1} << 20;
    std::string buffer;
    for (std::uint64_t at = from; at < to; at += buffer.size()) {
        buffer.resize(static_cast<std::size_t>(std::min(kBufferBytes, to - at)));
        if (!file.ReadWhole(at, buffer)) {
            return false;
        }
        digester.Add(buffer);
    }
    return true;
}

/// Of the pieces one after the other; empty unless all could be read.
std::optional<ContentDigest> DigestOf(std::initializer_list<StagedFile::Piece> pieces) {
    ContentDigester digester;
    for (const StagedFile::Piece& piece : pieces) {
        const bool isAdded =
            std::visit(Overloaded{[&](std::string_view bytes) {
                                      digester.Add(bytes);
                                      return true;
                                  },
                                  [&](const StagedFile::Range& range) {
                                      return AddBytes(digester, range.file, range.from, range.to);
                                  }},
                       piece);
        if (!isAdded) {
            return std::nullopt;
        }
    }
    return digester.Finish();
}

/// Of what lies at the name in the directory, a link not followed; empty when it cannot be read whole.
std::optional<ContentDigest> DigestOf(const OutputDirectory& directory, const fs::path& name) {
    const std::optional<OpenFile> file = OpenFile::Open(directory, name, /*followsLink=*/false);
    const std::optional<FileFacts> facts = file ? file->Facts() : std::nullopt;
    ContentDigester digester;
    if (!facts || !facts->isRegular || !AddBytes(digester, *file, 0, facts->size)) {
        return std::nullopt;
    }
    return digester.Finish();
}

}  // namespace

KivConsumerJSONDispatcher::KivConsumerJSONDispatcher(const KivConsumerOptionsData& options,
                                                     const fs::path& directory)
    : KivConsumerDispatcher(options), directory_(directory) {
    if (directory_.IsHeld()) {
        RemoveLeftovers();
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
        RemoveLeftovers();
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

void KivConsumerJSONDispatcher::RemoveLeftovers() const {
    for (const fs::path& name : directory_.Names()) {
        if (IsStagedName(name)) {
            directory_.Remove(name);
        }
    }
}

void KivConsumerJSONDispatcher::TakeBackCutOffRun() {
    if (!fs::exists(directory_.Status(kUndoName, /*followsLink=*/false))) {
        return;
    }
    std::error_code failure;
    const std::optional<OpenFile> file =
        OpenFile::Open(directory_, kUndoName, /*followsLink=*/false, &failure);
    if (!file && failure == std::errc::too_many_symbolic_link_levels) {
        RefuseUndo("is a link");
    }
    if (!file) {
        FailOnFile(kUndoNotRead, kUndoName, failure);
    }
    // Only what a run of a user who could have replaced the payload wrote is followed: the file of another
    // user could otherwise rewrite this user's payload.
    const std::optional<FileFacts> facts = file->Facts();
    if (!facts || !facts->isRegular || facts->links != 1) {
        RefuseUndo("is not a regular file of one name");
    }
    if (facts->size > PayloadUndo::kMostBytes) {
        RefuseUndo("is larger than a run writes");
    }
    if (!directory_.CouldReplace(facts->owner, kPayloadName)) {
        RefuseUndo("belongs to a user who could not have replaced the payload");
    }
    const std::optional<std::string> text = file->Read(0, facts->size);
    if (!text) {
        FailOnFile(kUndoNotRead, kUndoName, std::make_error_code(std::errc::io_error));
    }
    // It is written whole under its name, so one that cannot be parsed is not of this plug-in's making, or
    // of a newer form.
    const std::optional<PayloadUndo> undo = PayloadUndo::Parse(*text);
    if (!undo) {
        RefuseUndo("is not of the form that this plug-in writes");
    }

    // The payload is the earlier one still, or the next, which the run wrote. A snapshot that holds what the
    // run staged has taken its name, and the run got through.
    const auto [isEarlier, isNext] = FindPayloadOf(*undo);
    if (!isEarlier && !isNext) {
        RefuseUndo(
            "tells of a run that was cut off, and the payload is neither the one before that run nor "
            "the one that it wrote, so it cannot be taken back");
    }
    if (!isEarlier && DigestOf(directory_, undo->snapshot) != undo->staged) {
        if (const std::error_code reason = TakeBack(*undo)) {
            FailOnFile(kPayloadNotWritten, kPayloadName, reason);
        }
    }
    if (!directory_.Remove(kUndoName, &failure)) {
        FailOnFile(kPayloadNotWritten, kUndoName, failure);
    }
}

KivConsumerJSONDispatcher::FoundPayload KivConsumerJSONDispatcher::FindPayloadOf(
    const PayloadUndo& undo) const {
    std::error_code failure;
    const std::optional<OpenFile> payload =
        OpenFile::Open(directory_, kPayloadName, /*followsLink=*/true, &failure);
    if (!payload) {
        if (failure != std::errc::no_such_file_or_directory) {
            FailOnFile(kPayloadNotRead, kPayloadName, failure);
        }
        return {.isEarlier = !undo.rest, .isNext = false};
    }
    const std::optional<FileFacts> facts = payload->Facts();
    if (!facts || !facts->isRegular || facts->size < undo.kept) {
        return {};
    }
    const std::uint64_t after = facts->size - undo.kept;
    const bool isEarlier =
        undo.rest && after == undo.rest->size() && payload->Read(undo.kept, facts->size) == *undo.rest;
    ContentDigester next;
    const bool isNext = after == undo.next.size && AddBytes(next, *payload, undo.kept, facts->size) &&
                        next.Finish() == undo.next;
    return {isEarlier, isNext};
}

// The payload is the next one, which begins with the earlier one's kept bytes.
std::error_code KivConsumerJSONDispatcher::TakeBack(const PayloadUndo& undo) const {
    std::error_code failure;
    if (!undo.rest) {
        return directory_.Remove(kPayloadName, &failure) ? std::error_code() : failure;
    }
    const std::optional<OpenFile> payload =
        OpenFile::Open(directory_, kPayloadName, /*followsLink=*/true, &failure);
    if (payload && ReplaceWholeFile(directory_, kPayloadName,
                                    {StagedFile::Range{*payload, 0, undo.kept}, *undo.rest}, &failure)) {
        return {};
    }
    return failure;
}

std::error_code KivConsumerJSONDispatcher::KeepUndo(std::uint64_t kept, const ContentDigest& next) {
    PayloadUndo undo{snapshot_->Name(), stagedSnapshot_, kept, next, std::nullopt};
    if (earlier_) {
        const std::optional<std::uint64_t> size = earlier_->Size();
        if (!size || *size < kept) {
            return std::make_error_code(std::errc::io_error);
        }
        if (*size - kept > PayloadUndo::kMostRestBytes) {
            return std::make_error_code(std::errc::file_too_large);
        }
        undo.rest = earlier_->Read(kept, *size);
        if (!undo.rest) {
            return std::make_error_code(std::errc::io_error);
        }
    }
    std::error_code failure;
    if (!ReplaceWholeFile(directory_, kUndoName, {undo.Text()}, &failure)) {
        return failure;
    }
    undo_ = std::move(undo);
    return {};
}

void KivConsumerJSONDispatcher::LoadPayload() {
    std::error_code failure;
    std::optional<OpenFile> file = OpenFile::Open(directory_, kPayloadName, /*followsLink=*/true, &failure);
    if (!file) {
        FailOnFile(kPayloadNotRead, kPayloadName, failure);
    }
    earlier_.emplace(std::move(*file));
    try {
        earlierOutline_ = OutlinePayload(*earlier_);
    } catch (const std::system_error& unread) {
        FailOnFile(kPayloadNotRead, kPayloadName, unread.code());
    }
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

void KivConsumerJSONDispatcher::FailOnFile(const char* message, const fs::path& name,
                                           const std::error_code& reason) const {
    if (!reason || options_.KivServiceSettings.LogVerbosity() < KivConsumerLogVerbosityEnum::Summary) {
        Fail(message);
    }
    const std::string cause = name.string() + ": " + reason.message();
    // Before the run has begun there is no event manager, and the message itself tells the cause.
    if (!eventManager_) {
        Fail(std::string(message) + " (" + cause + ")");
    }
    eventManager_->Post(ExceptionEvent(ExceptionEvent::EventTypeEnum::Warning, GeneralException(cause)));
    Fail(message);
}

void KivConsumerJSONDispatcher::DispatchClosureRequest(
    const std::shared_ptr<KivRelationshipClosureReader>& reader) {
    if (!reader) {
        return;
    }
    HoldDirectory();
    // The query reads the payload by a path. Where the held directory has none of its own, it reads along
    // the directory's path, which must then lead to the held payload before the query and after it.
    const fs::path held = directory_.HeldPath();
    const bool isAlongPath = directory_.IsHeld() && held == directory_.Path();
    const auto fail = [&] {
        throw FileException(KivStringUtil::ToUTF16String((directory_.Path() / kPayloadName).native()));
    };
    if (isAlongPath && !directory_.IsAtPath(kPayloadName)) {
        fail();
    }
    std::vector<KivTestUtil::OutgoingRelationship> outgoing;
    try {
        outgoing = KivTestUtil::QueryOutgoingRelationships(
            reader->StartIds(), KivStringUtil::ToUTF16String(held.native()), {}, nullptr);
    } catch (const FileException&) {
        fail();
    }
    if (isAlongPath && !directory_.IsAtPath(kPayloadName)) {
        fail();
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
    if (isSnapshot) {
        stagedSnapshot_ = DigestOf(bytes);
    }
    if (!(isSnapshot ? snapshot_.emplace(directory_, name).Write(bytes)
                     : ReplaceWholeFile(directory_, name, {bytes}, &failure))) {
        FailOnFile(kBinaryNotWritten, name, isSnapshot ? snapshot_->Failure() : failure);
    }
}

std::optional<std::vector<char>> KivConsumerJSONDispatcher::DownloadBinary(const KivCustomId& id) {
    const fs::path name = BinaryName(id, {});
    if (!HoldDirectory() || !fs::exists(directory_.Status(name, /*followsLink=*/false))) {
        return std::nullopt;
    }
    std::error_code failure;
    const std::optional<std::string> bytes = directory_.Read(name, &failure);
    if (!bytes) {
        FailOnFile("Failed to read binary file.", name, failure);
    }
    return std::vector<char>(bytes->begin(), bytes->end());
}

void KivConsumerJSONDispatcher::FinishDispatch() {
    if (tracker_.State() == RunState::Failed) {
        FailFulfillment();
    }
    recorder_.FlushPack();
    HoldDirectory();
    WritePayload();
    if (undo_) {
        // Where the payload cannot be taken back either, the undo is left for the next run.
        const bool isCommitted = snapshot_->Commit();
        if (isCommitted || !TakeBack(*undo_)) {
            directory_.Remove(kUndoName);
        }
        if (!isCommitted) {
            FailOnFile(kBinaryNotWritten, snapshot_->Name(), snapshot_->Failure());
        }
    }
    Statistics().SetStatus(FinalStatus::Success);
    WriteStatistics();
}

// The earlier entries are carried over as their text stands. What the plug-in wrote is indented already,
// and the indented form of the new entries follows it as it would follow in the indented form of the whole
// array: "[", then a line break and a tab before each entry, with a comma after all but the last, and a line
// break before the "]" that closes it.
void KivConsumerJSONDispatcher::WritePayload() {
    const std::optional<std::uint64_t> earlierSize = earlier_ ? earlier_->Size() : std::nullopt;
    const bool hasEarlierEntries = earlierOutline_.entries > 0;
    if (earlier_ && (!earlierSize || !directory_.IsHeld())) {
        FailOnFile(kPayloadNotWritten, kPayloadName, std::make_error_code(std::errc::io_error));
    }
    StagedFile& payload = nextPayload_ ? *nextPayload_ : nextPayload_.emplace(directory_, kPayloadName);
    // The snapshot of a cancelled run may tell of objects that the payload lacks, so it is not committed.
    const bool takesSnapshot = snapshot_ && !isIncomplete_;
    const std::uint64_t kept = hasEarlierEntries ? earlierOutline_.entriesEnd : 0;
    const auto write = [&](std::initializer_list<StagedFile::Piece> pieces) {
        // The undo tells the next payload by its digest, which is taken while the disk takes the bytes.
        std::future<std::optional<ContentDigest>> next;
        if (takesSnapshot) {
            next = std::async(std::launch::async | std::launch::deferred, [&] { return DigestOf(pieces); });
        }
        if (!payload.Write(pieces)) {
            FailOnFile(kPayloadNotWritten, kPayloadName, payload.Failure());
        }
        if (takesSnapshot) {
            const std::optional<ContentDigest> digest = next.get();
            const std::error_code failure =
                digest ? KeepUndo(kept, *digest) : std::make_error_code(std::errc::io_error);
            if (failure) {
                FailOnFile(kPayloadNotWritten, kUndoName, failure);
            }
        }
        if (!payload.Commit()) {
            // The payload never took its name, so there is nothing to take back.
            if (undo_ && directory_.Remove(kUndoName)) {
                undo_.reset();
            }
            FailOnFile(kPayloadNotWritten, kPayloadName, payload.Failure());
        }
    };
    if (hasEarlierEntries && entries_ == earlierOutline_.entries) {
        return write({StagedFile::Range{*earlier_, earlierOutline_.entriesEnd, *earlierSize}});
    }
    const UTF8String indented = StringUtil::PrettyJSONString(newEntries_ += ']');
    newEntries_ = std::string();
    if (!hasEarlierEntries) {
        return write({indented.Value()});
    }
    write({",", std::string_view(indented.Value()).substr(1)});
}

/// The design has been delivered by now, so a failure is passed over.
void KivConsumerJSONDispatcher::WriteStatistics() const {
    value report;
    AddReport(report, KivConsumerLogVerbosityEnum::Bodies);
    WriteJsonFile(directory_, "statistics-v" + std::to_string(entries_) + ".json", Compact(report));
}

}  // namespace Vorn
