/*
 * Gives each exception class a copy of its own type and holds the process-wide state of the
 * assertion reports.
 */
#include "host/api/Exceptions.h"

#include <atomic>

namespace Vorn {
namespace {

std::atomic<bool> assertEnabled;
std::mutex assertMutex;

}  // namespace

// Copies as the class named here, so a derived class needs its own `Clone` to keep its type.
std::shared_ptr<const Exception> GeneralException::Clone() const {
    return std::make_shared<GeneralException>(*this);
}

std::shared_ptr<const Exception> HttpException::Clone() const {
    return std::make_shared<HttpException>(*this);
}

// An error code of zero tests as false and selects the message without a reason.
FileException::FileException(UTF16String fileName, std::error_code reason)
    : Exception(reason ? "Unable to read the file " + StringUtil::ToUTF8(fileName).Value() + ": " +
                             reason.message()
                       : "Unable to use the file " + StringUtil::ToUTF8(fileName).Value()),
      fileName_(std::move(fileName)),
      reason_(reason) {}

std::shared_ptr<const Exception> FileException::Clone() const {
    return std::make_shared<FileException>(*this);
}

bool AssertOption::IsAssertEnabled() {
    return assertEnabled;
}

void AssertOption::SetAssertEnabled(bool enabled) {
    assertEnabled = enabled;
}

// The mutex is held until the guard is destroyed.
AssertMutexLockGuard::AssertMutexLockGuard() : lock_(assertMutex) {}

}  // namespace Vorn
