/*
 * Plays an exchange service in memory. A fulfillment collects sync requests and uploaded binaries,
 * and `Finish` applies them together or not at all. Public methods lock `mutex_`, and the private
 * ones rely on it being held. A binary goes through `CreateBinaries`, `PutPart` for each part and
 * `FinishUploads` before its fulfillment can be finished. Closures and download links show only
 * what has been committed.
 */
#include "tests/support/Exchange.h"

#include <algorithm>
#include <array>

namespace kivtest {
namespace {

using nlohmann::json;

constexpr std::size_t kMaxSyncItems = 1'000;
constexpr std::size_t kMaxParts = 500;

std::size_t CountItems(const json& request) {
    std::size_t count = 0;
    for (const json& part : request) {
        // Counts the entries of all lists in a request. Three asset inserts and two asset modifies
        // make 5, while a plain text such as the root counts nothing.
        if (part.is_object()) {
            for (const json& list : part) {
                count += list.size();
            }
        }
    }
    return count;
}

}  // namespace

json Exchange::Start() {
    const std::scoped_lock lock(mutex_);
    const std::string id = NewId("fulfillment-");
    fulfillments_.try_emplace(id);
    return Record(id);
}

json Exchange::Status(const std::string& fulfillmentId) {
    const std::scoped_lock lock(mutex_);
    return Record(fulfillmentId);
}

void Exchange::Sync(const std::string& fulfillmentId, json request) {
    if (!request.is_object()) {
        throw Violation(400, "the request is not an object");
    }
    // Exactly 1000 items still pass. The checks need only the request, so they run before the lock
    // is taken.
    if (const std::size_t count = CountItems(request); count > kMaxSyncItems) {
        throw Violation(413, "too many items: " + std::to_string(count));
    }
    const std::scoped_lock lock(mutex_);
    // Only stored here. A mistake such as modifying an unknown asset shows in `Finish`.
    WorkOn(fulfillmentId).syncs.push_back(std::move(request));
}

json Exchange::Finish(const std::string& fulfillmentId, bool applies) {
    const std::scoped_lock lock(mutex_);
    Fulfillment& fulfillment = Find(fulfillmentId);
    // Covers deleted fulfillments too, as that state comes after `Finished`.
    if (fulfillment.state >= State::Finished) {
        throw Refusal(409, "the fulfillment is closed");
    }
    try {
        if (applies) {
            Commit(fulfillment);
        }
    } catch (const std::exception& error) {
        // The state is not changed on this path, so a fulfillment that fails to commit stays open.
        throw Violation(422, error.what());
    }
    // Drops the collected requests and revisions but leaves `uploads_` alone, because `Download`
    // reads from there.
    fulfillment = {.state = State::Finished};
    return Record(fulfillmentId);
}

void Exchange::Commit(const Fulfillment& fulfillment) {
    // Works on copies of the binaries and the graph, so that an error on the way leaves the
    // exchange as it was. Copies share the bytes and are cheap.
    Binaries binaries = binaries_;
    for (const auto& [id, revision] : fulfillment.revisions) {
        const Upload& upload = uploads_.at(revision);
        if (!upload.finished) {
            throw std::runtime_error("unfinished binary " + id);
        }
        // Stores the bytes under two names: for id "b" and revision "revision-7" these are
        // "b.revision-7" for references and "b" for the current state. Older revisions keep their
        // own names, so references to them still resolve.
        binaries[id] = binaries[id + "." + revision] = upload.binary;
    }
    AssetGraph graph = graph_;
    graph.Apply(fulfillment.syncs, binaries);
    graph.Verify(binaries);

    // All checks are done by now, and only here does the exchange itself change.
    graph_ = std::move(graph);
    binaries_ = std::move(binaries);
    for (const auto& [id, revision] : fulfillment.revisions) {
        currentRevisions_[id] = revision;
    }
}

void Exchange::Discard(const std::string& fulfillmentId) {
    const std::scoped_lock lock(mutex_);
    Fulfillment& fulfillment = Find(fulfillmentId);
    if (fulfillment.state == State::Finished) {
        throw Refusal(409, "the fulfillment is finished");
    }
    fulfillment = {.state = State::Deleted};
    // A part that arrives later finds no upload and is refused.
    std::erase_if(uploads_, [&](const auto& entry) { return entry.second.fulfillmentId == fulfillmentId; });
}

json Exchange::CreateBinaries(const std::string& fulfillmentId, const json& request) {
    const std::scoped_lock lock(mutex_);
    Fulfillment& fulfillment = WorkOn(fulfillmentId);
    json answers = json::array();
    for (const json& item : request.at("binaries")) {
        const std::string id = item.at("id");
        std::string revision = item.value("revisionId", "");
        // Without a revision the item starts a new upload; with one it asks for more links to an
        // existing upload. If an id is started twice in a fulfillment, `revisions` keeps the last,
        // and `Commit` takes only that one.
        if (revision.empty()) {
            revision = fulfillment.revisions[id] = NewId("revision-");
            uploads_[revision] = {.fulfillmentId = fulfillmentId, .binaryId = id};
        }
        auto& parts = FindUpload(fulfillmentId, id, revision).binary.parts;
        json& answer = answers.emplace_back(json{{"id", id}, {"revisionId", revision}});
        if (item.value("includeUploadUrl", false)) {
            const std::size_t count = item.at("parts");
            // The first request for links fixes the number of parts. Later ones must name the same
            // number, so that the resize below can't drop parts that have arrived.
            if (count == 0 || count > kMaxParts || (!parts.empty() && parts.size() != count)) {
                throw Violation(400, "wrong number of parts for " + id + ": " + std::to_string(count));
            }
            // New slots are null until `PutPart` fills them.
            parts.resize(count);
            for (std::size_t part = 0; part < count; ++part) {
                answer["uploadUrls"].push_back(sign_(revision, part));
            }
        }
    }
    return {{"binaries", std::move(answers)}};
}

void Exchange::PutPart(const std::string& revision, std::size_t part,
                       const std::shared_ptr<const std::string>& arrived) {
    if (arrived->empty()) {
        throw Violation(400, "the part is empty");
    }
    std::unique_lock lock(mutex_);
    const auto upload = uploads_.find(revision);
    if (upload == uploads_.end()) {
        throw Violation(409, "the fulfillment is closed");
    }
    // Called for its check: the upload outlives a finished fulfillment, but nothing may be put
    // into it any more.
    WorkOn(upload->second.fulfillmentId);
    // Throws for a part number beyond the slots, and for any part before links were requested.
    auto& slot = upload->second.binary.parts.at(part);
    if (!slot) {
        slot = arrived;
        return;
    }
    // Putting the same bytes again is accepted, as a client may repeat a request. The copied
    // pointer keeps the earlier bytes alive while the comparison runs without the lock.
    const auto earlier = slot;
    lock.unlock();
    if (*earlier != *arrived) {
        throw Violation(409, "the part was put before, with other bytes");
    }
}

json Exchange::FinishUploads(const std::string& fulfillmentId, const json& request) {
    const std::scoped_lock lock(mutex_);
    WorkOn(fulfillmentId);
    json answers = request.at("binaries");
    for (json& item : answers) {
        Upload& upload = FindUpload(fulfillmentId, item.at("id"), item.at("revisionId"));
        const auto& parts = upload.binary.parts;
        // No slots means that no links were ever requested, and a null slot that its part has not
        // arrived. Once an upload is finished all its slots are full, so a later put can only be
        // compared and never changes it.
        if (parts.empty() || std::count(parts.begin(), parts.end(), nullptr) > 0) {
            throw Violation(409, "missing parts of " + upload.binaryId);
        }
        upload.finished = true;
        item["status"] = "FINISHED";
    }
    return {{"binaries", std::move(answers)}};
}

json Exchange::FirstClosurePage(const json& request) {
    const std::scoped_lock lock(mutex_);
    const json emptyPage = {{"relationships", json::array()}, {"pagination", {{"limit", pageSize_}}}};
    json first = emptyPage;
    json* page = &first;
    for (const json& start : request.at("startAssets")) {
        for (json& relationship : graph_.Outgoing(start.at("assetId"))) {
            // Looks before adding, so a page gets a cursor only if something follows. With a page
            // size of 2, five relationships make pages of 2, 2 and 1, and two relationships make
            // one page without a cursor.
            if (page->at("relationships").size() == pageSize_) {
                // With characters that come back only if the client encodes them.
                const std::string cursor = NewId("page+&=");
                (*page)["pagination"]["cursor"] = cursor;
                // Later pages are built now and stored, so changes to the graph between two
                // requests don't shift them.
                page = &(closurePages_[cursor] = emptyPage);
            }
            page->at("relationships").push_back(std::move(relationship));
        }
    }
    return first;
}

json Exchange::LaterClosurePage(const std::string& cursor) {
    const std::scoped_lock lock(mutex_);
    if (!closurePages_.contains(cursor)) {
        throw Violation(400, "unknown cursor " + cursor);
    }
    // The page stays stored, so a cursor can be used again.
    return closurePages_.at(cursor);
}

json Exchange::DownloadUrls(const json& request) {
    const std::scoped_lock lock(mutex_);
    json answers = json::array();
    for (const json& item : request.at("binaries")) {
        const std::string id = item.at("id");
        const auto current = currentRevisions_.find(id);
        const std::string revision =
            item.value("revisionId", current == currentRevisions_.end() ? "" : current->second);
        // Looks in the committed binaries, so an upload of an open fulfillment has no link yet.
        if (!binaries_.contains(id + "." + revision)) {
            throw Refusal(400, "no such binary");
        }
        answers.push_back(
            {{"id", id}, {"revisionId", revision}, {"downloadUrl", sign_(revision, std::nullopt)}});
    }
    return {{"binaries", std::move(answers)}};
}

std::string Exchange::Download(const std::string& revision) {
    std::unique_lock lock(mutex_);
    // Copies the pointers to the parts under the lock and joins the bytes after it, so that a long
    // download doesn't hold up other calls.
    const Binary binary = uploads_.at(revision).binary;
    lock.unlock();
    return binary.Read();
}

json Exchange::Content() {
    const std::scoped_lock lock(mutex_);
    return graph_.Content(binaries_);
}

Exchange::Fulfillment& Exchange::Find(const std::string& fulfillmentId) {
    // Leaves the state alone, unlike `WorkOn`, and so serves status queries and closing.
    if (!fulfillments_.contains(fulfillmentId)) {
        throw Refusal(404, "no such fulfillment");
    }
    return fulfillments_.at(fulfillmentId);
}

Exchange::Fulfillment& Exchange::WorkOn(const std::string& fulfillmentId) {
    if (!fulfillments_.contains(fulfillmentId)) {
        throw Violation(404, "no such fulfillment");
    }
    Fulfillment& fulfillment = fulfillments_.at(fulfillmentId);
    if (fulfillment.state >= State::Finished) {
        throw Violation(409, "the fulfillment is closed");
    }
    // The first piece of work moves a fulfillment out of its initial state, even if the calling
    // method fails afterwards.
    fulfillment.state = State::InProgress;
    return fulfillment;
}

Exchange::Upload& Exchange::FindUpload(const std::string& fulfillmentId, const std::string& binaryId,
                                       const std::string& revision) {
    const auto upload = uploads_.find(revision);
    // The revision alone finds the upload; the other two must match, so that one fulfillment can't
    // touch the uploads of another.
    if (upload == uploads_.end() || upload->second.fulfillmentId != fulfillmentId ||
        upload->second.binaryId != binaryId) {
        throw Violation(404, "no revision \"" + revision + "\" of " + binaryId + " in the fulfillment");
    }
    return upload->second;
}

json Exchange::Record(const std::string& fulfillmentId) {
    // Indexed by the number of the state, so the texts must keep the order of the enumeration.
    static constexpr std::array kStates{"INITIAL", "IN_PROGRESS", "FINISHED", "DELETED"};
    const State state = Find(fulfillmentId).state;
    return {{"id", fulfillmentId}, {"status", kStates.at(static_cast<std::size_t>(state))}};
}

std::string Exchange::NewId(const char* prefix) {
    // One counter serves fulfillments, revisions and cursors, so no number is given out twice.
    return prefix + std::to_string(++lastId_);
}

}  // namespace kivtest
