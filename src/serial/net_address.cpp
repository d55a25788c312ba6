// The URLs that name network ports: rfc2217://HOST:PORT and tcp://HOST:PORT,
// their schemes taken in any case (RFC2217://, Tcp://), as URL schemes are.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "serial/serial.h"

namespace {

struct Scheme {
    const char* prefix;
    NetKind kind;
};
constexpr Scheme kSchemes[] = {{"rfc2217://", NetKind::kRfc2217}, {"tcp://", NetKind::kTcp}};

bool starts_with_scheme(const char* device, const char* prefix) {
    // Only the device side is lowered, so prefixes must be written in lower case. A device shorter
    // than the prefix fails at its terminating NUL, before anything past it is read.
    for (; *prefix; ++prefix, ++device)
        if (std::tolower(static_cast<unsigned char>(*device)) != *prefix) return false;
    return true;
}

bool port_number_valid(const std::string& port) {
    // Five digits at most keep strtol far from overflow. Leading zeros pass, so 00080 is accepted,
    // while 0 and 65536 fail the range below.
    if (port.empty() || port.size() > 5) return false;
    for (char c : port)
        if (c < '0' || c > '9') return false;
    const long n = std::strtol(port.c_str(), nullptr, 10);
    return n >= 1 && n <= 65535;
}

// HOST and PORT from "HOST:PORT" or "[V6]:PORT"; false when either is missing.
bool split_host_port(const std::string& rest, std::string& host, std::string& port) {
    size_t colon;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
            return false;
        // For [::1]:3001 the closing bracket is at index 4, so the host is the 3 characters from
        // index 1, ::1, and the colon is at 5.
        host.assign(rest, 1, close - 1);
        colon = close + 1;
    } else {
        // Splitting at the last colon turns ::1:3001 into host ::1, whose remaining colons get it
        // refused below.
        colon = rest.rfind(':');
        if (colon == std::string::npos) return false;
        host.assign(rest, 0, colon);
        if (host.find(':') != std::string::npos) return false;  // IPv6 needs brackets
    }
    port.assign(rest, colon + 1);
    // An empty port gets through here; port_number_valid refuses it.
    return !host.empty() && host.find_first_of("/ ") == std::string::npos;
}

}  // namespace

NetKind net_kind(const char* device) {
    for (const Scheme& s : kSchemes)
        if (device && starts_with_scheme(device, s.prefix)) return s.kind;
    return NetKind::kNone;
}

bool net_address_parse(const char* device, NetAddress& address, std::string& error) {
    address = NetAddress{};
    const NetKind kind = net_kind(device);
    if (kind == NetKind::kNone) {
        error = std::string(device) + ": not a network port";
        return false;
    }
    const char* prefix = kind == NetKind::kRfc2217 ? "rfc2217://" : "tcp://";
    // The prefix is used only for its length, so a scheme typed in capitals is skipped just as
    // well.
    const std::string rest = device + std::strlen(prefix);
    if (!split_host_port(rest, address.host, address.port) || !port_number_valid(address.port)) {
        error = std::string(device) + ": write the port as " + prefix +
                "HOST:PORT, with PORT a number from 1 to 65535 (IPv6 in brackets: " + prefix +
                "[::1]:3001)";
        // The split may have filled in host and port before the check failed; clearing them means
        // a failed parse leaves no half-read address.
        address = NetAddress{};
        return false;
    }
    address.kind = kind;
    return true;
}

std::string net_address_text(const NetAddress& address) {
    // Parsing strips the brackets, so a colon in the host is what tells that they must be put
    // back.
    const bool v6 = address.host.find(':') != std::string::npos;
    return (v6 ? "[" + address.host + "]" : address.host) + ":" + address.port;
}
