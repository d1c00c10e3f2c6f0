#include "include/KivConsumerOptions.h"

#include "consumer/KivConsumerOptionsData.h"
#include "workflow/Fail.h"

namespace Vorn {
namespace {

std::unique_ptr<KivConsumerOptionsData> MakeData(bool isCreateMode) {
    return std::make_unique<KivConsumerOptionsData>(
        KivConsumerOptionsData{.IsCreateMode = isCreateMode, .RequireEmptyOutputDirectory = isCreateMode});
}

const KivServiceSettings& Checked(const KivServiceSettings* settings) {
    if (!settings) {
        Fail("SetKivServiceSettings: pKivServiceSettings must not be null.");
    }
    return *settings;
}

}  // namespace

KivConsumerOptions::KivConsumerOptions() : data_(MakeData(/*isCreateMode=*/true)) {}
KivConsumerOptions::~KivConsumerOptions() = default;

const KivServiceSettings* KivConsumerOptions::KivServiceSettings() const {
    return &data_->KivServiceSettings;
}

void KivConsumerOptions::SetKivServiceSettings(const Vorn::KivServiceSettings* settings) {
    data_->KivServiceSettings = Checked(settings);
}

const UTF16String& KivConsumerOptions::FulfillmentId() const {
    return data_->FulfillmentId;
}

void KivConsumerOptions::SetFulfillmentId(const UTF16String& id) {
    data_->FulfillmentId = id;
}

bool KivConsumerOptions::WantConvertIGeometricSetToKivGeometryContainer() const {
    return data_->WantConvertIGeometricSetToKivGeometryContainer;
}

void KivConsumerOptions::SetWantConvertIGeometricSetToKivGeometryContainer(bool want) {
    data_->WantConvertIGeometricSetToKivGeometryContainer = want;
}

const UnitScaleSettings* KivConsumerOptions::UnitScaleSettings() const {
    return data_->UnitScaleSettings.get();
}

void KivConsumerOptions::SetUnitScaleSettings(const EditableUnitScaleSettings* settings) {
    if (settings != data_->UnitScaleSettings.get()) {
        data_->UnitScaleSettings =
            settings ? std::make_unique<EditableUnitScaleSettings>(*settings) : nullptr;
    }
}

KivUpdateConsumerOptions::KivUpdateConsumerOptions() : data_(MakeData(/*isCreateMode=*/false)) {}
KivUpdateConsumerOptions::~KivUpdateConsumerOptions() = default;

const KivServiceSettings* KivUpdateConsumerOptions::KivServiceSettings() const {
    return &data_->KivServiceSettings;
}

void KivUpdateConsumerOptions::SetKivServiceSettings(const Vorn::KivServiceSettings* settings) {
    data_->KivServiceSettings = Checked(settings);
}

const UTF16String& KivUpdateConsumerOptions::FulfillmentId() const {
    return data_->FulfillmentId;
}

void KivUpdateConsumerOptions::SetFulfillmentId(const UTF16String& id) {
    data_->FulfillmentId = id;
}

bool KivUpdateConsumerOptions::WantConvertIGeometricSetToKivGeometryContainer() const {
    return data_->WantConvertIGeometricSetToKivGeometryContainer;
}

void KivUpdateConsumerOptions::SetWantConvertIGeometricSetToKivGeometryContainer(bool want) {
    data_->WantConvertIGeometricSetToKivGeometryContainer = want;
}

}  // namespace Vorn
