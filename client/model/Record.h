#pragma once

#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/seq/size.hpp>
#include <boost/preprocessor/seq/variadic_seq_to_seq.hpp>

#include "client/runtime/ModelBase.h"

// clang-format off
/// Declares a record of the service as its list of properties, each `(key, Key, Type)`:
///
///     KIV_RECORD(TypedRelation,
///         (asset,  Asset,  Shared<Entity>)
///         (pinned, Pinned, bool))
///
/// `Type` is `bool`, `int32_t` or one of the aliases of `Record`. A fourth element gives the JSON key where
/// that is not the accessors' stem. A property is a value and an is-set flag, with these accessors:
///
///     getAsset()    a copy, which for a nested record shares it; `isPinned()` for a boolean; for a list or a
///                   map a reference, through which it can be filled without touching the flag
///     assetIsSet()  the flag
///     setAsset(v)   stores the value and sets the flag
///     unsetAsset()  clears the flag; the value stays
///
/// The host library shares these classes, so the order and the types of the properties are fixed. A new
/// record's header must be added to Record.cpp.
#define KIV_RECORD(Class, properties)                                                                   \
    class Class final : public detail::Record<Class> {                                                  \
    public:                                                                                             \
        KIV_RECORD_FOR_EACH(KIV_RECORD_ACCESSORS, properties)                                           \
                                                                                                        \
    private:                                                                                            \
        friend Record;                                                                                  \
        static constexpr std::size_t kPropertyCount = BOOST_PP_SEQ_SIZE(BOOST_PP_VARIADIC_SEQ_TO_SEQ(properties)); \
        static void forEachProperty(auto& self, auto&& visit) {                                         \
            KIV_RECORD_FOR_EACH(KIV_RECORD_VISIT, properties)                                           \
        }                                                                                               \
        KIV_RECORD_FOR_EACH(KIV_RECORD_MEMBERS, properties)                                             \
    };                                                                                                  \
    KIV_RECORD_INSTANTIATE(Class)
// clang-format on

namespace norvane::kiv::client::model {

class Object;

namespace detail {

/// The conversions of every record that `KIV_RECORD` declares. No property is required and no value is
/// checked.
///
/// Writing covers the properties that are set: in JSON sorted by key, in a multipart form in declaration
/// order. Reading replaces each property that the input has, null aside, and leaves the others. A value of
/// the wrong type makes the result false and still sets its property, to whatever could be read.
///
/// A record has no lock: fill it on one thread, then hand it on.
template <class Derived>
class Record : public ModelBase {
public:
    void validate() override {}
    web::json::value toJson() const override;
    bool fromJson(const web::json::value& json) override;
    void toMultipart(std::shared_ptr<MultipartFormData> multipart,
                     const utility::string_t& prefix) const override;
    bool fromMultipart(std::shared_ptr<MultipartFormData> multipart,
                       const utility::string_t& prefix) override;

    /// Appends the text of `toJson().serialize()` without building the value in between, which costs more
    /// than the writing. A run measures every item that it sends this way, and a directory writes them.
    void appendJson(utility::string_t& text) const;

protected:
    using String = utility::string_t;
    using DateTime = utility::datetime;
    template <class T>
    using Shared = std::shared_ptr<T>;
    template <class T>
    using List = std::vector<T>;
    using ObjectMap = std::map<String, Shared<Object>>;

private:
    Derived& derived() { return static_cast<Derived&>(*this); }
    const Derived& derived() const { return static_cast<const Derived&>(*this); }
};

}  // namespace detail
}  // namespace norvane::kiv::client::model

// The rest is the machinery of KIV_RECORD.

#define KIV_RECORD_FOR_EACH(macro, properties) \
    BOOST_PP_SEQ_FOR_EACH(KIV_RECORD_APPLY, macro, BOOST_PP_VARIADIC_SEQ_TO_SEQ(properties))
#define KIV_RECORD_APPLY(state, macro, property) macro property

#define KIV_RECORD_FIRST(...) KIV_RECORD_FIRST_OF(__VA_ARGS__, )
#define KIV_RECORD_FIRST_OF(first, ...) first

#define KIV_RECORD_MEMBERS(key, Key, Type, ...) \
    Type key##_{};                              \
    bool key##IsSet_ = false;

#define KIV_RECORD_VISIT(key, Key, Type, ...)                                                  \
    visit(KIV_RECORD_FIRST(__VA_OPT__(_XPLATSTR(__VA_ARGS__), ) _XPLATSTR(#key)), self.key##_, \
          self.key##IsSet_);

// clang-format off
#define KIV_RECORD_ACCESSORS(key, Key, Type, ...)                                \
    KIV_RECORD_FIRST(KIV_RECORD_GETTER_OF_##Type)(key, Key, Type)                \
    bool key##IsSet() const { return key##IsSet_; }                              \
    void set##Key(Type value) { key##_ = std::move(value); key##IsSet_ = true; } \
    void unset##Key() { key##IsSet_ = false; }

#define KIV_RECORD_PREDICATE(key, Key, Type) Type is##Key() const { return key##_; }
#define KIV_RECORD_COPY(key, Key, Type)      Type get##Key() const { return key##_; }
#define KIV_RECORD_REFERENCE(key, Key, Type) Type& get##Key() { return key##_; } \
                                             const Type& get##Key() const { return key##_; }
// clang-format on

// The first word of a type picks its getter. The comma cuts off the template arguments that may follow.
#define KIV_RECORD_GETTER_OF_bool KIV_RECORD_PREDICATE,
#define KIV_RECORD_GETTER_OF_int32_t KIV_RECORD_COPY,
#define KIV_RECORD_GETTER_OF_String KIV_RECORD_COPY,
#define KIV_RECORD_GETTER_OF_DateTime KIV_RECORD_COPY,
#define KIV_RECORD_GETTER_OF_Shared KIV_RECORD_COPY,
#define KIV_RECORD_GETTER_OF_List KIV_RECORD_REFERENCE,
#define KIV_RECORD_GETTER_OF_ObjectMap KIV_RECORD_REFERENCE,

// Empty everywhere but in Record.cpp, so that the conversions are compiled once and not in every user.
#define KIV_RECORD_INSTANTIATE(Class)
