#pragma once

#include "client/api/Operation.h"

/// The rows of the `ExchangesApi` operations that find an exchange, for a caller that hands them to
/// `callForJson`.
namespace norvane::kiv::client::api::lookup {

Operation getExchangeById(const utility::string_t& collectionId, const utility::string_t& exchangeId);

Operation getExchangeByIdOld(const utility::string_t& exchangeId);

Operation getExchanges(const utility::string_t& collectionId, boost::optional<int32_t> limit,
                       const boost::optional<utility::string_t>& cursor,
                       const boost::optional<utility::string_t>& sort,
                       const boost::optional<utility::string_t>& filters);

Operation getExchangesOld(boost::optional<int32_t> limit, const boost::optional<utility::string_t>& cursor,
                          const boost::optional<utility::string_t>& sort,
                          const boost::optional<utility::string_t>& filters);

}  // namespace norvane::kiv::client::api::lookup
