// The one file allowed the converting accessors.
#include <json/json.h>
inline long long Big(const Json::Value& v) { return v.asLargestInt(); }
