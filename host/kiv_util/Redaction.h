#pragma once

#include <cpprest/http_headers.h>
#include <cpprest/json.h>

// What makes a text, a record or an answer's headers fit for a log.

namespace Vorn {

/// Well-formed, and without the user information and the query of a URL in it. Nobody can tell where a
/// malformed URL ends, so everything behind the query goes as well.
utility::string_t Redacted(const utility::string_t& text);

/// Every text in it redacted.
web::json::value Redacted(web::json::value json);

/// An object of all the names. Only a few headers that cannot hold a secret keep their values.
web::json::value Redacted(const web::http::http_headers& headers);

}  // namespace Vorn
