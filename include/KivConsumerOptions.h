#pragma once

#include <memory>

#include "host/api/Consumer.h"
#include "include/KivServiceSettings.h"

namespace Vorn {

struct KivConsumerOptionsData;

/// The options of a `KivConsumer`. They must outlive it.
class KIV_CONSUMER_API KivConsumerOptions : public BaseOptions {
public:
    KivConsumerOptions();
    ~KivConsumerOptions() override;

    /// Never null.
    const Vorn::KivServiceSettings* KivServiceSettings() const;
    /// Keeps a copy. Throws `GeneralException` for null.
    void SetKivServiceSettings(const Vorn::KivServiceSettings* settings);

    /// The open fulfillment to write into, from `KivFulfillmentUtil::StartFulfillment`.
    const UTF16String& FulfillmentId() const;
    void SetFulfillmentId(const UTF16String& id);

    /// Null unless set.
    const Vorn::UnitScaleSettings* UnitScaleSettings() const;
    /// Keeps a copy; null for none.
    void SetUnitScaleSettings(const EditableUnitScaleSettings* settings);

    /// Whether a geometric set becomes one asset with its children in it. If not, which is the default, the
    /// set is unsupported and each child is an asset. Keep it the same for a design and all its updates.
    bool WantConvertIGeometricSetToKivGeometryContainer() const;
    void SetWantConvertIGeometricSetToKivGeometryContainer(bool want);

    /// For the plug-in itself.
    KivConsumerOptionsData* Data() { return data_.get(); }

private:
    std::unique_ptr<KivConsumerOptionsData> data_;
};

/// The options of a `KivUpdateConsumer`: those of `KivConsumerOptions`, less the unit scale.
class KIV_CONSUMER_API KivUpdateConsumerOptions : public BaseOptions {
public:
    KivUpdateConsumerOptions();
    ~KivUpdateConsumerOptions() override;

    const Vorn::KivServiceSettings* KivServiceSettings() const;
    void SetKivServiceSettings(const Vorn::KivServiceSettings* settings);

    const UTF16String& FulfillmentId() const;
    void SetFulfillmentId(const UTF16String& id);

    bool WantConvertIGeometricSetToKivGeometryContainer() const;
    void SetWantConvertIGeometricSetToKivGeometryContainer(bool want);

    KivConsumerOptionsData* Data() { return data_.get(); }

private:
    std::unique_ptr<KivConsumerOptionsData> data_;
};

}  // namespace Vorn
