// What a tray summary costs the shell: the JSON parse every request gets, the
// summary's reader and the menu built from it, against the parse alone, for
// a page that sends 10,000 rows. Prints Google Benchmark's table (every run, then
// the aggregates) and, last, the ratio of the medians.
//
// Usage: summary [--quick] [Google Benchmark flags]
//   --quick: one short run of each, to keep the program working in CI.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tray/tray.hpp"
#include "updates/status.hpp"

namespace {

using namespace orvane;

constexpr int ROWS = 10'000;

// A quarter of the rows in each list, with titles of the lengths pages send
// (some beyond the menu's label limit, some not ASCII), in-app hrefs.
std::string summary_text() {
    nlohmann::json lists = {{"needsYou", nlohmann::json::array()},
                            {"running", nlohmann::json::array()},
                            {"recent", nlohmann::json::array()},
                            {"projects", nlohmann::json::array()}};
    const char* keys[] = {"needsYou", "running", "recent", "projects"};
    for (int i = 0; i < ROWS; ++i) {
        const std::string project = "Project " + std::to_string(i % 37) + " — Atlas";
        nlohmann::json& list = lists[keys[i % 4]];
        if (i % 4 == 3) {
            list.push_back({{"name", project}, {"href", "/projects/" + std::to_string(i)}});
        } else {
            std::string title = "Session " + std::to_string(i) + ": review the launch plan";
            if (i % 3 == 0) {
                title += " and the notes from the customer interviews of última semana";
            }
            list.push_back({{"title", title},
                            {"project", project},
                            {"href", "/sessions/" + std::to_string(i)}});
        }
    }
    return lists.dump();
}

const std::string& text() {
    static const std::string t = summary_text();
    return t;
}

void summary_and_menu(benchmark::State& state) {
    const tray::Product product{"Orvane", "0.1.11"};
    const updates::UpdateStatus status = updates::Idle{};
    for (auto _ : state) {
        auto summary = tray::read_summary(nlohmann::json::parse(text()));
        if (!summary) {
            state.SkipWithError(summary.error().message.c_str());
            break;
        }
        tray::LinkTable table;
        shell::Menu menu = tray::layout(*summary, status, product, table);
        benchmark::DoNotOptimize(menu);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text().size()));
}

void plain_parse(benchmark::State& state) {
    for (auto _ : state) {
        auto json = nlohmann::json::parse(text());
        benchmark::DoNotOptimize(json);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text().size()));
}

BENCHMARK(summary_and_menu)->Unit(benchmark::kMicrosecond);
BENCHMARK(plain_parse)->Unit(benchmark::kMicrosecond);

// The console table as usual, keeping each benchmark's median (or its only
// run) for the ratio.
class Reporter : public benchmark::ConsoleReporter {
public:
    using ConsoleReporter::ConsoleReporter;
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if ((median || single) && !run.error_occurred) {
                times[run.run_name.function_name] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
    // Defaults first, so that flags on the command line win.
    std::vector<std::string> args = {argv[0], "--benchmark_repetitions=5"};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--quick") {
            args = {argv[0], "--benchmark_repetitions=1", "--benchmark_min_time=0.01"};
        }
    }
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--quick") {
            args.emplace_back(argv[i]);
        }
    }
    std::vector<char*> pointers;
    for (std::string& arg : args) {
        pointers.push_back(arg.data());
    }
    int count = static_cast<int>(pointers.size());
    benchmark::Initialize(&count, pointers.data());
    if (benchmark::ReportUnrecognizedArguments(count, pointers.data())) {
        return 2;
    }
    // In colour on a terminal only, not in a pipe or a log.
    Reporter reporter(isatty(STDOUT_FILENO) != 0 ? Reporter::OO_ColorTabular
                                                 : Reporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto ours = reporter.times.find("summary_and_menu");
    const auto plain = reporter.times.find("plain_parse");
    if (ours == reporter.times.end() || plain == reporter.times.end() || plain->second <= 0) {
        std::fprintf(stderr, "summary: no time for both benchmarks, no ratio\n");
        return 1;
    }
    std::printf("summary of %d rows (%zu bytes): parse + menu / plain parse = %.2f\n", ROWS,
                text().size(), ours->second / plain->second);
    return 0;
}
