#pragma once

// The address of the crash-report service: "<scheme>://<public key>@<host>[:<port>]/<project>".
// Only https, or http to a loopback host, is accepted. The key is a secret of the build: it is
// never logged, and errors about a DSN never quote it.

#include <string>
#include <string_view>

#include "velmora/base/result.hpp"

namespace velmora::error_reporting {

struct Dsn {
    std::string scheme;
    std::string public_key;
    std::string host;  // with ":port" when one was given
    std::string project_id;

    // "<scheme>://<host>/api/<project>/envelope/"
    std::string envelope_url() const;
    // The value of the X-Sentry-Auth header (protocol version 7, the public key).
    std::string auth_header(std::string_view client_name) const;
};

Result<Dsn> parse_dsn(std::string_view text);

}  // namespace velmora::error_reporting
