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
#include "form/core/FormState.h"
#include "platform/DirCursor.h"

namespace {

class CountingSink final : public ILineSink {
  public:
    void OnReport(int32_t, std::string_view text) override {
        ++rows;
        bytes += text.size();
    }
    bool OnPoll(int32_t) override { return false; }
    long rows = 0;
    long bytes = 0;
};

class QuietForm : public FormState {};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: scanbench FILE STRING [-i] SIZE...\n");
        return 2;
    }
    const std::string file = argv[1];
    const std::string search = argv[2];
    QuietForm form;
    g_pMainV.store(&form);
    int arg = 3;
    if (std::strcmp(argv[arg], "-i") == 0) {
        SetFlag(form.OPT_I, 1);
        ++arg;
    }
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
            LineReader reader(cwd, file, static_cast<uint32_t>(st.st_size), search, size,
                              buf.data());
            CountingSink sink;
            reader.Scan(sink);
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
            best = std::min(best, took.count());
            rows = sink.rows;
        }
        std::printf("read size %8d: %8.1f ms  %6.2f GB/s  %ld rows\n", size, best * 1e3,
                    static_cast<double>(st.st_size) / best / 1e9, rows);
    }
    g_pMainV.store(nullptr);
    return 0;
}
