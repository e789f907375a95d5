#include "sync/PeriodRule.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

struct Case {
    const char* name;
    std::string text;
};

// The field's usual texts, the refused ones that fall back to 1, and the long stored text that saturates.
const std::vector<Case> Cases = {
    {"digits", "10"},
    {"signed", "-5"},
    {"half", "2.5"},
    {"trailing", "12ab"},
    {"none", "abc"},
    {"empty", ""},
    {"exponent", "9e9"},
    {"long", std::string(200, '9')},
};

void BM_PeriodFromText(benchmark::State& state, const std::string& text)
{
    for (auto _ : state) {
        std::string_view view = text;
        benchmark::DoNotOptimize(view);
        benchmark::DoNotOptimize(kr572::PeriodFromText(view));
    }
    state.SetItemsProcessed(state.iterations());
}

const bool Registered = [] {
    for (const Case& c : Cases)
        benchmark::RegisterBenchmark((std::string("BM_PeriodFromText/") + c.name).c_str(), BM_PeriodFromText,
                                     c.text);
    return true;
}();

} // namespace
