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

// Whether the transport can use the text as a proxy: "host:port" (taken as http) or a URL of
// http, https, socks4, socks4a, socks5 or socks5h with a host and nothing past the port. The
// reason never quotes the text, which may hold a password.
Status checkProxy(std::string_view proxy);
// The proxy as an absolute URL with the user and password in it, percent-encoded: the only form
// in which apt-get and dnf take proxy credentials (from http_proxy). Without a user, the proxy
// as given. The proxy must pass checkProxy.
std::string proxyWithCredentials(std::string_view proxy, std::string_view username, std::string_view password);

}  // namespace ostvane::http::url
