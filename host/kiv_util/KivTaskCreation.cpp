/*
 * Makes the tasks that look up or create an exchange. Each function returns a task whose body
 * sends the request when it runs, and Keep then stores the answer in the caller's record. An empty
 * collection id on the helper selects the calls that take no collection.
 */
#include "host/kiv_util/KivTaskCreation.h"

#include "client/api/ExchangeLookUps.h"
#include "client/api/ExchangesApi.h"

namespace Vorn::KivTaskCreation {
namespace {

using web::json::value;

// An answer without a text "id" counts as no answer, and record is then left as it was. This also
// covers a null value, which has no fields.
KivTaskResult Keep(value answer, value& record) {
    if (!answer.has_string_field(_XPLATSTR("id"))) {
        return KivTaskResult::NullResponseFailure();
    }
    record = std::move(answer);
    return KivTaskResult::Success();
}

/// `pick` finds the exchange in the answer.
KivTask LookUp(const TaskCreationHelper& helper, const utility::string_t& target,
               const api::Operation& operation, value (*pick)(const value&), std::shared_ptr<value> record) {
    // Captures copies, because the body runs after this function has returned and may run again
    // for another attempt; references to the arguments would be dangling by then.
    return helper.CreateTask([=, record = std::move(record)](const KivTask& task) {
        task.SetDescription(_XPLATSTR("GetExchange[") + target + _XPLATSTR(']'), KivTaskType::GetExchange);
        // The continuation holds its own share of record, so the target of the answer lives until
        // it arrives.
        return api::callForJson(task.APIClientForThisTask(), operation).then([=](const value& answer) {
            return Keep(pick(answer), *record);
        });
    });
}

value Itself(const value& answer) {
    return answer;
}

// Gives null unless the page has exactly one result, so a filter that matches none or two ends as
// a failure in Keep instead of picking one.
value OnlyResult(const value& page) {
    const utility::string_t key = _XPLATSTR("results");
    return page.has_array_field(key) && page.at(key).size() == 1 ? page.at(key).at(0) : value();
}

}  // namespace

KivTask GetExchangeById(const TaskCreationHelper& helper, const utility::string_t& containerId,
                        std::shared_ptr<value> record) {
    const utility::string_t& collection = helper.CollectionId();
    const api::Operation operation = collection.empty()
                                         ? api::lookup::getExchangeByIdOld(containerId)
                                         : api::lookup::getExchangeById(collection, containerId);
    return LookUp(helper, containerId, operation, Itself, std::move(record));
}

KivTask GetExchange(const TaskCreationHelper& helper, const utility::string_t& filter,
                    std::shared_ptr<value> record) {
    const utility::string_t& collection = helper.CollectionId();
    const api::Operation operation = collection.empty()
                                         ? api::lookup::getExchangesOld({}, {}, {}, filter)
                                         : api::lookup::getExchanges(collection, {}, {}, {}, filter);
    return LookUp(helper, filter, operation, OnlyResult, std::move(record));
}

KivTask CreateExchange(const TaskCreationHelper& helper,
                       std::shared_ptr<model::CreateExchangeRequest> request, std::shared_ptr<value> record) {
    // The request is shared with the body and not moved out of it, so that a further attempt can
    // send it again.
    return helper.CreateTask([collection = helper.CollectionId(), request = std::move(request),
                              record = std::move(record)](const KivTask& task) {
        task.SetDescription(_XPLATSTR("CreateExchange[") + collection + _XPLATSTR(']'),
                            KivTaskType::CreateExchange);
        task.LogRequest(request);
        const api::ExchangesApi exchanges(task.APIClientForThisTask());
        return (collection.empty() ? exchanges.createExchangeOld(request)
                                   : exchanges.createExchange(collection, request))
            .then([=](const std::shared_ptr<model::SpaceResponseSchema>& answer) {
                task.LogResponse(answer);
                // The record gets the model turned back into JSON, not the text that came from the
                // service, unlike the look-ups above.
                return Keep(answer->toJson(), *record);
            });
    });
}

}  // namespace Vorn::KivTaskCreation
