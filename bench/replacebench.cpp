// Replaces FIND with WITH in every line of the files listed (one path a line)
// that holds it, the way Replace Checked does after a search that found those
// lines: the plans are made first (the search's part, not timed), then the
// rewrite is timed. Prints "seconds files occurrences".
//
//   replacebench LIST FIND WITH STORE [THREADS]   (default: as the window)
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "rewrite/Rewriter.h"

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: replacebench LIST FIND WITH STORE [THREADS]\n");
        return 2;
    }
    const tx::rewrite::FixedReplacer replacer(argv[2], argv[3], CaseFold::No, Words::Any);
    const int threads =
        argc > 5 ? std::atoi(argv[5]) : static_cast<int>(std::thread::hardware_concurrency());
    std::ifstream list(argv[1]);
    std::vector<tx::rewrite::FilePlan> plans;
    std::vector<HitSpan> spans;
    for (std::string path; std::getline(list, path);) {
        tx::rewrite::FilePlan plan;
        plan.path = path;
        if (!tx::rewrite::StatKey(path, plan.key)) continue;
        std::ifstream in(path, std::ios::binary);
        int64_t number = 0;
        for (std::string line; std::getline(in, line);) {
            ++number;
            spans.clear();
            replacer.Spans(line, spans);
            if (!spans.empty()) plan.lines.push_back({number, line.substr(0, 255)});
        }
        if (!plan.lines.empty()) plans.push_back(std::move(plan));
    }
    tx::rewrite::ReplaceStore store(argv[4]);
    int error = 0;
    if (!store.Open(error) || !store.Begin(error)) {
        std::fprintf(stderr, "replacebench: cannot open the store: %d\n", error);
        return 2;
    }
    std::atomic<bool> cancel{false};
    const auto start = std::chrono::steady_clock::now();
    const tx::rewrite::ReplaceRun run = tx::rewrite::RunReplace(
        plans, replacer, store, tx::rewrite::FileSystem::Real(), threads, cancel, {});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f %lld %lld\n", seconds, static_cast<long long>(run.totals.files),
                static_cast<long long>(run.totals.occurrences));
    for (const auto& s : run.skipped)
        std::fprintf(stderr, "%s: %s\n", s.path.c_str(), s.reason.c_str());
    return run.skipped.empty() ? 0 : 1;
}
