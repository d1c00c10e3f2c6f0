#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>

#include "host/api/Strings.h"

namespace Vorn {

/// Which component of a translation speaks.
enum class ComponentRoleEnum : std::uint32_t { Unknown = 0, Consumer = 3 };

/// The base of everything that the host and its plug-ins throw.
class VORN_API Exception : public std::exception {
public:
    const char* what() const noexcept override { return message_.Value().c_str(); }
    const UTF8String& Message() const { return message_; }

    ComponentRoleEnum Reporter() const { return reporter_; }
    void SetReporter(ComponentRoleEnum reporter) { reporter_ = reporter; }

    /// A copy of the same dynamic type, for whoever keeps the exception beyond its handler.
    virtual std::shared_ptr<const Exception> Clone() const = 0;

protected:
    explicit Exception(UTF8String message) : message_(std::move(message)) {}

private:
    UTF8String message_;
    ComponentRoleEnum reporter_ = ComponentRoleEnum::Unknown;
};

class VORN_API GeneralException : public Exception {
public:
    explicit GeneralException(UTF8String message) : Exception(std::move(message)) {}
    const UTF8String& ErrorStringDump() const { return Message(); }
    std::shared_ptr<const Exception> Clone() const override;
};

/// How a failure to allocate memory is told, by the plug-in and its hosts alike.
inline constexpr auto kOutOfMemory = "out of memory";

/// A call to a service that failed for good.
class VORN_API HttpException : public Exception {
public:
    explicit HttpException(UTF8String message) : Exception(std::move(message)) {}
    const UTF8String& ErrorStringDump() const { return Message(); }
    std::shared_ptr<const Exception> Clone() const override;
};

/// A file that could not be used: one that could not be opened or read, for the system's `Reason`, or one
/// whose content is not what it should be, without a reason.
class VORN_API FileException : public Exception {
public:
    explicit FileException(UTF16String fileName, std::error_code reason = {});
    const UTF16String& FileName() const { return fileName_; }
    const std::error_code& Reason() const { return reason_; }
    std::shared_ptr<const Exception> Clone() const override;

private:
    UTF16String fileName_;
    std::error_code reason_;
};

/// A debugging aid for the whole process, off at first: while it is on, a plug-in names each failure on the
/// standard error stream before it throws. It changes no behaviour.
namespace AssertOption {

VORN_API bool IsAssertEnabled();
VORN_API void SetAssertEnabled(bool enabled);

}  // namespace AssertOption

/// Keeps the assertion reports of different threads apart.
class VORN_API AssertMutexLockGuard {
public:
    AssertMutexLockGuard();

private:
    std::lock_guard<std::mutex> lock_;
};

}  // namespace Vorn
