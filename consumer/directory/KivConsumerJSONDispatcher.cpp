#include "consumer/directory/KivConsumerJSONDispatcher.h"

#include <algorithm>
#include <charconv>
#include <future>
#include <utility>

#include <cpprest/asyncrt_utils.h>

#include "consumer/directory/CutOffRun.h"
#include "consumer/directory/PayloadOutline.h"
#include "consumer/directory/PayloadUndo.h"
#include "consumer/directory/RunFiles.h"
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
constexpr auto kBinaryNotRead = "Failed to read binary file.";
constexpr auto kMustBeEmpty = "Output directory must be empty.";
/// What a run is refused with, before it writes anything, where this user may not replace the payload, or
/// where what lies at the payload's name is not a file.
constexpr auto kPayloadNotReplaceable =
    "Output directory cannot be written: output.payload.json is another user's, and only its owner or the "
    "directory's may replace it there.";
constexpr auto kPayloadNotRegular =
    "Output directory cannot be written: output.payload.json is not a regular file.";

// The statistics of a run are named by the number of entries: "statistics-v" + N + ".json".
constexpr std::string_view kStatisticsPrefix = "statistics-v";
constexpr std::string_view kStatisticsSuffix = ".json";
/// A binary's name is its custom id, a point and its revision where it has one, and this.
constexpr std::string_view kBinarySuffix = ".bin";

fs::path StatisticsName(std::size_t entries) {
    return std::string(kStatisticsPrefix) + std::to_string(entries) + std::string(kStatisticsSuffix);
}

/// What a pack's name has between its custom id and `kBinarySuffix`: a point and its revision, a "v" and the
/// number of entries that the payload held before the run that wrote it.
constexpr std::string_view kPackVersionMark = ".v";

/// The beginning that the custom ids of a kind share: the kind and a hyphen.
std::string PrefixOf(std::string_view kind) {
    return std::string(kind) + '-';
}

/// Whether `name` is `first`, something, and `last`.
bool IsBetween(std::string_view name, std::string_view first, std::string_view last) {
    return name.size() > first.size() + last.size() && name.starts_with(first) && name.ends_with(last);
}

std::optional<std::size_t> NumberIn(std::string_view digits) {
    std::size_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return !digits.empty() && error == std::errc() && end == digits.data() + digits.size()
               ? std::optional(number)
               : std::nullopt;
}

/// Whether a run writes a file of that name: its payload, its undo, its statistics, or a binary.
bool IsWrittenName(std::string_view name) {
    using namespace CustomIdGeneration;
    return name == kPayloadName.string() || name == kUndoName.string() ||
           IsBetween(name, PrefixOf(kBinaryPackKind), kBinarySuffix) ||
           IsBetween(name, PrefixOf(kSnapshotStreamKind), kBinarySuffix) ||
           (IsBetween(name, kStatisticsPrefix, kStatisticsSuffix) &&
            NumberIn(name.substr(kStatisticsPrefix.size(),
                                 name.size() - kStatisticsPrefix.size() - kStatisticsSuffix.size())));
}

/// The version in the name of a pack that a run wrote; empty for a name that is no pack's.
std::optional<std::size_t> PackVersion(std::string_view name) {
    const std::string prefix = PrefixOf(CustomIdGeneration::kBinaryPackKind);
    if (!IsBetween(name, prefix, kBinarySuffix)) {
        return std::nullopt;
    }
    name.remove_suffix(kBinarySuffix.size());
    const std::size_t mark = name.rfind(kPackVersionMark);
    return mark != std::string_view::npos && mark >= prefix.size()
               ? NumberIn(name.substr(mark + kPackVersionMark.size()))
               : std::nullopt;
}

std::string Compact(const value& json) {
    return KivStringUtil::ToString(json.serialize());
}

bool WriteJsonFile(const OutputDirectory& directory, const fs::path& name, std::string_view compact) {
    return ReplaceWholeFile(directory, name, {StringUtil::PrettyJSONString(compact).Value()});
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
        TakeBackCutOffRun(directory_, TellsCauses());
    }
    std::optional<Opened> payload =
        directory_.IsHeld() ? OpenPayload(directory_, TellsCauses()) : std::nullopt;
    if (options.RequireEmptyOutputDirectory && payload) {
        Fail(kMustBeEmpty);
    }
    // Nothing else could be read as the earlier entries, and without them the run would write its packs
    // under the names of theirs.
    if (payload && !payload->facts.isRegular) {
        Fail(kPayloadNotRegular);
    }
    if (payload) {
        LoadPayload(std::move(payload->file));
    } else {
        RefuseMissingPayload();
    }
    if (directory_.IsHeld()) {
        RemoveLeftovers();
    }
    StartNextPayload();
}

// A run that did not deliver leaves the directory as it found it: no entry refers to the packs it made.
KivConsumerJSONDispatcher::~KivConsumerJSONDispatcher() {
    if (!isPayloadNamed_) {
        for (const auto& [name, file] : madePacks_) {
            directory_.RemoveIfSame(name, file);
        }
    }
}

bool KivConsumerJSONDispatcher::HoldDirectory() {
    if (!directory_.IsHeld()) {
        if (!directory_.TryHold()) {
            return false;
        }
        hasForeignPayload_ = fs::exists(directory_.Status(kPayloadName, /*followsLink=*/false));
        if (!hasForeignPayload_) {
            RefuseMissingPayload();
            RemoveLeftovers();
        }
    }
    if (hasForeignPayload_) {
        Fail(options_.RequireEmptyOutputDirectory ? kMustBeEmpty : kDirectoryInUse);
    }
    return true;
}

fs::path KivConsumerJSONDispatcher::BinaryName(const KivCustomId& id, const utility::string_t& revision) {
    return fs::path(revision.empty() ? id.Id() : id.Id() + _XPLATSTR('.') + revision) += kBinarySuffix;
}

void KivConsumerJSONDispatcher::RefuseMissingPayload() const {
    if (!directory_.IsHeld()) {
        return;
    }
    const fs::path snapshot = BinaryName(CustomIdGeneration::ForSnapshotStream(*exchange_), {});
    std::error_code failure;
    if (directory_.FactsAt(snapshot, &failure)) {
        Fail("Output directory cannot be written: output.payload.json is not there, though " +
             snapshot.string() +
             " is, which only a run that delivered its payload leaves. The payload and the binaries were not "
             "changed; put the payload back, or write into a directory of its own.");
    }
    if (failure != std::errc::no_such_file_or_directory) {
        FailOnFile(kBinaryNotRead, snapshot, failure);
    }
}

void KivConsumerJSONDispatcher::LoadPayload(OpenFile payload) {
    earlier_.emplace(std::move(payload));
    try {
        earlierOutline_ = OutlinePayload(*earlier_);
    } catch (const std::system_error& unread) {
        FailOnFile(kPayloadNotRead, kPayloadName, unread.code());
    }
    entries_ = earlierOutline_.entries;
}

// All are looked at before any is removed, so that a run that is refused changes nothing.
void KivConsumerJSONDispatcher::RemoveLeftovers() const {
    std::vector<fs::path> leftovers;
    for (fs::path& name : directory_.Names()) {
        const std::optional<fs::path> staged = StagedFile::StagedName(name);
        const std::optional<std::size_t> version = PackVersion(name.string());
        if ((staged && IsWrittenName(staged->string())) || (version && *version == earlierOutline_.entries)) {
            leftovers.push_back(std::move(name));
        }
    }
    std::ranges::sort(leftovers);
    for (const fs::path& name : leftovers) {
        if (!directory_.MayReplace(name)) {
            const std::optional<FileFacts> facts = directory_.FactsAt(name);
            RefuseLeftoverOfAnother(name, facts ? facts->owner : 0);
        }
    }
    for (const fs::path& name : leftovers) {
        directory_.Remove(name);
    }
}

// The earlier entries go into the next payload at once, so that the disk writes them while the run goes on.
// Where that fails, so does the payload's writing at the end.
void KivConsumerJSONDispatcher::StartNextPayload() {
    if (earlierOutline_.entries > 0) {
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

bool KivConsumerJSONDispatcher::TellsCauses() const {
    return options_.KivServiceSettings.LogVerbosity() >= KivConsumerLogVerbosityEnum::Summary;
}

void KivConsumerJSONDispatcher::TellCause(const fs::path& name, const std::error_code& reason,
                                          const std::string& more) const {
    if (TellsCauses() && eventManager_) {
        Vorn::TellCause(*eventManager_, name, reason, more);
    }
}

void KivConsumerJSONDispatcher::FailOnFile(const char* message, const fs::path& name,
                                           const std::error_code& reason) const {
    Vorn::FailOnFile(message, name, reason, TellsCauses(), eventManager_);
}

void KivConsumerJSONDispatcher::FailOnFile(const char* message, const StagedFile& file) const {
    FailOnFile(message, file.FailedName(), file.Failure());
}

void KivConsumerJSONDispatcher::DispatchClosureRequest(
    const std::shared_ptr<KivRelationshipClosureReader>& reader) {
    if (!reader) {
        return;
    }
    HoldDirectory();
    // The host reads the payload that the run loaded, through a descriptor of its own, whatever its name
    // leads to by now, once for all the queries of the run. A run that found no payload knows of no
    // relationships.
    if (earlier_ && !earlierRelationships_) {
        const UTF16String name = KivStringUtil::ToUTF16String((directory_.Path() / kPayloadName).native());
        std::error_code failure;
        const OpenFile::Stream payload = earlier_->AsStream(&failure);
        if (!payload) {
            throw FileException(name, failure);
        }
        earlierRelationships_.emplace(payload.get(), name);
    }
    std::vector<KivTestUtil::OutgoingRelationship> outgoing =
        earlierRelationships_ ? earlierRelationships_->Outgoing(reader->StartIds())
                              : std::vector<KivTestUtil::OutgoingRelationship>();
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
            FailOnFile(kBinaryNotWritten, *snapshot_);
        }
        return;
    }
    StagedFile pack(directory_, name);
    const bool isWritten = pack.Write(bytes) && pack.Commit();
    if (pack.HasName()) {
        madePacks_.emplace_back(name, KeptFile(*pack.ReleaseContent()));
    }
    if (!isWritten) {
        FailOnFile(kBinaryNotWritten, pack);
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
        FailOnFile(kBinaryNotRead, name, failure);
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
        if (!snapshot_->Commit()) {
            // A snapshot that has taken its name has delivered the run, whether the name has reached the
            // disk or not: the undo is left for the next run to tell which.
            if (!snapshot_->HasName()) {
                TakeBackOwnRun();
            }
            FailOnFile(kBinaryNotWritten, *snapshot_);
        }
        RemoveUndo();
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
    if (earlier_ && !earlierSize) {
        FailOnFile(kPayloadNotWritten, kPayloadName, failure);
    }
    if (!nextPayload_) {
        nextPayload_.emplace(directory_, kPayloadName);
    }
    const bool hasEarlierEntries = earlierOutline_.entries > 0;
    if (hasEarlierEntries && entries_ == earlierOutline_.entries) {
        return DeliverPayload({StagedFile::Range{*earlier_, earlierOutline_.entriesEnd, *earlierSize}});
    }
    const UTF8String indented = StringUtil::PrettyJSONString(newEntries_ += ']');
    newEntries_ = std::string();
    if (!hasEarlierEntries) {
        return DeliverPayload({indented.Value()});
    }
    DeliverPayload({",", std::string_view(indented.Value()).substr(1)});
}

// The undo tells the next payload by its digest, which is taken while the disk takes the bytes. What it reads
// is the earlier payload's, where it is not this run's own.
void KivConsumerJSONDispatcher::DeliverPayload(std::initializer_list<StagedFile::Piece> pieces) {
    StagedFile& payload = *nextPayload_;
    // The snapshot of a cancelled run may tell of objects that the payload lacks, so it is not committed.
    const bool takesSnapshot = snapshot_ && !isIncomplete_;
    std::future<std::optional<ContentDigest>> next;
    std::error_code unread;
    if (takesSnapshot) {
        next = std::async(std::launch::async | std::launch::deferred,
                          [&] { return DigestOfPieces(pieces, unread); });
    }
    if (!payload.Write(pieces)) {
        FailOnFile(kPayloadNotWritten, payload);
    }
    if (takesSnapshot) {
        const std::optional<ContentDigest> digest = next.get();
        if (!digest) {
            FailOnFile(kPayloadNotWritten, kPayloadName, unread);
        }
        KeepUndo(earlierOutline_.entries > 0 ? earlierOutline_.entriesEnd : 0, *digest);
    }
    const bool isCommitted = payload.Commit();
    isPayloadNamed_ = payload.HasName();
    if (!isCommitted) {
        // A payload that has taken its name, which has not reached the disk, is taken back where the run kept
        // its undo; one that never took it leaves nothing to take back.
        if (!isPayloadNamed_) {
            RemoveUndo();
        } else if (undo_) {
            TakeBackOwnRun();
        }
        FailOnFile(kPayloadNotWritten, payload);
    }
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
        // The payload has not taken its name, so an undo that has taken its own is of no use.
        if (file.HasName()) {
            directory_.RemoveIfSame(kUndoName, *file.Content());
        }
        FailOnFile(kPayloadNotWritten, file);
    }
    undo_ = KeptUndo{std::move(undo), *file.ReleaseContent()};
}

void KivConsumerJSONDispatcher::RemoveUndo() {
    if (undo_ && directory_.RemoveIfSame(kUndoName, undo_->file)) {
        undo_.reset();
    }
}

// The payload's first bytes are those of this run's own, which begins with the earlier one's.
std::error_code KivConsumerJSONDispatcher::TakeBackOwnPayload() const {
    const OpenFile& own = *nextPayload_->Content();
    std::error_code failure;
    if (!directory_.NameLeadsTo(kPayloadName, own, &failure)) {
        return failure ? failure : make_error_code(FileError::NotOwnFile);
    }
    return WriteBack(directory_, own, undo_->undo.kept, undo_->undo.rest);
}

void KivConsumerJSONDispatcher::TakeBackOwnRun() {
    if (const std::error_code reason = TakeBackOwnPayload()) {
        // Once another may hold the directory, that run may have taken the payload back already.
        TellCause(
            kPayloadName, reason,
            reason == FileError::NoLongerHeld
                ? "; output.undo is left as it stands for the run that holds the directory now, or the next, "
                  "which takes the payload back unless it has done so already"
                : "; output.undo is left for the next run, which takes the payload back");
        return;
    }
    isPayloadNamed_ = false;
    RemoveUndo();
}

/// The design has been delivered by now, so a failure is passed over.
void KivConsumerJSONDispatcher::WriteStatistics() const {
    value report;
    AddReport(report, KivConsumerLogVerbosityEnum::Bodies);
    WriteJsonFile(directory_, StatisticsName(entries_), Compact(report));
}

}  // namespace Vorn
