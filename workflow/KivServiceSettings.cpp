/*
 * Keeps the consumer settings in a separate block behind `data_`, read through the base class and
 * changed through the editable subclass. Copying clones the block, so later edits to one object do
 * not reach the other, while moving hands the block over and leaves the source without one. The
 * proxy URL stands apart: its getter and setter both go to `KivUtil`, so it is not among the
 * values that a copy takes along.
 */
#include "include/KivServiceSettings.h"

#include "host/kiv_util/KivUtil.h"
#include "workflow/Fail.h"

namespace Vorn {

// These are the values of a newly constructed object, before any setter has run.
struct KivServiceSettingsData {
    KivConsumerLogVerbosityEnum LogVerbosity = KivConsumerLogVerbosityEnum::Off;
    std::uint32_t MaximumRequestReattempts = 4;
    std::uint32_t RequestTimeout = 30;
    // Not owned. Copies of the settings point to the same helper, and nothing here deletes it, so
    // it has to outlive them all.
    ITokenHelper* TokenHelper = nullptr;
    NameValuePairSetW CustomHeaders;
    UTF16String CollectionId;
};

KivServiceSettings::KivServiceSettings() : data_(std::make_unique<KivServiceSettingsData>()) {}
// The null test lets a moved-from object be copied; the copy then has no block either.
KivServiceSettings::KivServiceSettings(const KivServiceSettings& other)
    : data_(other.data_ ? std::make_unique<KivServiceSettingsData>(*other.data_) : nullptr) {}
KivServiceSettings::KivServiceSettings(KivServiceSettings&& other) noexcept = default;
KivServiceSettings::~KivServiceSettings() = default;

KivServiceSettings& KivServiceSettings::operator=(const KivServiceSettings& other) {
    // The clone is made as a temporary and then moved in, so if making it throws, this object
    // keeps its old values. The test merely spares a needless clone on self-assignment.
    if (this != &other) {
        *this = KivServiceSettings(other);
    }
    return *this;
}

KivServiceSettings& KivServiceSettings::operator=(KivServiceSettings&& other) noexcept = default;

// This reference, like that of `CustomHeaders`, points into the block and is good only while the
// block lives; assigning to the object replaces it. The getters need a block, so a moved-from
// object must be assigned to before it is read.
const UTF16String& KivServiceSettings::CollectionId() const {
    return data_->CollectionId;
}

const NameValuePairSetW& KivServiceSettings::CustomHeaders() const {
    return data_->CustomHeaders;
}

KivConsumerLogVerbosityEnum KivServiceSettings::LogVerbosity() const {
    return data_->LogVerbosity;
}

std::uint32_t KivServiceSettings::MaximumRequestReattempts() const {
    return data_->MaximumRequestReattempts;
}

std::uint32_t KivServiceSettings::RequestTimeout() const {
    return data_->RequestTimeout;
}

ITokenHelper* KivServiceSettings::TokenHelper() const {
    return data_->TokenHelper;
}

UTF16String KivServiceSettings::ProxyUrl() const noexcept {
    return KivUtil::ProxyUrl();
}

EditableKivServiceSettings::EditableKivServiceSettings() = default;
EditableKivServiceSettings::EditableKivServiceSettings(const KivServiceSettings& other)
    : KivServiceSettings(other) {}
EditableKivServiceSettings::EditableKivServiceSettings(KivServiceSettings&& other) noexcept
    : KivServiceSettings(std::move(other)) {}
EditableKivServiceSettings::EditableKivServiceSettings(const EditableKivServiceSettings& other) = default;
EditableKivServiceSettings::EditableKivServiceSettings(EditableKivServiceSettings&& other) noexcept = default;
EditableKivServiceSettings::~EditableKivServiceSettings() = default;

EditableKivServiceSettings& EditableKivServiceSettings::operator=(const KivServiceSettings& other) {
    // The base operator is called by name because `*this = other` would choose this same overload
    // and recurse without end.
    KivServiceSettings::operator=(other);
    return *this;
}

EditableKivServiceSettings& EditableKivServiceSettings::operator=(KivServiceSettings&& other) noexcept {
    KivServiceSettings::operator=(std::move(other));
    return *this;
}

EditableKivServiceSettings& EditableKivServiceSettings::operator=(const EditableKivServiceSettings& other) =
    default;
EditableKivServiceSettings& EditableKivServiceSettings::operator=(
    EditableKivServiceSettings&& other) noexcept = default;

void EditableKivServiceSettings::SetCollectionId(const UTF16String& id) noexcept {
    data_->CollectionId = id;
}

void EditableKivServiceSettings::SetCustomHeaders(const NameValuePairSetW& headers) noexcept {
    data_->CustomHeaders = headers;
}

void EditableKivServiceSettings::SetLogVerbosity(KivConsumerLogVerbosityEnum verbosity) {
    data_->LogVerbosity = verbosity;
}

// Zero is allowed and leaves a single try, as the first one is not counted.
void EditableKivServiceSettings::SetMaximumRequestReattempts(std::uint32_t reattempts) {
    data_->MaximumRequestReattempts = reattempts;
}

void EditableKivServiceSettings::SetProxyUrl(const UTF16String& url) noexcept {
    KivUtil::SetProxyUrl(url);
}

void EditableKivServiceSettings::SetRequestTimeout(std::uint32_t seconds) {
    // The check comes before the store, so a refused call leaves the previous timeout in force.
    if (seconds == 0) {
        Fail("KivConsumer::SetRequestTimeout: Timeout must be greater than zero.");
    }
    data_->RequestTimeout = seconds;
}

void EditableKivServiceSettings::SetTokenHelper(ITokenHelper* helper) {
    data_->TokenHelper = helper;
}

}  // namespace Vorn
