#pragma once

#include <memory>

#include <cpprest/json.h>

#include "client/model/CreateExchangeRequest.h"
#include "host/kiv_util/TaskCreationHelper.h"

/// The tasks that find or make an exchange: in the helper's collection or, when that is empty, under the
/// older top-level path. One that succeeds leaves the exchange's record in `record`, as the service wrote it.
namespace Vorn::KivTaskCreation {

VORN_KIV_UTIL_API KivTask GetExchangeById(const TaskCreationHelper& helper,
                                          const utility::string_t& containerId,
                                          std::shared_ptr<web::json::value> record);

/// Fails unless exactly one exchange passes the filter.
VORN_KIV_UTIL_API KivTask GetExchange(const TaskCreationHelper& helper, const utility::string_t& filter,
                                      std::shared_ptr<web::json::value> record);

VORN_KIV_UTIL_API KivTask CreateExchange(const TaskCreationHelper& helper,
                                         std::shared_ptr<model::CreateExchangeRequest> request,
                                         std::shared_ptr<web::json::value> record);

}  // namespace Vorn::KivTaskCreation
