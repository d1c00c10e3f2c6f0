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
#include "host/kiv_util/KivTestUtil.h"

namespace Vorn {

/// Delivers a run into a directory, which must exist by the time the run writes. The directory is held for
/// this dispatcher alone (see `OutputDirectory`) from construction, or when it came later from the first time
/// the run needs it, to destruction; another that is made meanwhile is refused.
///
/// The run takes effect when its snapshot takes its name, after its payload has replaced the earlier one.
/// Packs are written before both, under names that no earlier entry refers to. Between the two commits the
/// directory holds a `PayloadUndo` (see there), which the next holder follows before it reads anything
/// (`TakeBackCutOffRun`). A holder also removes what cut-off runs left (`RemoveLeftovers`).
///
/// The earlier payload is opened once, its name not followed, and held: what the run carries over, keeps in
/// its undo and has the host's query read is that file, whatever its name leads to meanwhile.
///
/// Threads: the host's thread makes and calls this. An update starts two kinds of thread of its own at
/// construction: the earlier payload's check (`OutlinePayload`), whose threads are joined before the
/// constructor goes on, and one that puts the earlier entries on the disk (`StagedFile::Start`), which the
/// payload's writing at the end joins, or else the destructor. A run that takes its snapshot also has the
/// next payload's digest taken on a thread of its own while the disk takes the payload's bytes
/// (`DeliverPayload`), and waits for it before the undo is written. Where the system starts none of them,
/// the host's thread does their work itself.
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

    /// Refuses a run that found no payload where the directory holds a snapshot, which only a run that
    /// delivered its payload leaves: the payload was moved away, not never written, and its entries name
    /// the packs that a run without them would take for no one's. Fails where that cannot be told.
    void RefuseMissingPayload() const;
    /// Outlines the earlier payload, which it then holds.
    void LoadPayload(OpenFile payload);
    /// Removes what cut-off runs left: the temporaries of the files that a run writes, and the packs that a
    /// cut-off run of the payload that is there wrote, whose version is the number of its entries. A pack of
    /// a later version is named by a payload that was put away, and stays. No other run writes while this
    /// one holds the directory. Refused, before anything is removed, where this user may not remove one of
    /// them.
    void RemoveLeftovers() const;
    void StartNextPayload();
    void WritePayload();
    /// Writes the next payload's pieces, keeps its undo where the run takes its snapshot, and gives it its
    /// name. Fails where it cannot, leaving the payload as it was.
    void DeliverPayload(std::initializer_list<StagedFile::Piece> pieces);
    /// Keeps the undo of the payload that is about to take its name, which begins with `kept` bytes of the
    /// earlier one and goes on with `next`. Fails where it cannot.
    void KeepUndo(std::uint64_t kept, const ContentDigest& next);
    /// Takes back the payload that this run has just given its name; the reason where it cannot.
    [[nodiscard]] std::error_code TakeBackOwnPayload() const;
    /// Takes back the payload that this run has just given its name, and removes the undo; where it cannot,
    /// leaves the undo for the next run, and says so.
    void TakeBackOwnRun();
    /// Removes the undo that this run kept, if it did.
    void RemoveUndo();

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
    /// What the host read of the earlier payload's relationships, at the first query of the run.
    std::optional<KivTestUtil::HeldPayloadRelationships> earlierRelationships_;
    /// The next payload, started with the earlier entries.
    std::optional<StagedFile> nextPayload_;
    /// The array of this run's sync requests, not yet closed, as compact text.
    std::string newEntries_ = "[";
    /// Of the earlier payload and this run.
    std::size_t entries_ = 0;
    std::uint64_t allocatedPacks_ = 0;
    std::optional<StagedFile> snapshot_;
    ContentDigest stagedSnapshot_;
    /// The undo that this run keeps while its payload has taken its name and its snapshot has not, and its
    /// file, held open so that it is told from another that takes its name.
    struct KeptUndo {
        PayloadUndo undo;
        OpenFile file;
    };
    std::optional<KeptUndo> undo_;
    /// The packs that this run gave their names, which only this run's payload names.
    std::vector<std::pair<std::filesystem::path, KeptFile>> madePacks_;
    /// Whether this run's payload has its name, and was not taken back: the packs stay where it has.
    bool isPayloadNamed_ = false;
};

}  // namespace Vorn
