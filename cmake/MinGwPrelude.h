// cpprestsdk's headers expect Microsoft's compiler on Windows. Included first, this makes MinGW-w64 accept them.
// The order matters.
#pragma once
#pragma GCC system_header

#define _NO_ASYNCRTIMP
#define _NO_PPLXIMP

#include <cassert>
#include <intrin.h>

#define _ASSERTE(condition) assert(condition)
#define __assume(condition) static_cast<void>(0)

#include <cpprest/details/cpprest_compat.h>
#undef CPPREST_NOEXCEPT
#define CPPREST_NOEXCEPT noexcept

#include <windows.h>
#undef C_ASSERT
#define C_ASSERT(condition) static_assert(condition)
