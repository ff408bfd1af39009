// What the client API face's route files share about its accounts.
#pragma once

#include <json/json.h>

#include <string>

#include "sim/app_face.h"

namespace sim {

// The account's uuid as sign-in replies give it.
std::string AccountUuid(const AppAccount& a);
// The "data" of a sign-in reply for the account with a fresh token.
Json::Value AccountData(const AppAccount& a, const std::string& token);

}  // namespace sim
