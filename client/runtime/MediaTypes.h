#pragma once

#include <cpprest/details/basic_types.h>

namespace norvane::kiv::client::media {

inline constexpr utility::char_t kAnything[] = _XPLATSTR("*/*");
inline constexpr utility::char_t kJson[] = _XPLATSTR("application/json");
/// The service's own flavour of JSON, always in UTF-8.
inline constexpr utility::char_t kChangeSet[] = _XPLATSTR("application/vnd.changeset+json");
inline constexpr utility::char_t kMultipart[] = _XPLATSTR("multipart/form-data");
inline constexpr utility::char_t kUrlEncoded[] = _XPLATSTR("application/x-www-form-urlencoded");

/// The Content-Type of a multipart form whose parts are set off by `boundary`.
inline utility::string_t multipartWith(const utility::string_t& boundary) {
    return kMultipart + (_XPLATSTR("; boundary=") + boundary);
}

}  // namespace norvane::kiv::client::media
