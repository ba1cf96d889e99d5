/*
 * Decides whether a Host or Origin value names this machine. strip_port first reduces an authority
 * to its bare host. localhost and any loopback literal are then accepted outright. Only when
 * listen_all is set are the machine's host name, that name with .local, and the numeric addresses
 * of its interfaces looked up and compared without regard to case. Origin values are cut down to
 * their authority and then take the same path.
 */
#include "net/httpserver_names.h"

#include <SDL.h>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix)
{
    // Case-insensitive prefix test; the length check comes first so the comparison never reads
    // past the end of text.
    return text.size() >= prefix.size() && SDL_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool loopback_address(std::string_view host)
{
    char text[INET6_ADDRSTRLEN + 1];
    // inet_pton needs a terminated string, so the view is copied into a local buffer; a host too
    // long for any address text is refused before the copy.
    if (host.empty() || host.size() >= sizeof text) {
        return false;
    }
    std::memcpy(text, host.data(), host.size());
    text[host.size()] = 0;
    in_addr v4{};
    if (inet_pton(AF_INET, text, &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text, &v6) == 1) {
        if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
        return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
    }
    return false;
}

// With the network opened: the machine's own addresses and host name.
bool own_name(std::string_view host)
{
    char name[256] = "";
    // The length passed is one short of the buffer, so the last byte, zeroed at declaration, stays
    // a terminator even when the name is cut off.
    if (gethostname(name, sizeof name - 1) == 0 && name[0]) {
        const std::string own = name;
        // Matches the host name alone or followed by .local, ignoring case: for a name box, both
        // BOX and box.local pass, while box.lan does not.
        if ((host.size() == own.size() && SDL_strncasecmp(host.data(), own.data(), own.size()) == 0) ||
            (host.size() == own.size() + 6 && starts_with_nocase(host, own) &&
             SDL_strncasecmp(host.data() + own.size(), ".local", 6) == 0)) {
            return true;
        }
    }
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0) {
        return false;
    }
    bool found = false;
    // Stops at the first interface whose numeric address equals host; entries without an address
    // or of other families are skipped.
    for (const ifaddrs *i = interfaces; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) continue;
        const socklen_t length = i->ifa_addr->sa_family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        char text[NI_MAXHOST];
        if (getnameinfo(i->ifa_addr, length, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) continue;
        std::string_view address = text;
        address = address.substr(0, address.find('%'));  // scope of a link-local address
        // Compared without case, so hexadecimal IPv6 digits match in either case; host comes
        // without brackets from strip_port.
        found = address.size() == host.size() && SDL_strncasecmp(address.data(), host.data(), host.size()) == 0;
    }
    freeifaddrs(interfaces);
    return found;
}

// "name", "name:port", "[v6]" or "[v6]:port": the name or address alone.
bool strip_port(std::string_view authority, std::string_view *host)
{
    // Bracketed form: the host is what lies between the brackets, and after ] only nothing or a
    // :port may follow, so [::1]x is refused.
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty() && rest.front() != ':') return false;
        *host = authority.substr(1, close - 1);
        return true;
    }
    const size_t colon = authority.find(':');
    // A single colon separates a port, so localhost:8080 gives localhost; text with several
    // colons, such as ::1, is kept whole as the host.
    if (colon != std::string_view::npos && authority.find(':', colon + 1) == std::string_view::npos) {
        authority = authority.substr(0, colon);
    }
    *host = authority;
    return true;
}

} // namespace

bool httpserver_host_allowed(std::string_view authority, bool listen_all)
{
    std::string_view host;
    // An unparseable or empty host is refused; ":80", for example, leaves an empty host.
    if (!strip_port(authority, &host) || host.empty()) {
        return false;
    }
    // localhost passes only as the whole name, in any case; localhost.example does not pass here.
    if (host.size() == 9 && SDL_strncasecmp(host.data(), "localhost", 9) == 0) {
        return true;
    }
    if (loopback_address(host)) {
        return true;
    }
    // The host-name and interface lookups run only when the server listens beyond loopback.
    return listen_all && own_name(host);
}

// "http://host:port" (an Origin header): the host must be one of ours.
bool httpserver_origin_allowed(std::string_view origin, bool listen_all)
{
    const size_t scheme_end = origin.find("://");
    if (scheme_end == std::string_view::npos) {
        return false;  // "null" and anything else a page cannot be trusted with
    }
    std::string_view authority = origin.substr(scheme_end + 3);
    authority = authority.substr(0, authority.find('/'));
    return httpserver_host_allowed(authority, listen_all);
}

