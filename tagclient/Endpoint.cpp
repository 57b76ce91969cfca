/*
 * Turns a pair of machine and server names into an endpoint, without touching the network. A
 * server name that begins with the URL scheme decides everything itself, and the machine name is
 * then ignored; otherwise the machine gives host and port, and the server name is read as a folder
 * path. Both routes share one parser for host and port, so they accept the same spellings and fill
 * the same error text.
 */
#include "Endpoint.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tagclient {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// The whole text must be a decimal number from 1 to 65535: "4840" passes, while "", "48x", "0" and
// "70000" fail and leave port untouched.
bool parsePort(std::string_view text, std::uint16_t &port) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || p != text.data() + text.size() || value == 0 || value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6 address (two colons or more).
bool parseAuthority(std::string_view authority, std::string &host, std::uint16_t &port, std::string &error) {
    // Set first, so that each form without a port keeps the default.
    port = DefaultPort;
    if (authority.starts_with('[')) {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            error = "missing ']' in \"" + std::string(authority) + "\"";
            return false;
        }
        host = std::string(authority.substr(1, close - 1));
        std::string_view rest = authority.substr(close + 1);
        // Nothing after the bracket is fine; otherwise a colon and a valid port must follow, so
        // "[::1]:4841" gives host "::1" and port 4841, and "[::1]x" is refused.
        if (!rest.empty() && (rest.front() != ':' || !parsePort(rest.substr(1), port))) {
            error = "bad port in \"" + std::string(authority) + "\"";
            return false;
        }
    } else if (std::count(authority.begin(), authority.end(), ':') > 1) {
        host = std::string(authority);
    } else if (std::size_t colon = authority.find(':'); colon != std::string_view::npos) {
        host = std::string(authority.substr(0, colon));
        if (!parsePort(authority.substr(colon + 1), port)) {
            error = "bad port in \"" + std::string(authority) + "\"";
            return false;
        }
    } else {
        host = std::string(authority);
    }
    if (host.empty()) {
        error = "no host in \"" + std::string(authority) + "\"";
        return false;
    }
    return true;
}

// Empty parts are dropped and blanks around names trimmed: "Line1.. Tags ." gives "Line1" and
// "Tags". A dot inside a name cannot be expressed.
std::vector<std::string> splitFolder(std::string_view path) {
    std::vector<std::string> parts;
    while (!path.empty()) {
        std::size_t dot = path.find('.');
        std::string_view part = trim(path.substr(0, dot));
        if (!part.empty())
            parts.emplace_back(part);
        if (dot == std::string_view::npos)
            break;
        path.remove_prefix(dot + 1);
    }
    return parts;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

} // namespace

std::optional<Endpoint> resolveEndpoint(std::string_view machine, std::string_view server,
                                        std::string &error) {
    constexpr std::string_view Scheme = "opc.tcp://";
    Endpoint e;
    server = trim(server);
    if (startsWithNoCase(server, Scheme)) {
        std::size_t hash = server.find('#');
        std::string_view url = server.substr(0, hash);
        std::string_view rest = url.substr(Scheme.size());
        std::string_view authority = rest.substr(0, rest.find('/'));
        if (!parseAuthority(authority, e.host, e.port, error))
            return std::nullopt;
        e.url = std::string(url);
        if (hash != std::string_view::npos)
            e.folder = splitFolder(server.substr(hash + 1));
        return e;
    }
    machine = trim(machine);
    // A Windows-style "\\HOST" names the same machine.
    while (machine.starts_with('\\'))
        machine.remove_prefix(1);
    if (machine.empty())
        machine = "localhost";
    if (!parseAuthority(machine, e.host, e.port, error))
        return std::nullopt;
    // The parser stripped the brackets, and an IPv6 host needs them back in a URL, where its
    // colons would otherwise run into the port.
    const bool v6 = e.host.find(':') != std::string::npos;
    e.url = std::string(Scheme) + (v6 ? "[" + e.host + "]" : e.host) + ":" + std::to_string(e.port);
    e.folder = splitFolder(server);
    return e;
}

} // namespace tagclient
