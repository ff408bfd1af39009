/*
 * Turns resolver configuration text into one comma-joined string of name-server addresses. The
 * address passed in only acts as a gate: it must be an IPv4 or IPv6 literal, but it does not
 * affect which servers are listed. The file is read afresh on each call that passes the gate, and
 * no state is kept between calls.
 */
#include "dns_servers.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace async_resolver_interface {

namespace {

// Numeric form of a name-server entry through getnameinfo, as the system formats it; empty when
// the entry is not a numeric address.
std::string NumericHost(const std::string& entry) {
    addrinfo hints{};
    // Makes getaddrinfo parse only, so a host name fails here instead of starting a DNS query.
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = AF_UNSPEC;
    addrinfo* list = nullptr;
    if (getaddrinfo(entry.c_str(), nullptr, &hints, &list) != 0 || list == nullptr) {
        return {};
    }
    char host[NI_MAXHOST] = {0};
    int rc = getnameinfo(list->ai_addr, list->ai_addrlen, host, sizeof(host), nullptr, 0,
                         NI_NUMERICHOST);
    freeaddrinfo(list);
    return rc == 0 ? std::string(host) : std::string();
}

}  // namespace

std::vector<std::string> ParseResolvConfServers(const std::string& text) {
    std::vector<std::string> servers;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Comments start with '#' or ';' anywhere on the line.
        size_t cut = line.find_first_of("#;");
        if (cut != std::string::npos) {
            line.resize(cut);
        }
        std::istringstream words(line);
        std::string keyword, address;
        // Words after the address are ignored, and a bare "nameserver" is skipped.
        if (!(words >> keyword) || keyword != "nameserver" || !(words >> address)) {
            continue;
        }
        std::string numeric = NumericHost(address);
        if (numeric.empty()) {
            continue;
        }
        // Comparing numeric forms catches different spellings: "0:0:0:0:0:0:0:1" after "::1" adds
        // nothing.
        if (std::find(servers.begin(), servers.end(), numeric) == servers.end()) {
            servers.push_back(numeric);
        }
    }
    return servers;
}

std::string DnsServersText(const std::string& address, const char* confPath) {
    if (address.empty()) {
        return {};
    }
    // Sized for IPv6, so it holds either family; the bytes themselves are not used.
    unsigned char buf[sizeof(in6_addr)];
    if (inet_pton(AF_INET, address.c_str(), buf) != 1 &&
        inet_pton(AF_INET6, address.c_str(), buf) != 1) {
        return {};
    }
    std::ifstream in(confPath);
    // A file that cannot be opened gives the same empty text as one without servers.
    if (!in) {
        return {};
    }
    std::stringstream content;
    content << in.rdbuf();
    std::string joined;
    for (const std::string& server : ParseResolvConfServers(content.str())) {
        if (!joined.empty()) {
            joined += ",";
        }
        joined += server;
    }
    return joined;
}

}  // namespace async_resolver_interface
