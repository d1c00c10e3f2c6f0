#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kivtest {

/// The bytes of a binary, in the parts in which they arrived. Copies share them.
struct Binary {
    std::vector<std::shared_ptr<const std::string>> parts;

    std::size_t Size() const;
    std::string Read(std::size_t start = 0, std::size_t count = std::string::npos) const;
};

/// Binaries by name: "<id>.<revision>" for what a reference can name, and "<id>" for the current bytes of one
/// that stands by itself, such as the snapshot.
using Binaries = std::map<std::string, Binary>;

/// What stands for `bytes` in a graph's content: a text with their length and hash.
std::string Digest(std::string_view bytes);

/// The root, schemas, assets and relationships of an exchange. Two assets have at most one relationship in
/// each direction. Copies share the assets' data. Failures are `std::runtime_error`s, or for a malformed
/// request `nlohmann::json::exception`s.
class AssetGraph {
public:
    enum class RelationshipIds {
        Ends,    ///< "<from> => <to>", as in an output directory
        Opaque,  ///< to be learnt only from `Outgoing`, as in the service
    };

    explicit AssetGraph(RelationshipIds ids) : ids_(ids) {}

    /// Applies the sync requests of one fulfillment: all schemas, then all asset inserts, asset modifies,
    /// relationship removes, relationship inserts and asset removes. A removal spreads along the types marked
    /// `removeAssets`, to any depth. Modifying what is neither an asset nor one of `binaries` throws, and
    /// leaves the graph half changed.
    void Apply(std::span<const nlohmann::json> requests, const Binaries& binaries);

    /// Throws if a relationship lacks an end, or a binary reference its bytes.
    void Verify(const Binaries& binaries) const;

    /// The relationships that start at `asset`, as the service lists them in a closure.
    std::vector<nlohmann::json> Outgoing(const std::string& asset) const;

    /// The graph in a form that is equal for equal designs, however they came about:
    ///
    ///     {"root": <id>,
    ///      "schemas":       {<typeid>: <schema>},
    ///      "assets":        {<id>: {"type", "attributes": {<name>: ...}, "components": {<key>: ...}}},
    ///      "relationships": {"<from> => <to>": {"type", "from", "to", "components"}},
    ///      "binaries":      {<id of an asset that is a binary>: <digest>}}
    ///
    /// A binary reference is replaced by the `Digest` of the bytes it names. Throws if they are missing.
    nlohmann::json Content(const Binaries& binaries) const;

private:
    using Ends = std::pair<std::string, std::string>;
    struct Relationship {
        std::string id;
        std::string type;
        nlohmann::json components;
    };
    using Relationships = std::map<Ends, std::shared_ptr<const Relationship>>;
    using Items = std::vector<std::reference_wrapper<const nlohmann::json>>;

    void ModifyAsset(const nlohmann::json& item, const Binaries& binaries);
    void RemoveRelationships(const Items& items);
    void InsertRelationship(const nlohmann::json& item);
    void RemoveAssets(const Items& items);
    std::ranges::subrange<Relationships::const_iterator> From(const std::string& asset) const;

    RelationshipIds ids_;
    std::size_t insertedRelationships_ = 0;
    std::string root_;
    nlohmann::json schemas_ = nlohmann::json::object();
    std::map<std::string, std::shared_ptr<const nlohmann::json>> assets_;
    Relationships relationships_;
};

/// The `AssetGraph::Content` of an output directory, each entry of whose payload file counts as a
/// fulfillment. A relationship without an end is kept: a directory has them for unsupported objects.
nlohmann::json ReadDirectory(const std::filesystem::path& directory);

}  // namespace kivtest
