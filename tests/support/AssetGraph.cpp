/*
 * Keeps a graph of assets and relationships in memory, changes it by sync requests and renders it
 * as JSON that can be compared. Each stored asset is immutable behind a shared pointer: a change
 * builds a new one and swaps the pointer, so copies of the graph stay as they were. Relationships
 * are sorted by their two ends, which makes those that start at one asset a contiguous range. The
 * graph holds no bytes itself; `Verify` and `Content` look up references in the binaries that the
 * caller passes.
 */
#include "tests/support/AssetGraph.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <unordered_set>

namespace kivtest {
namespace {

using nlohmann::json;

/// A member that may be absent. Null iterates as an empty list.
const json& Member(const json& object, const char* key) {
    // Static, so that a reference to it can be returned. Looking up a key in null finds nothing,
    // so calls can be nested: `Member(Member(request, "assets"), "insert")` is null if either
    // level is absent.
    static const json kNull;
    const auto member = object.find(key);
    return member == object.end() ? kNull : *member;
}

const std::string& Text(const json& object, const char* key) {
    // Throws a JSON exception if the key is absent or its value is no string. The result lives
    // only as long as `object`.
    return object.at(key).get_ref<const std::string&>();
}

std::string EndsText(const std::pair<std::string, std::string>& ends) {
    return ends.first + " => " + ends.second;
}

json ChangedComponents(json components, const json& item) {
    const json& changes = Member(item, "components");
    // Insert and modify do the same: a named component replaces the whole old value or is added.
    // Removal comes last and ignores unknown keys. From {"a": 1, "b": 2}, modifying "b" to 3 and
    // removing "a" leaves {"b": 3}.
    for (const char* kind : {"insert", "modify"}) {
        if (const json& named = Member(changes, kind); !named.is_null()) {
            components.update(named);
        }
    }
    for (const json& key : Member(changes, "remove")) {
        components.erase(key.get<std::string>());
    }
    return components;
}

json NewAsset(const std::string& type) {
    return {{"type", type}, {"attributes", json::object()}, {"components", json::object()}};
}

std::shared_ptr<const json> ChangedAsset(json asset, const json& item) {
    for (const json& attribute : Member(item, "attributes")) {
        // The name becomes the key, and the operation belongs to the request rather than to the
        // state, so neither stays in the stored value.
        json& stored = asset["attributes"][Text(attribute, "name")] = attribute;
        stored.erase("name");
        stored.erase("operation");
    }
    asset["components"] = ChangedComponents(std::move(asset["components"]), item);
    return std::make_shared<const json>(std::move(asset));
}

/// Calls `visit` with every binary reference in `value`.
template <class Json>
void ForEachReference(Json& value, const auto& visit) {
    // A reference is an object with exactly these four keys; one with a fifth is searched for
    // references inside it. `visit` may replace the value, as there is no descent into it
    // afterwards.
    if (value.size() == 4 && value.contains("id") && value.contains("revisionId") &&
        value.contains("start") && value.contains("end")) {
        visit(value);
    } else if (value.is_structured()) {
        for (Json& child : value) {
            ForEachReference(child, visit);
        }
    }
}

struct Slice {
    // Points into the `Binaries` map that was searched, which must outlive the slice.
    const Binary& binary;
    std::size_t start;
    std::size_t count;
};

Slice Resolve(const json& reference, const Binaries& binaries) {
    const auto binary = binaries.find(Text(reference, "id") + "." + Text(reference, "revisionId"));
    const std::size_t start = reference.at("start");
    const std::size_t end = reference.at("end");
    // `end` is inclusive, so it must be less than the size, and a slice holds at least one byte:
    // start 2 and end 4 give 3 bytes. The check for a missing binary must stand first, because the
    // last one dereferences the iterator.
    if (binary == binaries.end() || start > end || end >= binary->second.Size()) {
        throw std::runtime_error("reference to bytes that don't exist: " + reference.dump());
    }
    return {binary->second, start, end - start + 1};
}

std::string ReadFile(const std::filesystem::path& path) {
    std::string bytes(std::filesystem::file_size(path), '\0');
    // Fails both when the file can't be opened and when it yields fewer bytes than its size
    // promised.
    if (!std::ifstream(path, std::ios::binary).read(bytes.data(), std::ssize(bytes))) {
        throw std::runtime_error("can't read " + path.string());
    }
    return bytes;
}

}  // namespace

std::size_t Binary::Size() const {
    std::size_t size = 0;
    for (const auto& part : parts) {
        // Each part must have arrived, since a null one would be dereferenced here and in `Read`.
        size += part->size();
    }
    return size;
}

std::string Binary::Read(std::size_t start, std::size_t count) const {
    std::string bytes;
    for (const auto& part : parts) {
        // Uses up `start` part by part. For "abc" and "defg" with start 4 and count 2, the first
        // part is skipped whole and leaves a start of 1, and the second gives "ef". The minimum
        // keeps the position within the part, where `append` would throw otherwise.
        const std::size_t skipped = std::min(start, part->size());
        bytes.append(*part, skipped, count - bytes.size());
        start -= skipped;
    }
    return bytes;
}

// The standard promises equal hashes only within one run of a program, so digests must not be
// stored and compared later.
std::string Digest(std::string_view bytes) {
    return std::to_string(bytes.size()) + " bytes, hash " +
           std::to_string(std::hash<std::string_view>{}(bytes));
}

void AssetGraph::Apply(std::span<const json> requests, const Binaries& binaries) {
    // Gathers one list across the requests, so that a step is complete for all of them before the
    // next begins. The items refer into `requests` and are not copies.
    const auto all = [&](const char* part, const char* list) {
        Items items;
        for (const json& request : requests) {
            const json& listed = Member(Member(request, part), list);
            items.insert(items.end(), listed.begin(), listed.end());
        }
        return items;
    };
    // Stands before the first change, so that this refusal leaves the graph untouched.
    if (!all("relationships", "modify").empty()) {
        throw std::runtime_error("a relationship can't be modified");
    }
    for (const json& request : requests) {
        // The last request that names a root wins; without one the old root stays.
        root_ = request.value("root", root_);
    }
    for (const json& schema : all("schemas", "insert")) {
        schemas_[Text(schema, "typeid")] = schema;
    }
    for (const json& item : all("assets", "insert")) {
        // An insert under a known id replaces the asset whole, with nothing of the old one kept.
        assets_[Text(item, "customId")] = ChangedAsset(NewAsset(Text(item, "type")), item);
    }
    for (const json& item : all("assets", "modify")) {
        ModifyAsset(item, binaries);
    }
    // Removes come before inserts, so that one fulfillment can replace a relationship. With ids
    // made of the ends, the old and the new one share an id, and the other order would remove
    // both.
    RemoveRelationships(all("relationships", "remove"));
    for (const json& item : all("relationships", "insert")) {
        InsertRelationship(item);
    }
    // Comes last, so that a removal also spreads along relationships inserted just now.
    RemoveAssets(all("assets", "remove"));
}

void AssetGraph::ModifyAsset(const json& item, const Binaries& binaries) {
    const std::string& id = Text(item, "id");
    if (!assets_.contains(id) && !binaries.contains(id)) {
        throw std::runtime_error("modify of the unknown asset " + id);
    }
    // A binary that has no asset yet gets a null entry here, which the next line fills from a new
    // asset.
    auto& asset = assets_[id];
    asset = ChangedAsset(asset ? *asset : NewAsset(""), item);
}

void AssetGraph::RemoveRelationships(const Items& items) {
    std::unordered_set<std::string> ids;
    for (const json& item : items) {
        ids.insert(Text(item, "id"));
    }
    // The map is keyed by ends while requests name ids, hence one pass over all entries. Unknown
    // ids are ignored.
    std::erase_if(relationships_, [&](const auto& entry) { return ids.contains(entry.second->id); });
}

void AssetGraph::InsertRelationship(const json& item) {
    const Ends ends(Text(item.at("from").at("asset"), "id"), Text(item.at("to").at("asset"), "id"));
    std::string id = ids_ == RelationshipIds::Ends
                         ? EndsText(ends)
                         : "relationship-" + std::to_string(++insertedRelationships_);
    // Replaces an earlier relationship between the same ends. With opaque ids the new one also has
    // a new id.
    relationships_[ends] = std::make_shared<const Relationship>(
        Relationship{std::move(id), Text(item, "type"), ChangedComponents(json::object(), item)});
}

void AssetGraph::RemoveAssets(const Items& items) {
    std::unordered_set<std::string> removed;
    for (const json& item : items) {
        std::unordered_set<std::string> spreadingTypes;
        for (const json& rule : Member(item, "removeRelationships")) {
            if (rule.value("removeAssets", false)) {
                spreadingTypes.insert(Text(rule, "type"));
            }
        }
        for (std::vector pending{Text(item, "id")}; !pending.empty();) {
            const std::string id = std::move(pending.back());
            pending.pop_back();
            // An asset that is already gone is skipped, which ends circles: for a => b => a, the
            // second visit to "a" erases nothing.
            if (assets_.erase(id) == 0) {
                continue;
            }
            removed.insert(id);
            // Relationships are still complete here, because they are erased only after the loop
            // over all items. Erasing them earlier would cut the paths along which a removal
            // spreads.
            for (const auto& [ends, relationship] : From(id)) {
                if (spreadingTypes.contains(relationship->type)) {
                    pending.push_back(ends.second);
                }
            }
        }
    }
    std::erase_if(relationships_, [&](const auto& entry) {
        return removed.contains(entry.first.first) || removed.contains(entry.first.second);
    });
}

std::ranges::subrange<AssetGraph::Relationships::const_iterator> AssetGraph::From(
    const std::string& asset) const {
    // Adding a zero character gives the smallest text greater than `asset`, so the range ends
    // right after its own entries: for "a", those of "a1" stay outside.
    return {relationships_.lower_bound({asset, ""}), relationships_.lower_bound({asset + '\0', ""})};
}

void AssetGraph::Verify(const Binaries& binaries) const {
    for (const Ends& ends : std::views::keys(relationships_)) {
        if (!assets_.contains(ends.first) || !assets_.contains(ends.second)) {
            throw std::runtime_error("dangling relationship " + EndsText(ends));
        }
    }
    for (const auto& asset : std::views::values(assets_)) {
        // References are looked for in the components of assets only, not in attributes or
        // relationships.
        ForEachReference(asset->at("components"),
                         [&](const json& reference) { Resolve(reference, binaries); });
    }
}

std::vector<json> AssetGraph::Outgoing(const std::string& asset) const {
    std::vector<json> records;
    for (const auto& [ends, relationship] : From(asset)) {
        json& record = records.emplace_back();
        record["id"] = relationship->id;
        record["type"] = relationship->type;
        record["from"]["asset"]["id"] = ends.first;
        record["to"]["asset"]["id"] = ends.second;
        if (!relationship->components.empty()) {
            record["components"]["data"]["insert"] = relationship->components;
        }
    }
    return records;
}

json AssetGraph::Content(const Binaries& binaries) const {
    json content = {{"root", root_},
                    {"schemas", schemas_},
                    {"assets", json::object()},
                    {"relationships", json::object()},
                    {"binaries", json::object()}};
    for (const auto& [id, asset] : assets_) {
        // A deep copy, so replacing references by digests leaves the shared asset alone. Equal
        // bytes then compare equal under different revision names.
        json& copy = content["assets"][id] = *asset;
        ForEachReference(copy["components"], [&](json& reference) {
            const Slice slice = Resolve(reference, binaries);
            reference = Digest(slice.binary.Read(slice.start, slice.count));
        });
        if (const auto binary = binaries.find(id); binary != binaries.end()) {
            content["binaries"][id] = Digest(binary->second.Read());
        }
    }
    for (const auto& [ends, relationship] : relationships_) {
        // The id is left out, since an opaque one depends on how many inserts came before.
        content["relationships"][EndsText(ends)] = {{"type", relationship->type},
                                                    {"from", ends.first},
                                                    {"to", ends.second},
                                                    {"components", relationship->components}};
    }
    return content;
}

json ReadDirectory(const std::filesystem::path& directory) {
    Binaries binaries;
    for (const auto& file : std::filesystem::directory_iterator(directory)) {
        if (file.is_regular_file() && file.path().extension() == ".bin") {
            // Only the last extension is dropped: "x.r1.bin" is stored as "x.r1", the name that
            // `Resolve` looks up.
            binaries[file.path().stem().string()].parts = {
                std::make_shared<const std::string>(ReadFile(file))};
        }
    }
    const json payload = json::parse(ReadFile(directory / "output.payload.json"));
    AssetGraph graph(AssetGraph::RelationshipIds::Ends);
    for (const json& entry : payload.get_ref<const json::array_t&>()) {
        // One request at a time, so that the fixed order of steps in `Apply` holds within an entry
        // and never across entries.
        graph.Apply({&entry, 1}, binaries);
    }
    return graph.Content(binaries);
}

}  // namespace kivtest
