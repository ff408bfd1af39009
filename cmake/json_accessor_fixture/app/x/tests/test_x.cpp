// Tests may call them.
#include <json/json.h>
int Id(const Json::Value& v) { return v.asInt(); }
