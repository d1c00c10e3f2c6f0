#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "consumer/KivConsumerDispatcher.h"
#include "consumer/directory/ContentDigest.h"
#include "consumer/directory/Files.h"
#include "consumer/directory/PayloadOutline.h"
#include "consumer/directory/PayloadUndo.h"

namespace Vorn {

/// Delivers a run into a directory, which must exist by the time the run writes. The directory is held for
/// this dispatcher alone (see `OutputDirectory`) from construction, or when it came later from the first time
/// the run needs it, to destruction; another that is made meanwhile is refused.
///
/// The run takes effect when its snapshot takes its name, after its payload has replaced the earlier one.
/// Packs are written before both, under names that no earlier entry refers to. Between the two commits the
/// directory holds a `PayloadUndo` (see there), which the next holder follows before it reads anything. A
/// holder also removes what cut-off runs left (`RemoveLeftovers`).
///
/// Threads: the host's thread makes and calls this. An update starts two kinds of thread of its own at
/// construction: the earlier payload's check (`OutlinePayload`), whose threads are joined before the
/// constructor goes on, and one that puts the earlier entries on the disk (`StagedFile::Start`), which the
/// payload's writing at the end joins, or else the destructor. Where the system starts none of them, the
/// host's thread does their work itself.
class KivConsumerJSONDispatcher final : public KivConsumerDispatcher, public SyncRequestTextSink {
public:
    KivConsumerJSONDispatcher(const KivConsumerOptionsData& options, const std::filesystem::path& directory);
    ~KivConsumerJSONDispatcher() override;

    std::shared_ptr<const KivExchangeData> ExchangeData() const override { return exchange_; }
    Vorn::SyncRequestLimits SyncRequestLimits() const override { return {}; }

    void BeginFulfillment(const EventManager* eventManager, const IUniverse* universe,
                          const IParameterUtility* parameterUtility) override;
    void DispatchClosureRequest(const std::shared_ptr<KivRelationshipClosureReader>& reader) override;
    void DispatchSyncRequest(std::shared_ptr<model::FulfillmentSyncRequest> request) override;
    Vorn::SyncRequestTextSink* TextSink() override { return this; }
    void DispatchSyncRequestText(SyncRequestText request) override;
    BinaryPackInfo AllocateNewBinaryPack() override;
    void DispatchBinary(BinaryObject binary) override;
    std::optional<std::vector<char>> DownloadBinary(const KivCustomId& id) override;
    void FinishDispatch() override;

private:
    static std::filesystem::path BinaryName(const KivCustomId& id, const utility::string_t& revision);

    /// Holds the directory if it has come since construction; false while it has not. It then fails for
    /// good when a payload came with it: that is another run's, which this one was not made to build on.
    bool HoldDirectory();
    /// Appends an entry to the payload, its text written by `write(std::string&)` into room of at least
    /// `size` bytes.
    template <class Write>
    void AppendEntry(std::size_t size, const Write& write);

    /// Removes what cut-off runs left: the temporaries of the files that a run writes, and the packs that a
    /// cut-off run of the payload that is there wrote, whose version is the number of its entries. A pack of
    /// a later version is named by a payload that was put away, and stays. No other run writes while this
    /// one holds the directory. Refused, before anything is removed, where this user may not remove one of
    /// them.
    void RemoveLeftovers() const;

    /// The undo that a cut-off run left, open, and its text.
    struct UndoFile {
        OpenFile file;
        std::string text;
    };
    /// Empty where there is none. Refused where what lies at its name is not one that this user's run
    /// could have followed, or that this user may remove; fails where it cannot be read.
    std::optional<UndoFile> ReadUndo() const;
    /// Takes back the payload of a run that was cut off before its snapshot took its name. Fails, changing
    /// neither the payload nor the binaries, where the undo is refused, or where what it tells of cannot be
    /// read.
    void TakeBackCutOffRun();
    /// A file of the directory, open, and its facts.
    struct Opened {
        OpenFile file;
        FileFacts facts;
    };
    /// The payload of the run that the undo tells of, where it is to be taken back; empty where that run got
    /// through, or the payload is the earlier one still.
    std::optional<Opened> CutOffPayload(const PayloadUndo& undo) const;
    std::optional<Opened> CutOffPayload(const IdentityUndo& undo) const;
    /// The payload of either form of undo; empty where there is none and was none before the run, or where
    /// it is the earlier one still. Refused unless it is a regular file that holds the kept bytes.
    std::optional<Opened> PayloadToTakeBack(std::uint64_t kept, const std::optional<std::string>& rest) const;
    /// Whether the payload goes on after the kept bytes with `rest`, and ends there: it is the earlier one.
    bool Ends(const OpenFile& payload, const FileFacts& facts, std::uint64_t kept,
              const std::optional<std::string>& rest) const;
    /// A snapshot that lies at its name, open; empty where nothing does. Refused where it cannot be told,
    /// or where a file of another kind lies there.
    std::optional<Opened> OpenSnapshot(const std::filesystem::path& name) const;
    /// Gives the directory the earlier payload, the first `kept` bytes of the open payload and `rest`, in
    /// place of it; without a rest, removes the open payload. The reason where it cannot.
    [[nodiscard]] std::error_code WriteBack(const OpenFile& payload, std::uint64_t kept,
                                            const std::optional<std::string>& rest) const;
    /// Takes back the payload that this run has just given its name; the reason where it cannot.
    [[nodiscard]] std::error_code TakeBackOwnPayload() const;
    /// Takes back the payload that this run has just given its name, and removes the undo; where it cannot,
    /// leaves the undo for the next run, and says so. Whether it took it back.
    bool TakeBackOwnRun();
    /// Keeps the undo of the payload that is about to take its name, which begins with `kept` bytes of the
    /// earlier one and goes on with `next`. Fails where it cannot.
    void KeepUndo(std::uint64_t kept, const ContentDigest& next);
    /// Removes the undo that this run kept, if it did.
    void RemoveUndo();

    /// The payload that lies at its name, open, its name not followed: what the run reads, carries over and
    /// asks the host about is this file, whatever its name meets meanwhile. Empty where nothing lies there,
    /// or the directory is not held yet. Refused where a link lies there; fails where it cannot be opened.
    std::optional<Opened> OpenPayload() const;
    /// Refuses a run that found no payload where the directory holds a snapshot, which only a run that
    /// delivered its payload leaves: the payload was moved away, not never written, and its entries name
    /// the packs that a run without them would take for no one's. Fails where that cannot be told.
    void RefuseMissingPayload() const;
    /// Outlines the earlier payload, which it then holds.
    void LoadPayload(OpenFile payload);
    void StartNextPayload();
    void WritePayload();
    /// Writes the next payload's pieces, keeps its undo where the run takes its snapshot, and gives it its
    /// name. Fails where it cannot, leaving the payload as it was.
    void DeliverPayload(std::initializer_list<StagedFile::Piece> pieces);
    /// Whether the file and the system's reason are told where a file cannot be used: from the log's
    /// verbosity 1.
    bool TellsCauses() const;
    /// Posts the file and the system's reason, and what `more` says, in an event, where they are told.
    void TellCause(const std::filesystem::path& name, const std::error_code& reason,
                   const std::string& more = {}) const;
    /// Fails with `message`, which callers may rely on. Where causes are told, the file and the system's
    /// reason are told too: in an event first, or before the run has begun, in the message.
    [[noreturn]] void FailOnFile(const char* message, const std::filesystem::path& name,
                                 const std::error_code& reason) const;
    /// As above, with the file that the staged file's failure is of, and its reason.
    [[noreturn]] void FailOnFile(const char* message, const StagedFile& file) const;
    void WriteStatistics() const;

    OutputDirectory directory_;
    const EventManager* eventManager_ = nullptr;
    bool hasForeignPayload_ = false;
    std::shared_ptr<const KivExchangeData> exchange_ = KivExchangeData::CreateDummy();
    /// The payload that the directory held, and what it is known to hold: it is read at construction and
    /// carried over into the next payload as its text stands.
    std::optional<OpenFile> earlier_;
    PayloadOutline earlierOutline_;
    /// The next payload, started with the earlier entries.
    std::optional<StagedFile> nextPayload_;
    /// The array of this run's sync requests, not yet closed, as compact text.
    std::string newEntries_ = "[";
    /// Of the earlier payload and this run.
    std::size_t entries_ = 0;
    std::uint64_t allocatedPacks_ = 0;
    std::optional<StagedFile> snapshot_;
    ContentDigest stagedSnapshot_;
    /// Kept while the payload has taken its name and the snapshot has not.
    std::optional<PayloadUndo> undo_;
    /// The undo's file, held open so that it is told from another that takes its name.
    std::optional<OpenFile> undoFile_;
    /// The packs that this run gave their names, which a payload that never took its name leaves unused.
    std::vector<std::pair<std::filesystem::path, KeptFile>> madePacks_;
    /// Whether the payload that refers to them has taken its name, and was not taken back.
    bool isDelivered_ = false;
};

}  // namespace Vorn
