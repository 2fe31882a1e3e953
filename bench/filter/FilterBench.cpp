// Evaluations per second of the content-filter evaluator on one thread: the
// where clause of an alarm (Severity and Message), Like alone on texts of
// 100 characters, and OfType through a chain of six types. The reference
// compiles and matches the Like expression with the standard library
// directly, which is the floor of every Like evaluation.
#include <benchmark/benchmark.h>

#include <regex>
#include <string>

#include "tests/uasdk/filter/FilterTestSupport.h"
#include "uasdk/filter/LikePatternTranslator.h"

namespace {

using namespace Opc::Ua;
using namespace Opc::Ua::test;

// 100 characters, starting with "Tank".
const std::wstring kHundredCharacters = L"Tank " + std::wstring(90, L'x') + L" high";
const std::wstring kHundredCharacterPattern = L"Tank %" + std::wstring(88, L'x') + L"%h_gh";

void WhereClauseOfAnAlarm(benchmark::State& state) {
    const CContentFilter filter = Filter({Element(And, {ElementRef(1), ElementRef(2)}),
                                          Element(GreaterThanOrEqual, {Field(L"Severity"), Literal(Int32(400))}),
                                          Element(Like, {Field(L"Message"), Literal(String(L"Tank%"))})});
    const FilterEvent event = TankEvent();
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.Evaluate(nullptr, event));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WhereClauseOfAnAlarm);

void LikeOnHundredCharacters(benchmark::State& state) {
    const CVariant value = String(kHundredCharacters);
    const CVariant pattern = String(kHundredCharacterPattern);
    if (!LikePatternTranslator::Instance().Match(value, pattern))
        state.SkipWithError("pattern does not match");
    for (auto _ : state)
        benchmark::DoNotOptimize(LikePatternTranslator::Instance().Match(value, pattern));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(LikeOnHundredCharacters);

void ReferenceStdRegexOnHundredCharacters(benchmark::State& state) {
    const std::wstring expression = LikePatternTranslator::Instance().Translate(kHundredCharacterPattern);
    for (auto _ : state) {
        const std::wregex compiled(expression, std::regex_constants::ECMAScript);
        benchmark::DoNotOptimize(std::regex_match(kHundredCharacters, compiled));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReferenceStdRegexOnHundredCharacters);

void OfTypeThroughSixLevels(benchmark::State& state) {
    // The root type: the walk goes up the whole chain.
    const CContentFilter filter = Filter({Element(OfType, {Literal(NodeIdValue(BaseEventTypeId))})});
    const FilterEvent event = TankEvent();
    for (auto _ : state)
        benchmark::DoNotOptimize(filter.Evaluate(nullptr, event));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OfTypeThroughSixLevels);

}  // namespace
