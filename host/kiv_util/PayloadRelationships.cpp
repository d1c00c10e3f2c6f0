#include "host/kiv_util/PayloadRelationships.h"

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <cpprest/json.h>
#include <rapidjson/filereadstream.h>
#include <rapidjson/reader.h>

namespace Vorn {

/// Reads the relationship changes of each entry from the stream of a payload's JSON, and applies them at
/// the entry's end. What a change must have and lacks, or has in the wrong kind, stops the reading.
class PayloadReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, PayloadReader> {
public:
    explicit PayloadReader(PayloadRelationships& relationships) : relationships_(relationships) {}

    // Every value, whatever its kind, is seen here

    bool StartObject() { return Open(Kind::Object); }
    bool StartArray() { return Open(Kind::Array); }
    bool EndObject(rapidjson::SizeType /*members*/) { return Close(); }
    bool EndArray(rapidjson::SizeType /*elements*/) { return Close(); }
    bool Key(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        Frame& frame = frames_.back();
        if (frame.place == Place::ComponentKeys) {
            const std::string_view key(text, length);
            if (utility::string_t name = Text(key); !insert_.componentKey || name < *insert_.componentKey) {
                insert_.componentKey = std::move(name);
            }
        } else if (frame.place != Place::Skipped) {
            frame.key.assign(text, length);
        }
        return true;
    }
    bool String(const char* text, rapidjson::SizeType length, bool /*copy*/) {
        return Scalar(Kind::String, std::string_view(text, length));
    }
    bool RawNumber(const char* /*text*/, rapidjson::SizeType /*length*/, bool /*copy*/) {
        return Scalar(Kind::OtherScalar);
    }
    bool Bool(bool value) { return Scalar(value ? Kind::True : Kind::OtherScalar); }
    bool Null() { return Scalar(Kind::Null); }
    bool Default() { return Scalar(Kind::OtherScalar); }

private:
    /// Where a value stands, as far as relationships care.
    enum class Place {
        Skipped,
        Document,
        Entries,
        Entry,
        Relationships,
        Inserts,
        Insert,
        InsertFrom,
        InsertFromAsset,
        InsertTo,
        InsertToAsset,
        InsertComponents,
        ComponentKeys,
        ComponentList,
        Removes,
        Remove,
        Assets,
        AssetRemoves,
        AssetRemove,
        Rules,
        Rule,
    };
    enum class Kind { Object, Array, String, True, Null, OtherScalar };

    struct Frame {
        Place place;
        std::string key;
    };

    /// Where a value of this kind goes in the innermost frame; nothing when it may not stand there.
    std::optional<Place> PlaceOf(Kind kind) const {
        const Frame& parent = frames_.back();
        const std::string_view key = parent.key;
        const bool isObject = kind == Kind::Object;
        const auto list = [&](Place place) -> std::optional<Place> {
            if (kind == Kind::Array) {
                return place;
            }
            return kind == Kind::Null ? std::optional(Place::Skipped) : std::nullopt;
        };
        const auto element = [&](Place place) -> std::optional<Place> {
            return isObject ? std::optional(place) : std::nullopt;
        };
        const auto member = [&](std::string_view name, Place place) {
            return key == name && isObject ? place : Place::Skipped;
        };
        switch (parent.place) {
            case Place::Document: return kind == Kind::Array ? std::optional(Place::Entries) : std::nullopt;
            case Place::Entries: return isObject ? Place::Entry : Place::Skipped;
            case Place::Entry:
                return key == "relationships" ? member(key, Place::Relationships)
                                              : member("assets", Place::Assets);
            case Place::Relationships:
                if (key == "insert") {
                    return list(Place::Inserts);
                }
                return key == "remove" ? list(Place::Removes) : Place::Skipped;
            case Place::Inserts: return element(Place::Insert);
            case Place::Insert:
                if (key == "from") {
                    return member(key, Place::InsertFrom);
                }
                return key == "to" ? member(key, Place::InsertTo)
                                   : member("components", Place::InsertComponents);
            case Place::InsertFrom: return member("asset", Place::InsertFromAsset);
            case Place::InsertTo: return member("asset", Place::InsertToAsset);
            case Place::InsertComponents:
                if (key == "insert" && kind == Kind::Array) {
                    return Place::ComponentList;
                }
                return member("insert", Place::ComponentKeys);
            case Place::ComponentList: return std::nullopt;  // Components are named, never listed.
            case Place::Removes: return element(Place::Remove);
            case Place::Assets: return key == "remove" ? list(Place::AssetRemoves) : Place::Skipped;
            case Place::AssetRemoves: return element(Place::AssetRemove);
            case Place::AssetRemove:
                return key == "removeRelationships" ? list(Place::Rules) : Place::Skipped;
            case Place::Rules: return isObject ? Place::Rule : Place::Skipped;
            default: return Place::Skipped;
        }
    }

    static utility::string_t Text(std::string_view text) {
        return utility::conversions::to_string_t(std::string(text));
    }

    bool Open(Kind kind) {
        const std::optional<Place> place = PlaceOf(kind);
        if (!place) {
            return false;
        }
        frames_.push_back({*place, {}});
        switch (*place) {
            case Place::Insert:
                insert_ = {};
                hasFrom_ = hasTo_ = hasType_ = false;
                break;
            case Place::Remove: removeId_.reset(); break;
            case Place::AssetRemove: assetRemove_ = {}; break;
            case Place::Rule: rule_ = {}; break;
            default: break;
        }
        return true;
    }

    bool Close() {
        const Place place = frames_.back().place;
        frames_.pop_back();
        switch (place) {
            case Place::Entry: relationships_.Apply(std::exchange(changes_, {})); return true;
            case Place::Insert:
                if (!hasFrom_ || !hasTo_ || !hasType_) {
                    return false;
                }
                changes_.relationshipInserts.push_back(std::move(insert_));
                return true;
            case Place::Remove:
                if (!removeId_) {
                    return false;
                }
                changes_.relationshipRemoves.push_back(std::move(*removeId_));
                return true;
            case Place::AssetRemove:
                if (!assetRemove_.id) {
                    return false;
                }
                changes_.assetRemoves.push_back(
                    {std::move(*assetRemove_.id), std::move(assetRemove_.cascadingTypes)});
                return true;
            case Place::Rule:
                if (rule_.removesAssets) {
                    if (!rule_.type) {
                        return false;
                    }
                    assetRemove_.cascadingTypes.insert(std::move(*rule_.type));
                }
                return true;
            default: return true;
        }
    }

    bool Scalar(Kind kind, std::string_view text = {}) {
        const std::optional<Place> place = PlaceOf(kind);
        if (!place) {
            return false;
        }
        const Frame& parent = frames_.back();
        const std::string_view key = parent.key;
        const bool isString = kind == Kind::String;
        // Where a text is wanted, nothing else will do.
        const auto take = [&](std::optional<utility::string_t>& into) {
            if (isString) {
                into = Text(text);
            }
            return isString;
        };
        const auto takeFlagged = [&](utility::string_t& into, bool& flag) {
            into = Text(text);
            return flag = isString;
        };
        switch (parent.place) {
            case Place::InsertFromAsset: return key != "id" || takeFlagged(insert_.from, hasFrom_);
            case Place::InsertToAsset: return key != "id" || takeFlagged(insert_.to, hasTo_);
            case Place::Insert: return key != "type" || takeFlagged(insert_.type, hasType_);
            case Place::Remove: return key != "id" || take(removeId_);
            case Place::AssetRemove: return key != "id" || take(assetRemove_.id);
            case Place::Rule:
                if (key == "removeAssets") {
                    rule_.removesAssets = kind == Kind::True;
                } else if (key == "type") {
                    rule_.type.reset();
                    take(rule_.type);
                }
                return true;
            default: return true;
        }
    }

    PayloadRelationships& relationships_;
    std::vector<Frame> frames_{{Place::Document, {}}};
    PayloadRelationships::Changes changes_;

    // The request that is being read
    PayloadRelationships::Changes::Insert insert_;
    bool hasFrom_ = false;
    bool hasTo_ = false;
    bool hasType_ = false;
    std::optional<utility::string_t> removeId_;
    struct {
        std::optional<utility::string_t> id;
        std::set<utility::string_t> cascadingTypes;
    } assetRemove_;
    struct {
        bool removesAssets = false;
        std::optional<utility::string_t> type;
    } rule_;
};

PayloadRelationships::PayloadRelationships(const std::filesystem::path& payload) {
#ifdef _WIN32
    std::FILE* const opened = _wfopen(payload.c_str(), L"rb");
#else
    std::FILE* const opened = std::fopen(payload.c_str(), "rb");
#endif
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(opened, std::fclose);
    if (!file) {
        throw web::json::json_exception("cannot open the payload");
    }
    std::vector<char> buffer(std::size_t{1} << 18);
    rapidjson::FileReadStream stream(file.get(), buffer.data(), buffer.size());
    PayloadReader reader(*this);
    // Its texts are not checked for UTF-8: they are only compared, and the consumer has checked the file.
    constexpr unsigned kFlags = rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseIterativeFlag;
    if (rapidjson::Reader().Parse<kFlags>(stream, reader).IsError() || std::ferror(file.get())) {
        throw web::json::json_exception("not a payload");
    }
}

void PayloadRelationships::AppendOutgoing(const KivCustomId& from,
                                          std::vector<KivTestUtil::OutgoingRelationship>& list) const {
    if (const auto node = nodes_.find(from.Id()); node != nodes_.end()) {
        for (const auto& [to, edge] : node->second.outgoing) {
            list.push_back({from, KivCustomId(IdFromKiv_t{}, to), edge.componentKey});
        }
    }
}

void PayloadRelationships::Apply(const Changes& changes) {
    for (const Id& id : changes.relationshipRemoves) {
        RemoveRelationship(id);
    }
    for (const Changes::Insert& insert : changes.relationshipInserts) {
        nodes_[insert.from].outgoing[insert.to] = {insert.type, insert.componentKey};
        nodes_[insert.to].incoming.insert(insert.from);
    }
    for (const Changes::AssetRemove& remove : changes.assetRemoves) {
        RemoveAsset(remove);
    }
}

void PayloadRelationships::RemoveRelationship(const Id& id) {
    const utility::string_t separator = KivTestUtil::kRelationshipIdSeparator;
    if (const auto split = id.find(separator); split != Id::npos) {
        const Id from = id.substr(0, split);
        const Id to = id.substr(split + separator.size());
        nodes_[from].outgoing.erase(to);
        nodes_[to].incoming.erase(from);
    }
}

void PayloadRelationships::RemoveAsset(const Changes::AssetRemove& request) {
    std::vector<Id> doomed{request.id};
    while (!doomed.empty()) {
        const auto removed = nodes_.extract(doomed.back());
        doomed.pop_back();
        if (!removed) {
            continue;
        }
        for (const Id& from : removed.mapped().incoming) {
            nodes_[from].outgoing.erase(removed.key());
        }
        for (const auto& [to, edge] : removed.mapped().outgoing) {
            nodes_[to].incoming.erase(removed.key());
            if (request.cascadingTypes.contains(edge.type)) {
                doomed.push_back(to);
            }
        }
    }
}

}  // namespace Vorn
