#include "consumer/directory/KivConsumerJSONDispatcher.h"

#include <future>
#include <utility>

#include <cpprest/asyncrt_utils.h>

#include "consumer/directory/PayloadOutline.h"
#include "consumer/directory/PayloadUndo.h"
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
constexpr auto kUndoNotRemoved = "Failed to remove output.undo, the undo of a cut-off run.";
constexpr auto kMustBeEmpty = "Output directory must be empty.";
const fs::path kPayloadName = KivTestUtil::kPayloadFileName;
/// Where a run keeps its `PayloadUndo` while it commits.
const fs::path kUndoName = "output.undo";
/// What a run is refused with, before it writes anything, where this user may not replace the payload.
constexpr auto kPayloadNotReplaceable =
    "Output directory cannot be written: output.payload.json is another user's, and only its owner or the "
    "directory's may replace it there.";

/// What an undo that cannot be followed is refused with: a problem, then what removing the undo would mean.
constexpr auto kUndoRefused = "Cannot take back a cut-off run: output.undo ";
constexpr auto kUnchanged = ". The payload and the binaries were not changed";
/// For a file that no run leaves.
constexpr auto kNoRunsUndo = "; no run of this plug-in leaves such a file, so removing it undoes nothing.";
/// For an undo of a run that this run cannot take back.
constexpr auto kRemovingKeeps =
    ". Removing output.undo keeps the payload as it stands: where that holds the cut-off run while the "
    "snapshot is the one before it, the next update applies that run's changes a second time.";

[[noreturn]] void RefuseUndo(const std::string& problem, const char* meaning = kRemovingKeeps) {
    Fail(kUndoRefused + problem + kUnchanged + meaning);
}

constexpr auto kNeither =
    "tells of a run that was cut off, and the payload is neither the one before that run nor the one that "
    "it wrote, so it cannot be taken back";
constexpr auto kPayloadMissing =
    "tells of a run that was cut off, and the payload that it takes back is missing";

// The statistics of a run are named by the number of entries: "statistics-v" + N + ".json".
constexpr std::string_view kStatisticsPrefix = "statistics-v";
constexpr std::string_view kStatisticsSuffix = ".json";
/// A binary's name is its custom id, a point and its revision where it has one, and this.
constexpr std::string_view kBinarySuffix = ".bin";

fs::path StatisticsName(std::size_t entries) {
    return std::string(kStatisticsPrefix) + std::to_string(entries) + std::string(kStatisticsSuffix);
}

/// The beginning that the custom ids of a kind share: the kind and a hyphen.
std::string KindOf(const KivCustomId& id) {
    const std::string text = KivStringUtil::ToString(id.Id());
    return text.substr(0, text.find('-') + 1);
}

/// Whether a run writes a file of that name: its payload, its undo, its statistics, or a binary whose
/// custom id is of one of the kinds.
bool IsWrittenName(std::string_view name, std::initializer_list<std::string_view> binaryKinds) {
    const auto isBetween = [&](std::string_view first, std::string_view last) {
        return name.size() > first.size() + last.size() && name.starts_with(first) && name.ends_with(last);
    };
    const auto isNumber = [](std::string_view digits) {
        return !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return name == kPayloadName.string() || name == kUndoName.string() ||
           std::ranges::any_of(binaryKinds,
                               [&](std::string_view kind) { return isBetween(kind, kBinarySuffix); }) ||
           (isBetween(kStatisticsPrefix, kStatisticsSuffix) &&
            isNumber(name.substr(kStatisticsPrefix.size(),
                                 name.size() - kStatisticsPrefix.size() - kStatisticsSuffix.size())));
}

std::string Compact(const value& json) {
    return KivStringUtil::ToString(json.serialize());
}

bool WriteJsonFile(const OutputDirectory& directory, const fs::path& name, std::string_view compact) {
    return ReplaceWholeFile(directory, name, {StringUtil::PrettyJSONString(compact).Value()});
}

/// Adds the bytes of an open file from `from` up to `to`: false unless all could be read, with the reason in
/// `failure`.
bool AddBytes(ContentDigester& digester, const OpenFile& file, std::uint64_t from, std::uint64_t to,
              std::error_code& failure) {
    constexpr std::uint64_t kBufferBytes = std::uint64_t{1} << 20;
    std::string buffer;
    for (std::uint64_t at = from; at < to; at += buffer.size()) {
        buffer.resize(static_cast<std::size_t>(std::min(kBufferBytes, to - at)));
        if (!file.ReadWhole(at, buffer)) {
            failure = std::error_code(errno, std::generic_category());
            return false;
        }
        digester.Add(buffer);
    }
    return true;
}

/// Of the pieces one after the other; empty unless all could be read, with the reason in `failure`.
std::optional<ContentDigest> DigestOfPieces(std::initializer_list<StagedFile::Piece> pieces,
                                            std::error_code& failure) {
    ContentDigester digester;
    for (const StagedFile::Piece& piece : pieces) {
        const bool isAdded =
            std::visit(Overloaded{[&](std::string_view bytes) {
                                      digester.Add(bytes);
                                      return true;
                                  },
                                  [&](const StagedFile::Range& range) {
                                      return AddBytes(digester, range.file, range.from, range.to, failure);
                                  }},
                       piece);
        if (!isAdded) {
            return std::nullopt;
        }
    }
    return digester.Finish();
}

}  // namespace

KivConsumerJSONDispatcher::KivConsumerJSONDispatcher(const KivConsumerOptionsData& options,
                                                     const fs::path& directory)
    : KivConsumerDispatcher(options), directory_(directory) {
    if (directory_.IsHeld()) {
        // Every run replaces the payload, or takes it back: one that could not would fail only once it had
        // put its packs where the payload's owner may not replace them.
        if (!directory_.MayReplace(kPayloadName)) {
            Fail(kPayloadNotReplaceable);
        }
        TakeBackCutOffRun();
        RemoveLeftovers();
    }
    if (options.RequireEmptyOutputDirectory && fs::exists(directory_.Status(kPayloadName))) {
        Fail(kMustBeEmpty);
    }
    if (fs::is_regular_file(directory_.Status(kPayloadName))) {
        LoadPayload();
    }
}

// A run that did not deliver leaves the directory as it found it: no entry refers to the packs it made.
KivConsumerJSONDispatcher::~KivConsumerJSONDispatcher() {
    if (!isDelivered_) {
        for (const auto& [name, identity] : madePacks_) {
            directory_.RemoveIfSame(name, identity);
        }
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
    return fs::path(revision.empty() ? id.Id() : id.Id() + _XPLATSTR('.') + revision) += kBinarySuffix;
}

void KivConsumerJSONDispatcher::RemoveLeftovers() const {
    const std::string packs = KindOf(CustomIdGeneration::ForBinaryPack(*exchange_, {}));
    const std::string snapshots = KindOf(CustomIdGeneration::ForSnapshotStream(*exchange_));
    for (const fs::path& name : directory_.Names()) {
        if (const std::optional<fs::path> staged = StagedFile::StagedName(name);
            staged && IsWrittenName(staged->string(), {packs, snapshots})) {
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
        RefuseUndo("is a link", kNoRunsUndo);
    }
    if (!file) {
        FailOnFile(kUndoNotRead, kUndoName, failure);
    }
    // Only what a run of a user who could have replaced the payload wrote is followed: the file of another
    // user could otherwise rewrite this user's payload.
    const std::optional<FileFacts> facts = file->Facts(&failure);
    if (!facts) {
        FailOnFile(kUndoNotRead, kUndoName, failure);
    }
    if (!facts->isRegular || facts->links != 1) {
        RefuseUndo("is not a regular file of one name", kNoRunsUndo);
    }
    if (facts->size > PayloadUndo::kMostBytes) {
        RefuseUndo("is larger than a run writes", kNoRunsUndo);
    }
    if (!directory_.CouldReplace(facts->owner, kPayloadName)) {
        RefuseUndo("belongs to a user who could not have replaced the payload", kNoRunsUndo);
    }
    const std::optional<std::string> text = file->Read(0, facts->size, &failure);
    if (!text) {
        FailOnFile(kUndoNotRead, kUndoName, failure);
    }
    // It is written whole under its name, so one that cannot be parsed is not of this plug-in's making, or
    // of a newer form.
    if (const std::optional<PayloadUndo> undo = PayloadUndo::Parse(*text)) {
        TakeBack(*undo);
    } else if (const std::optional<IdentityUndo> earlierForm = IdentityUndo::Parse(*text)) {
        TakeBack(*earlierForm);
    } else {
        RefuseUndo(
            "is not of the form that this plug-in writes",
            "; a later build may take it back. Removing it keeps the payload as it stands, with whatever "
            "of the cut-off run it holds.");
    }
    if (!directory_.RemoveIfSame(kUndoName, facts->identity, &failure)) {
        FailOnFile(kUndoNotRemoved, kUndoName, failure);
    }
}

std::optional<OpenFile> KivConsumerJSONDispatcher::OpenPayload(const std::optional<std::string>& rest) const {
    std::error_code failure;
    std::optional<OpenFile> payload =
        OpenFile::Open(directory_, kPayloadName, /*followsLink=*/true, &failure);
    if (!payload && failure != std::errc::no_such_file_or_directory) {
        FailOnFile(kPayloadNotRead, kPayloadName, failure);
    }
    if (!payload && rest) {
        RefuseUndo(kPayloadMissing);
    }
    return payload;
}

FileFacts KivConsumerJSONDispatcher::FactsOfPayload(const OpenFile& payload, std::uint64_t kept) const {
    std::error_code failure;
    const std::optional<FileFacts> facts = payload.Facts(&failure);
    if (!facts) {
        FailOnFile(kPayloadNotRead, kPayloadName, failure);
    }
    if (!facts->isRegular || facts->size < kept) {
        RefuseUndo(kNeither);
    }
    return *facts;
}

bool KivConsumerJSONDispatcher::Ends(const OpenFile& payload, const FileFacts& facts, std::uint64_t kept,
                                     const std::optional<std::string>& rest) const {
    if (!rest || facts.size - kept != rest->size()) {
        return false;
    }
    std::error_code failure;
    const std::optional<std::string> after = payload.Read(kept, facts.size, &failure);
    if (!after) {
        FailOnFile(kPayloadNotRead, kPayloadName, failure);
    }
    return after == rest;
}

namespace {

/// Only a snapshot that is not there tells that the run did not get through: one that cannot be read tells
/// nothing.
[[noreturn]] void RefuseUnreadableSnapshot(const fs::path& name, const std::error_code& reason) {
    RefuseUndo("tells of a run that was cut off, whose snapshot " + name.string() +
                   " cannot be read: " + reason.message(),
               "; run again once it can be read.");
}

}  // namespace

std::optional<KivConsumerJSONDispatcher::Snapshot> KivConsumerJSONDispatcher::OpenSnapshot(
    const fs::path& name) const {
    std::error_code failure;
    std::optional<OpenFile> file = OpenFile::Open(directory_, name, /*followsLink=*/false, &failure);
    if (!file) {
        if (failure != std::errc::no_such_file_or_directory &&
            failure != std::errc::too_many_symbolic_link_levels) {
            RefuseUnreadableSnapshot(name, failure);
        }
        return std::nullopt;
    }
    const std::optional<FileFacts> facts = file->Facts(&failure);
    if (!facts) {
        RefuseUnreadableSnapshot(name, failure);
    }
    if (!facts->isRegular) {
        return std::nullopt;
    }
    return Snapshot{std::move(*file), *facts};
}

// The payload is the earlier one still, or the next, which the run wrote. A snapshot that holds what the run
// staged has taken its name, and the run got through.
void KivConsumerJSONDispatcher::TakeBack(const PayloadUndo& undo) const {
    const std::optional<OpenFile> payload = OpenPayload(undo.rest);
    if (!payload) {
        return;
    }
    const FileFacts facts = FactsOfPayload(*payload, undo.kept);
    if (Ends(*payload, facts, undo.kept, undo.rest)) {
        return;
    }
    std::error_code failure;
    ContentDigester next;
    const bool isNext = facts.size - undo.kept == undo.next.size &&
                        AddBytes(next, *payload, undo.kept, facts.size, failure) &&
                        next.Finish() == undo.next;
    if (failure) {
        FailOnFile(kPayloadNotRead, kPayloadName, failure);
    }
    if (!isNext) {
        RefuseUndo(kNeither);
    }
    std::optional<ContentDigest> staged;
    if (const std::optional<Snapshot> snapshot = OpenSnapshot(undo.snapshot)) {
        ContentDigester digester;
        if (!AddBytes(digester, snapshot->file, 0, snapshot->facts.size, failure)) {
            RefuseUnreadableSnapshot(undo.snapshot, failure);
        }
        staged = digester.Finish();
    }
    if (staged != undo.staged) {
        WriteBack(*payload, facts, undo.kept, undo.rest);
    }
}

// As the build before did, the snapshot is told by its identity, which a copy of the directory would not
// keep; a copy onto another file system at least shows in the payload's device.
void KivConsumerJSONDispatcher::TakeBack(const IdentityUndo& undo) const {
    const std::optional<OpenFile> payload = OpenPayload(undo.rest);
    if (!payload) {
        return;
    }
    const FileFacts facts = FactsOfPayload(*payload, undo.kept);
    if (Ends(*payload, facts, undo.kept, undo.rest)) {
        return;
    }
    if (facts.identity.volume != undo.staged.volume) {
        RefuseUndo(
            "is an earlier build's, which tells the snapshot by where it lay, and the directory has moved to "
            "another file system since, so it cannot be taken back");
    }
    const std::optional<Snapshot> snapshot = OpenSnapshot(undo.snapshot);
    if (!snapshot || snapshot->facts.identity != undo.staged) {
        WriteBack(*payload, facts, undo.kept, undo.rest);
    }
}

void KivConsumerJSONDispatcher::WriteBack(const OpenFile& payload, const FileFacts& facts, std::uint64_t kept,
                                          const std::optional<std::string>& rest) const {
    if (const std::error_code reason = WriteBackWithReason(payload, facts.identity, kept, rest)) {
        FailOnFile(kPayloadNotWritten, kPayloadName, reason);
    }
}

// The payload's first bytes are taken from the file that was checked, whatever has taken its name since.
std::error_code KivConsumerJSONDispatcher::WriteBackWithReason(const OpenFile& payload,
                                                               const FileIdentity& identity,
                                                               std::uint64_t kept,
                                                               const std::optional<std::string>& rest) const {
    std::error_code failure;
    if (!rest) {
        return directory_.RemoveIfSame(kPayloadName, identity, &failure) ? std::error_code() : failure;
    }
    return ReplaceWholeFile(directory_, kPayloadName, {StagedFile::Range{payload, 0, kept}, *rest}, &failure)
               ? std::error_code()
               : failure;
}

void KivConsumerJSONDispatcher::KeepUndo(std::uint64_t kept, const ContentDigest& next) {
    PayloadUndo undo{snapshot_->Name(), stagedSnapshot_, kept, next, std::nullopt};
    std::error_code failure;
    if (earlier_) {
        // It was read as far as its last entry, so it has the kept bytes unless it was cut short since.
        const std::optional<std::uint64_t> size = earlier_->Size(&failure);
        if (size && *size < kept) {
            failure = std::make_error_code(std::errc::io_error);
        }
        if (size && !failure && *size - kept > PayloadUndo::kMostRestBytes) {
            FailOnFile(kPayloadNotWritten, kUndoName, std::make_error_code(std::errc::file_too_large));
        }
        if (size && !failure) {
            undo.rest = earlier_->Read(kept, *size, &failure);
        }
        if (failure) {
            FailOnFile(kPayloadNotWritten, kPayloadName, failure);
        }
    }
    StagedFile file(directory_, kUndoName);
    if (!file.Write(undo.Text()) || !file.Commit()) {
        FailOnFile(kPayloadNotWritten, kUndoName, file.Failure());
    }
    undo_ = std::move(undo);
    undoIdentity_ = file.Identity();
}

std::error_code KivConsumerJSONDispatcher::TakeBackOwnPayload() const {
    std::error_code failure;
    const std::optional<OpenFile> payload =
        OpenFile::Open(directory_, kPayloadName, /*followsLink=*/true, &failure);
    const std::optional<FileFacts> facts = payload ? payload->Facts(&failure) : std::nullopt;
    if (!facts) {
        return failure;
    }
    if (facts->identity != nextPayload_->Identity()) {
        return FileError::NotOwnFile;
    }
    return WriteBackWithReason(*payload, facts->identity, undo_->kept, undo_->rest);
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
    const auto fail = [&](std::error_code reason = {}) {
        throw FileException(KivStringUtil::ToUTF16String((directory_.Path() / kPayloadName).native()),
                            reason);
    };
    if (isAlongPath && !directory_.IsAtPath(kPayloadName)) {
        fail();
    }
    std::vector<KivTestUtil::OutgoingRelationship> outgoing;
    try {
        outgoing = KivTestUtil::QueryOutgoingRelationships(
            reader->StartIds(), KivStringUtil::ToUTF16String(held.native()), {}, nullptr);
    } catch (const FileException& unused) {
        fail(unused.Reason());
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
    if (isSnapshot) {
        stagedSnapshot_ = DigestOf(bytes);
        if (!snapshot_.emplace(directory_, name).Write(bytes)) {
            FailOnFile(kBinaryNotWritten, name, snapshot_->Failure());
        }
        return;
    }
    StagedFile pack(directory_, name);
    if (!pack.Write(bytes) || !pack.Commit()) {
        FailOnFile(kBinaryNotWritten, name, pack.Failure());
    }
    madePacks_.emplace_back(name, *pack.Identity());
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
        const bool isTakenBack = !isCommitted && !TakeBackOwnPayload();
        if (isCommitted || isTakenBack) {
            directory_.RemoveIfSame(kUndoName, *undoIdentity_);
        }
        isDelivered_ = !isTakenBack;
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
    std::error_code failure;
    const std::optional<std::uint64_t> earlierSize = earlier_ ? earlier_->Size(&failure) : std::nullopt;
    const bool hasEarlierEntries = earlierOutline_.entries > 0;
    if (earlier_ && !earlierSize) {
        FailOnFile(kPayloadNotWritten, kPayloadName, failure);
    }
    StagedFile& payload = nextPayload_ ? *nextPayload_ : nextPayload_.emplace(directory_, kPayloadName);
    // The snapshot of a cancelled run may tell of objects that the payload lacks, so it is not committed.
    const bool takesSnapshot = snapshot_ && !isIncomplete_;
    const std::uint64_t kept = hasEarlierEntries ? earlierOutline_.entriesEnd : 0;
    const auto write = [&](std::initializer_list<StagedFile::Piece> pieces) {
        // The undo tells the next payload by its digest, which is taken while the disk takes the bytes. What
        // it reads is the earlier payload's, where it is not this run's own.
        std::future<std::optional<ContentDigest>> next;
        std::error_code unread;
        if (takesSnapshot) {
            next = std::async(std::launch::async | std::launch::deferred,
                              [&] { return DigestOfPieces(pieces, unread); });
        }
        if (!payload.Write(pieces)) {
            FailOnFile(kPayloadNotWritten, kPayloadName, payload.Failure());
        }
        if (takesSnapshot) {
            const std::optional<ContentDigest> digest = next.get();
            if (!digest) {
                FailOnFile(kPayloadNotWritten, kPayloadName, unread);
            }
            KeepUndo(kept, *digest);
        }
        if (!payload.Commit()) {
            // The payload never took its name, so there is nothing to take back.
            if (undo_ && directory_.RemoveIfSame(kUndoName, *undoIdentity_)) {
                undo_.reset();
            }
            FailOnFile(kPayloadNotWritten, kPayloadName, payload.Failure());
        }
        isDelivered_ = true;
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
    WriteJsonFile(directory_, StatisticsName(entries_), Compact(report));
}

}  // namespace Vorn
