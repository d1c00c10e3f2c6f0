#pragma once

#include <string>

namespace Vorn {

/// Runs the host's assertion hook, then throws `GeneralException`. Every failure of the plug-in's own ends
/// here.
[[noreturn]] void Fail(const char* message);
[[noreturn]] void Fail(const std::string& message);

}  // namespace Vorn
