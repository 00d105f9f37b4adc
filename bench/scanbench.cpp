// Times the line reader alone over one file for several read sizes, so the
// read size of a search can be chosen from measurements. Not installed.
//
// Usage: scanbench FILE STRING [-i] SIZE...
// Prints, for each read size, the best of five warm runs in ms and GB/s.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/LineReader.h"
#include "platform/DirCursor.h"
#include "platform/File.h"

namespace {

class CountingSink final : public ILineSink {
  public:
    bool OnReport(int64_t, std::string_view text) override {
        ++rows;
        bytes += text.size();
        return false;
    }
    bool OnPoll(int64_t) override { return false; }
    bool OnPollBytes() override { return false; }
    long rows = 0;
    long bytes = 0;
};

class FixedOptions final : public LiveOptions {
  public:
    bool Option(SearchOption option) const override {
        return option == SearchOption::IgnoreCase && ignoreCase;
    }
    bool ignoreCase = false;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: scanbench FILE STRING [-i] SIZE...\n");
        return 2;
    }
    const std::string file = argv[1];
    const std::string search = argv[2];
    FixedOptions options;
    int arg = 3;
    if (std::strcmp(argv[arg], "-i") == 0) {
        options.ignoreCase = true;
        ++arg;
    }
    const SearchString needle(search);
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
        std::perror(file.c_str());
        return 1;
    }
    const tx::os::DirCursor cwd = tx::os::DirCursor::ProcessCurrent();
    for (; arg < argc; ++arg) {
        const int32_t size = std::atoi(argv[arg]);
        std::vector<char> buf(static_cast<size_t>(size));
        double best = 1e30;
        long rows = 0;
        for (int run = 0; run < 5; ++run) {
            const auto start = std::chrono::steady_clock::now();
            LineReader reader(tx::os::File::OpenForRead(cwd, file),
                              static_cast<uint64_t>(st.st_size), needle, options, size, buf.data());
            CountingSink sink;
            reader.Scan(sink);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
            rows = sink.rows;
        }
        std::printf("read size %8d: %8.1f ms  %6.2f GB/s  %ld rows\n", size, best * 1e3,
                    static_cast<double>(st.st_size) / best / 1e9, rows);
    }
    return 0;
}
