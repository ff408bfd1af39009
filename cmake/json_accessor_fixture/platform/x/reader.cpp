// A reader that calls a converting accessor: the check must refuse it.
#include <json/json.h>
int Port(const Json::Value* v) { return v->asUInt (); }
