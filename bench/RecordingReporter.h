// SPDX-License-Identifier: GPL-3.0-or-later
// The console table of Google Benchmark, plus what each benchmark measured,
// kept for the ratios and goals a benchmark prints after its table.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchsupport
{
class RecordingReporter : public benchmark::ConsoleReporter
{
public:
    // Plain text: the closing lines follow the table on the same stream.
    RecordingReporter() : ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            // Named as registered, with its arguments: options such as a fixed
            // iteration count do not change what a benchmark is called here.
            const std::string name = run.run_name.function_name
                                   + (run.run_name.args.empty() ? std::string() : "/" + run.run_name.args);
            times[name] = run.GetAdjustedRealTime();
            for (const auto& [key, counter] : run.counters)
                counters[name][key] = counter.value;
        }
    }

    /** Real time per iteration in the benchmark's own unit; 0 when it did not run. */
    double time (const std::string& name) const
    {
        const auto it = times.find (name);
        return it == times.end() ? 0.0 : it->second;
    }

    /** A counter's value; 0 when the benchmark did not run or has no such counter. */
    double counter (const std::string& name, const std::string& key) const
    {
        const auto it = counters.find (name);
        if (it == counters.end())
            return 0.0;
        const auto value = it->second.find (key);
        return value == it->second.end() ? 0.0 : value->second;
    }

private:
    std::map<std::string, double> times;
    std::map<std::string, std::map<std::string, double>> counters;
};
} // namespace benchsupport
