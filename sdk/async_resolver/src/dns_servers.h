// DNS servers text of an answered address: the numeric addresses of the name servers the system
// uses for it, without repeats, in the system's order, joined with ",".
//
// On this platform the name servers are those of the resolver configuration (/etc/resolv.conf);
// the parser is kept apart from the file read so that it can be tested on fixture texts.
#pragma once

#include <string>
#include <vector>

namespace async_resolver_interface {

// Name-server addresses of a resolv.conf text, in order, each normalised to its numeric form
// (an IPv6 zone suffix is kept); repeats and entries that are not numeric addresses are dropped.
std::vector<std::string> ParseResolvConfServers(const std::string& text);

// DNS servers text for address (IPv4 or IPv6 literal): empty when address is not a literal or no
// server is configured. confPath names the resolver configuration file.
std::string DnsServersText(const std::string& address, const char* confPath = "/etc/resolv.conf");

}  // namespace async_resolver_interface
