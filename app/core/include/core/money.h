// Amounts of money inside the client: whole fen (hundredths of a yuan) in 64 bits. The service
// sends yuan as JSON numbers with decimals; they are read once into fen and every sum, difference
// and product is worked in fen, so nothing drifts by a cent. What goes back on the wire keeps the
// service's format (yuan with two decimals, written from fen).
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

// The largest amount the client accepts from the service: a hundred million yuan.
inline constexpr int64_t kMaxFen = 100000000LL * 100;

// yuan x 100 rounded to the nearest fen. A missing or null value reads as 0 fen; a number (or a
// number's text) that is negative, not finite or above kMaxFen, and anything else, is refused.
bool yuan_to_fen(const Json::Value& yuan, int64_t* fen);
// The same for a number already read. The fen are rounded half up from the number's decimal
// digits (0.125 -> 13, 0.145 -> 15), as the service wrote them, not from its binary value.
bool yuan_to_fen(double yuan, int64_t* fen);

// The shop's rule for a price from the service (catalogue, pre-sale and group-renewal packages):
// what yuan_to_fen accepts, except an amount above zero that comes to no fen at all (0.001). A
// package with a price refused here is left out of the lists.
bool price_fen(const Json::Value& yuan, int64_t* fen);
// A price an order is charged by (a sale price, a tier's price, a deposit): as price_fen, except
// that a missing or null value is refused too, where price_fen reads it as 0 fen. A package
// without such a price is left out of the lists rather than sold for nothing.
bool charged_price_fen(const Json::Value& yuan, int64_t* fen);

// "1234567.89", "0.05", "-10.00": the amount with two decimals, exactly.
std::wstring fen_text(int64_t fen);
std::string fen_text_utf8(int64_t fen);
// The amount in yuan as the service's JSON number (written with two decimals it is exact).
double fen_to_yuan(int64_t fen);
