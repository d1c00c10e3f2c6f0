#pragma once

#include <memory>

#include "consumer/SyncRequestLimits.h"
#include "host/api/ModelingServiceSettings.h"
#include "host/kiv_util/RetryPolicy.h"
#include "include/KivServiceSettings.h"
#include "workflow/BinaryUploadSettings.h"

namespace Vorn {

/// The limits and delays of a run. No caller can change them; tests do, so as not to fill a real pack or
/// sleep through a real back-off.
struct Tuning {
    SyncRequestLimits serviceLimits{.maximumBytes = 10'000'000, .maximumItems = 1'000};
    BinaryUploadSettings uploads;
    BackOff backOff;
};

/// What both option classes hold, and what the rest of the plug-in sees of them.
struct KivConsumerOptionsData {
    bool IsCreateMode;
    /// Whether a directory that already holds a payload is refused.
    bool RequireEmptyOutputDirectory;
    bool WantConvertIGeometricSetToKivGeometryContainer = false;
    std::unique_ptr<EditableUnitScaleSettings> UnitScaleSettings;
    UTF16String FulfillmentId;
    EditableKivServiceSettings KivServiceSettings;
    Tuning tuning;
};

}  // namespace Vorn
