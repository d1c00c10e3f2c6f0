#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/AssetGraph.h"

namespace kivtest {

/// An error answer that a correct client can meet.
struct Refusal : std::runtime_error {
    Refusal(int httpStatus, const std::string& reason) : std::runtime_error(reason), status(httpStatus) {}
    int status;
};

/// An error answer that only a faulty client meets.
struct Violation : Refusal {
    using Refusal::Refusal;
};

/// The state and rules of one exchange of a `KivService`, without the HTTP. Requests and answers are the JSON
/// of the wire. A refusal is thrown, and so is the JSON library's exception for a malformed request. Any
/// thread may call.
class Exchange {
public:
    /// Gives the storage URL for putting a part of a revision or, without a part, for downloading it.
    using Signer = std::function<std::string(const std::string& revision, std::optional<std::size_t> part)>;

    Exchange(Signer sign, std::size_t pageSize) : sign_(std::move(sign)), pageSize_(pageSize) {}

    nlohmann::json Start();
    nlohmann::json Status(const std::string& fulfillmentId);
    void Sync(const std::string& fulfillmentId, nlohmann::json request);
    /// A refused finish changes nothing, and leaves the fulfillment open. One that does not apply its syncs
    /// only closes it.
    nlohmann::json Finish(const std::string& fulfillmentId, bool applies = true);
    void Discard(const std::string& fulfillmentId);

    /// An item without a revision gets a new one, which supersedes its earlier ones in the fulfillment.
    nlohmann::json CreateBinaries(const std::string& fulfillmentId, const nlohmann::json& request);
    void PutPart(const std::string& revision, std::size_t part,
                 const std::shared_ptr<const std::string>& arrived);
    nlohmann::json FinishUploads(const std::string& fulfillmentId, const nlohmann::json& request);

    // These see only what finished fulfillments have left.

    nlohmann::json FirstClosurePage(const nlohmann::json& request);
    nlohmann::json LaterClosurePage(const std::string& cursor);
    nlohmann::json DownloadUrls(const nlohmann::json& request);
    std::string Download(const std::string& revision);
    nlohmann::json Content();

private:
    enum class State { Initial, InProgress, Finished, Deleted };
    struct Fulfillment {
        State state = State::Initial;
        std::vector<nlohmann::json> syncs;
        /// The latest revision of each of its binaries, by id.
        std::map<std::string, std::string> revisions;
    };
    struct Upload {
        std::string fulfillmentId;
        std::string binaryId;
        /// A part that has yet to arrive is null.
        Binary binary;
        bool finished = false;
    };

    // These expect the lock to be held.
    Fulfillment& Find(const std::string& fulfillmentId);
    Fulfillment& WorkOn(const std::string& fulfillmentId);
    Upload& FindUpload(const std::string& fulfillmentId, const std::string& binaryId,
                       const std::string& revision);
    void Commit(const Fulfillment& fulfillment);
    nlohmann::json Record(const std::string& fulfillmentId);
    std::string NewId(const char* prefix);

    const Signer sign_;
    const std::size_t pageSize_;

    std::mutex mutex_;
    std::size_t lastId_ = 0;
    std::map<std::string, Fulfillment> fulfillments_;
    /// By revision, which is unique in the exchange.
    std::map<std::string, Upload> uploads_;
    /// By cursor. A page is kept after reading, since its answer may get lost.
    std::map<std::string, nlohmann::json> closurePages_;

    AssetGraph graph_{AssetGraph::RelationshipIds::Opaque};
    Binaries binaries_;
    std::map<std::string, std::string> currentRevisions_;
};

}  // namespace kivtest
