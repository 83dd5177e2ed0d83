#include "velmora/error_reporting/dsn.hpp"

#include <algorithm>
#include <cctype>

#include "velmora/http/client.hpp"

namespace velmora::error_reporting {

std::string Dsn::envelope_url() const {
    return scheme + "://" + host + "/api/" + project_id + "/envelope/";
}

std::string Dsn::auth_header(std::string_view client_name) const {
    std::string out = "Sentry sentry_version=7, sentry_client=";
    out.append(client_name).append(", sentry_key=").append(public_key);
    return out;
}

Result<Dsn> parse_dsn(std::string_view text) {
    // Errors never quote the text: it holds the project's key.
    Dsn dsn;
    const auto scheme_end = text.find("://");
    if (scheme_end == std::string_view::npos) return Err("the DSN has no scheme");
    dsn.scheme = std::string(text.substr(0, scheme_end));
    if (dsn.scheme != "https" && dsn.scheme != "http")
        return Err("the DSN's scheme is not http(s)");
    auto rest = text.substr(scheme_end + 3);
    const auto at = rest.find('@');
    const auto first_slash = rest.find('/');
    if (at == std::string_view::npos || (first_slash != std::string_view::npos && at > first_slash))
        return Err("the DSN has no public key");
    auto key = rest.substr(0, at);
    // A secret part (deprecated by the service) is never used.
    if (auto colon = key.find(':'); colon != std::string_view::npos) key = key.substr(0, colon);
    if (key.empty() || !std::all_of(key.begin(), key.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) != 0;
        }))
        return Err("the DSN's public key is not valid");
    dsn.public_key = std::string(key);
    rest = rest.substr(at + 1);
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return Err("the DSN has no host or project");
    dsn.host = std::string(rest.substr(0, slash));
    auto path = rest.substr(slash + 1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // The project id is the last path segment; segments before it are the service's prefix.
    const auto last = path.rfind('/');
    std::string_view project = last == std::string_view::npos ? path : path.substr(last + 1);
    if (project.empty() ||
        !std::all_of(project.begin(), project.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Err("the DSN's project id is not a number");
    if (last != std::string_view::npos) dsn.host.append("/").append(path.substr(0, last));
    dsn.project_id = std::string(project);
    if (dsn.host.find_first_of("?#@ ") != std::string::npos || dsn.host.back() == ':' ||
        dsn.host.front() == ':')
        return Err("the DSN's host is not valid");
    Status allowed = http::check_url_allowed(dsn.envelope_url());
    if (!allowed.ok())
        return Err(Error("the DSN's address is not allowed", std::move(allowed).error()));
    return dsn;
}

}  // namespace velmora::error_reporting
