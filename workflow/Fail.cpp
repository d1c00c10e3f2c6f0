/*
 * Reports a failure on standard error, under a lock, when assertions are enabled, and throws the
 * same message either way.
 */
#include "workflow/Fail.h"

#include <iostream>

#include "host/api/Exceptions.h"

namespace Vorn {

void Fail(const char* message) {
    if (AssertOption::IsAssertEnabled()) {
        const AssertMutexLockGuard guard;
        std::cerr << "KivConsumer: " << message << '\n';
    }
    throw GeneralException(message);
}

void Fail(const std::string& message) {
    Fail(message.c_str());
}

}  // namespace Vorn
