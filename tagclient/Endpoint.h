// Where a connection goes: the machine and server names of ConnectOPC turned into an endpoint.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tagclient {

struct Endpoint {
    std::string url;  // "opc.tcp://host:port[/path]", sent to the server as given
    std::string host; // without brackets for IPv6
    std::uint16_t port = 4840;
    std::vector<std::string> folder; // browse names from Objects down to the tags' folder
};

constexpr std::uint16_t DefaultPort = 4840;

// machine: "host", "host:port", "[v6]:port", "" (this computer); server: a folder path joined by "."
// or "opc.tcp://host:port/path[#folder.path]". Both in UTF-8. Empty result and error set when the
// names do not make an endpoint.
std::optional<Endpoint> resolveEndpoint(std::string_view machine, std::string_view server,
                                        std::string &error);

} // namespace tagclient
