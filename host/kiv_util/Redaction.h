#pragma once

#include <cpprest/http_headers.h>
#include <cpprest/json.h>

// What makes a text, a record or an answer's headers fit for a log.

namespace Vorn {

/// Well-formed, and without the query and the user information of any URL in it, whether absolute
/// ("https://me:pw@host/path?sig=x"), scheme-relative ("//me:pw@host/path?sig=x") or relative
/// ("/path?sig=x"), and also where the URL is glued to the text before it.
///
/// A query begins at the first "?" that is directly followed by a character other than white space, as other
/// text seldom has it. Nobody can tell where a malformed URL ends, so everything behind the query goes as
/// well. User information is what an authority, from a "//" to the next "/", holds up to its last "@".
utility::string_t Redacted(const utility::string_t& text);

/// Every text in it redacted.
web::json::value Redacted(web::json::value json);

/// An object of all the names. Only a few headers that cannot hold a secret keep their values.
web::json::value Redacted(const web::http::http_headers& headers);

}  // namespace Vorn
