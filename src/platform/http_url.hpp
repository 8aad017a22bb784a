#pragma once
// The checks the transport makes on a request's URL before libcurl sees it, and the forms in
// which the URL and the method appear in error texts.

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace ostvane::http::url {

// "Get", "Post", "Head": the method as error texts name it.
std::string operationName(std::string_view method);
// The URL with a password in it replaced by "***", so an error never shows the secret.
std::string redact(std::string_view url);
// The lower-case scheme ("http" or "https") of a URL with a host; otherwise
// `unsupported protocol scheme "ftp"` or "http: no Host in request URL".
Result<std::string> checkTarget(std::string_view url);

}  // namespace ostvane::http::url
