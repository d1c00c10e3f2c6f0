#pragma once

#ifdef _WIN32
#define VORN_EXPORT __declspec(dllexport)
#define VORN_IMPORT __declspec(dllimport)
#else
#define VORN_EXPORT __attribute__((visibility("default")))
#define VORN_IMPORT VORN_EXPORT
#endif

// One macro for each shared library. The build defines <library>_EXPORTS while it compiles that library.

#ifdef vorn_api_EXPORTS
#define VORN_API VORN_EXPORT
#else
#define VORN_API VORN_IMPORT
#endif

#ifdef vorn_kiv_util_EXPORTS
#define VORN_KIV_UTIL_API VORN_EXPORT
#else
#define VORN_KIV_UTIL_API VORN_IMPORT
#endif

#ifdef kiv_consumer_EXPORTS
#define KIV_CONSUMER_API VORN_EXPORT
#else
#define KIV_CONSUMER_API VORN_IMPORT
#endif
