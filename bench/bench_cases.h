// The twelve rows of the module's method table and the request parameters
// the benchmarks send them: the defaults (what an empty root holds), and two
// states A and B in which every setting of a row differs, so alternating A
// and B changes every setting on every request.
#pragma once

#include <json/value.h>

#include <string>
#include <vector>

#include "bench/bench_root.h"

namespace tav_bench {

enum class Api { Security, Embed, Proxy };

struct Row {
    int number;  // 1-12, as in the method table
    Api api;
    const char* apiName;
    int version;
    const char* method;
};

// The rows in table order.
const std::vector<Row>& Rows();

enum class ParamState { Defaults, A, B };

// The parameters of a "set" of row in the given state; for Defaults, the
// values that an empty root reports, so sending them changes nothing there.
Json::Value SetParams(const Row& row, ParamState state);

// State A of every setting as the settings file stores it.
std::vector<StoredSetting> StateASettings();

}  // namespace tav_bench
