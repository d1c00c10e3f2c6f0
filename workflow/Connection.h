#pragma once

#include <memory>

#include "host/kiv_util/KivExchangeData.h"
#include "host/kiv_util/TaskCreationHelper.h"
#include "include/KivServiceSettings.h"

// How the Cloud dispatcher and the fulfillment functions get from an exchange URL to the exchange.

namespace Vorn {

TaskCreationHelper MakeTaskCreationHelper(const KivServiceSettings& settings,
                                          const utility::string_t& exchangeUrl, KivLogOptionEnum logOption,
                                          BackOff backOff = {});

/// Reads the exchange and waits for it. Null when it cannot be read; throws `GeneralException` for a URL that
/// names none.
std::shared_ptr<KivExchangeData> GetExchange(const utility::string_t& exchangeUrl,
                                             const TaskCreationHelper& helper);

}  // namespace Vorn
