// Which names the development server answers to: a request's Host header must
// name this machine by a loopback name or address (with the network opened, also
// by its own addresses or host name), and an Origin header must be such a site.
// This stops pages that point their own host name at 127.0.0.1 (DNS rebinding)
// and pages of other sites. Called by net/httpserver.cpp for each request.
#pragma once

#include <string_view>

// authority: "name", "name:port", "[v6]" or "[v6]:port".
bool httpserver_host_allowed(std::string_view authority, bool listen_all);
// origin: "scheme://authority"; "null" and anything without a scheme is refused.
bool httpserver_origin_allowed(std::string_view origin, bool listen_all);
