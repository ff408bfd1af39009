// Texts of the link-check answer and of callers turned into the values the tests work with.
#pragma once

#include <cstdint>
#include <string>

namespace tool_interface {

// Target of a route test: white space trimmed; a dotted IPv4 address in canonical form, any
// other name lower-cased. Null gives "".
std::string NormalizeTarget(const char* text);
// Carrier link of an ispCode text for the route test: the four names (and the two spellings of
// the default one) or a decimal 0..3; -1 for anything else.
int32_t ParseIspCode(const std::string& text);
// Carrier link of an ispCode text for the link-quality test: the four names only; -1 otherwise.
int32_t IspTextToNumber(const std::string& text);

}  // namespace tool_interface
