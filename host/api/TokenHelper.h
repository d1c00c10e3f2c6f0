#pragma once

#include "host/api/Strings.h"

namespace Vorn {

/// Supplies the access tokens of a service. It is called from the threads that send requests: one call at a
/// time for each consumer, so a helper that several consumers share must lock. An exception fails that
/// attempt.
class VORN_API ITokenHelper {
public:
    virtual ~ITokenHelper() = default;

    virtual UTF8String AccessToken() = 0;
    /// Replaces a token that the service has refused, and returns the new one.
    virtual UTF8String RefreshAccessToken() = 0;
};

}  // namespace Vorn
