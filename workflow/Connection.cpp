/*
 * Turns consumer settings and an exchange URL into the helper that service tasks are created with,
 * and reads the exchange record through such a helper. The caller makes the helper first and
 * passes it in, so the read runs under its settings. The read blocks until its task has ended.
 */
#include "workflow/Connection.h"

#include "host/kiv_util/KivStringUtil.h"
#include "host/kiv_util/KivTaskCreation.h"
#include "host/kiv_util/KivUtil.h"
#include "workflow/Fail.h"

namespace Vorn {

TaskCreationHelper MakeTaskCreationHelper(const KivServiceSettings& settings,
                                          const utility::string_t& exchangeUrl, KivLogOptionEnum logOption,
                                          BackOff backOff) {
    // The setting counts repeats, so the first try is added: 4 reattempts give 5 attempts.
    // Widening to 64 bits comes first, or the largest 32-bit value would wrap to 0.
    const std::uint64_t attempts = std::uint64_t{settings.MaximumRequestReattempts()} + 1;
    return {settings.TokenHelper(),
            ComponentRoleEnum::Consumer,
            KivUtil::ParseEndpoint(exchangeUrl),
            KivStringUtil::ToKivString(settings.CollectionId()),
            settings.RequestTimeout(),
            attempts,
            logOption,
            settings.CustomHeaders(),
            backOff};
}

std::shared_ptr<KivExchangeData> GetExchange(const utility::string_t& exchangeUrl,
                                             const TaskCreationHelper& helper) {
    const utility::string_t filter = KivUtil::ParseExchangeFilter(exchangeUrl);
    const utility::string_t containerId = KivUtil::ParseExchangeContainerId(exchangeUrl);
    if (!web::uri::validate(exchangeUrl) || (filter.empty() && containerId.empty())) {
        Fail("Invalid GET exchange URL.");
    }

    const auto json = std::make_shared<web::json::value>();
    // A filter wins over a container id when the URL gives both.
    const KivTask task = filter.empty() ? KivTaskCreation::GetExchangeById(helper, containerId, json)
                                        : KivTaskCreation::GetExchange(helper, filter, json);
    model::SpaceResponse record;
    try {
        // The task fills `json`, so it is parsed only after `Get()` has returned success.
        if (!task.Get().Succeeded() || !record.fromJson(*json)) {
            return nullptr;
        }
    } catch (const web::json::json_exception&) {
        // A date of the wrong type is the one flaw that a record throws for.
        return nullptr;
    }
    return KivExchangeData::PopulateFrom(record, KivUtil::ParseEndpoint(exchangeUrl));
}

}  // namespace Vorn
