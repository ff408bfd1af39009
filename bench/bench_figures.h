// Every benchmark program prints its figures, besides its usual console report, as lines of one
// form that scripts/bench.sh collects into one table:
//
//   FIGURE <name> | <target or -> | <measured>
//
// A program states its targets beside its benchmarks:
//
//   BENCH_TARGET("BM_UiSteps", "handover_p50_ms", "10 ms");
//
// names a counter of the benchmark (or "time": its real time per iteration) and the target it is
// held to. A benchmark with targets prints one line per stated figure; one without prints one line
// with its time and all its counters, target "-". With repetitions, only the median is printed.
// A benchmark that fails prints its line with "failed" as the measured figure.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace bench_fig {

struct Target {
  std::string bench;   // a benchmark's name, or the start of it ("BM_Foo" matches "BM_Foo/8/real_time")
  std::string figure;  // a counter's name, or "time"
  std::string target;  // as people read it: "10 ms", "5 %", "30 fps"
};

inline std::vector<Target>& Targets() {
  static std::vector<Target> targets;
  return targets;
}

struct TargetRegistrar {
  TargetRegistrar(const char* bench, const char* figure, const char* target) {
    Targets().push_back({bench, figure, target});
  }
};

// Four significant digits, whole numbers from 1,000 on (no exponents).
inline std::string Number(double v) {
  char buf[64];
  if (v >= 1000 || v <= -1000) {
    std::snprintf(buf, sizeof buf, "%.0f", v);
  } else {
    std::snprintf(buf, sizeof buf, "%.4g", v);
  }
  return buf;
}

// A time in seconds in the unit that reads best (ns, us, ms or s).
inline std::string Duration(double seconds) {
  const double a = seconds < 0 ? -seconds : seconds;
  if (a >= 1) return Number(seconds) + " s";
  if (a >= 1e-3) return Number(seconds * 1e3) + " ms";
  if (a >= 1e-6) return Number(seconds * 1e6) + " us";
  return Number(seconds * 1e9) + " ns";
}

inline double UnitSeconds(benchmark::TimeUnit unit) {
  switch (unit) {
    case benchmark::kNanosecond: return 1e-9;
    case benchmark::kMicrosecond: return 1e-6;
    case benchmark::kMillisecond: return 1e-3;
    case benchmark::kSecond: return 1;
  }
  return 1;
}

// A counter as people read it: rates of bytes in MB/s, of items per second with their unit.
inline std::string CounterText(const std::string& key, double value) {
  if (key == "bytes_per_second") return Number(value / 1e6) + " MB/s";
  if (key == "items_per_second") return Number(value) + " /s";
  if (key.compare(0, 4, "pct_") == 0) return Number(value) + " %";
  // The unit a counter's name ends in.
  static const std::pair<const char*, const char*> kUnits[] = {
      {"_ms", " ms"},   {"_us", " us"},   {"_per_s", " /s"}, {"_pct", " %"},  {"_percent_of_core", " %"},
      {"_pct_of_core", " %"}, {"_MB", " MB"}, {"_mb", " MB"}, {"_kb", " KB"}, {"_KiB", " KiB"},
      {"_MiB", " MiB"}, {"_MBps", " MB/s"}, {"_ms_per_s", " ms/s"}, {"_us_per_s", " us/s"}};
  std::string unit;
  size_t best = 0;
  for (const auto& [suffix, text] : kUnits) {
    const size_t n = std::char_traits<char>::length(suffix);
    if (key.size() > n && n > best && key.compare(key.size() - n, n, suffix) == 0) {
      best = n;
      unit = text;
    }
  }
  return Number(value) + unit;
}

// A run's base name without the framework's suffixes ("BM_Foo/8", not "BM_Foo/8/iterations:1/real_time").
inline std::string BaseName(const benchmark::BenchmarkReporter::Run& run) {
  std::string name = run.run_name.function_name;
  if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
  if (!run.run_name.threads.empty()) name += "/" + run.run_name.threads;
  return name;
}

inline bool Matches(const std::string& stated, const std::string& run) {
  return run == stated || (run.size() > stated.size() && run.compare(0, stated.size(), stated) == 0 &&
                           run[stated.size()] == '/');
}

inline void PrintFigure(std::ostream& out, const std::string& name, const std::string& target,
                        const std::string& measured) {
  out << "FIGURE " << name << " | " << target << " | " << measured << "\n";
  out.flush();
}

inline void PrintRunFigures(std::ostream& out, const benchmark::BenchmarkReporter::Run& run) {
  if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate && run.aggregate_name != "median") return;
  if (run.run_type == benchmark::BenchmarkReporter::Run::RT_Iteration && run.repetitions > 1) return;
  const std::string base = BaseName(run);
  auto timeText = [&run] { return Duration(run.GetAdjustedRealTime() * UnitSeconds(run.time_unit)); };
  bool stated = false;
  for (const auto& t : Targets()) {
    if (!Matches(t.bench, base)) continue;
    stated = true;
    std::string measured;
    if (run.error_occurred) {
      measured = "failed";
    } else if (t.figure == "time") {
      measured = timeText();
    } else {
      auto it = run.counters.find(t.figure);
      measured = it == run.counters.end() ? "missing" : CounterText(t.figure, it->second.value);
    }
    PrintFigure(out, base + " " + t.figure, t.target, measured);
  }
  if (stated) return;
  if (run.error_occurred) {
    PrintFigure(out, base, "-", "failed");
    return;
  }
  std::string measured = "time " + timeText();
  for (const auto& [key, counter] : run.counters) measured += ", " + key + " " + CounterText(key, counter.value);
  PrintFigure(out, base, "-", measured);
}

// The console report as before, and the figure lines after each benchmark's.
class FigureReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) PrintRunFigures(GetOutputStream(), run);
  }
};

// In place of benchmark::RunSpecifiedBenchmarks().
inline size_t RunSpecified() {
  FigureReporter reporter;
  return benchmark::RunSpecifiedBenchmarks(&reporter);
}

inline int Main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RunSpecified();
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench_fig

#define BENCH_FIG_CAT2(a, b) a##b
#define BENCH_FIG_CAT(a, b) BENCH_FIG_CAT2(a, b)
#define BENCH_TARGET(bench, figure, target) \
  static bench_fig::TargetRegistrar BENCH_FIG_CAT(bench_target_, __LINE__)(bench, figure, target)
#define BENCH_FIGURES_MAIN() \
  int main(int argc, char** argv) { return bench_fig::Main(argc, argv); }
