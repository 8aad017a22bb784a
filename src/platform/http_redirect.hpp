#pragma once
// The transport follows redirects itself, one checked hop at a time: these are the rules for
// what the next request is and whether it may be made at all.

#include <string>
#include <string_view>

#include "platform/error.hpp"
#include "platform/http.hpp"

namespace ostvane::http::redirect {

// Every POST sends a body, and so does any request given one (a GET too).
bool sendsBody(const Request& request);

// The request a redirect reply leads to, with libcurl's own rules for the method: after 301,
// 302 or 303 a POST becomes a GET and no request keeps its body; after any other code the request
// is repeated as it was. `target` is the absolute URL of the reply's Location. Refused, with a
// reason naming the target: a scheme other than http or https, a redirect that leaves https, and
// one that would send the body again to another origin (scheme, host, port).
Result<Request> next(const Request& current, int status, std::string_view target);

// Whether two absolute URLs have the same scheme, host and port (the default port of the scheme
// when none is written); URLs that do not parse are no origin.
bool sameOrigin(std::string_view a, std::string_view b);

}  // namespace ostvane::http::redirect
