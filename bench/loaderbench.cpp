// Loader benchmark: LOADSIGS on a 99-line tag file (and the same taglines in
// UTF-8 with LF line ends, beside it), on 100,000 short lines
// (99 used) and on one line of 1 GB, and `wc -l` on the same 1 GB file in
// the same run, under Google Benchmark. Seven repetitions of each, timed on
// the wall clock with the files in the page cache (a warm-up pass reads
// them first). Peak memory is taken from a process of its own per file: the
// benchmark runs itself with --probe FILE, which loads the file once and
// prints its VmHWM (wait4's maximum would not do: it keeps the size the
// process had before its exec, the benchmark's own). The kernel keeps the
// resident count per processor, so VmHWM is good to some 100 KB only: the
// loader's memory counts as not growing when the 1 GB file's peak stays
// within GROWTH_KB of the 99-line file's.
//
// Usage: loaderbench [ROWSFILE] [Google Benchmark flags]
//   Writes the table rows for termbench to ROWSFILE (tab-separated: figure,
//   Wrenlet, floor, peer 1, peer 2, ratio, target, met).
//        loaderbench --probe FILE   loads FILE once, prints VmHWM in KB
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tagstore.h"
#include "testfiles.h"

extern char **environ;

namespace {

constexpr long long BIG_BYTES = 1000000000;  // one line of 1 GB
constexpr int MANY_LINES = 100000;
constexpr int REPETITIONS = 7;
constexpr double LIMIT_RATIO = 1.2;  // the loader against wc -l on the 1 GB line
constexpr long GROWTH_KB = 1024;     // more than this from 99 lines to 1 GB is growth

const char SMALL[] = "SMALL.TAG", MANY[] = "MANY.TAG", BIG[] = "BIG.TAG", UTF8[] = "UTF8.TAG";

SIGARRAY store;
int16_t count;

// ======================================================================
// The files
// ======================================================================

// A file of the given lines, each ended with CR LF.
void write_lines(const char *name, int lines, const char *stem) {
    std::vector<std::string> text;
    for (int i = 1; i <= lines; ++i)
        text.push_back(std::string(stem) + ' ' + std::to_string(i));
    write_tagfile(name, text);
}

// A file as a Linux editor writes it: UTF-8, LF line ends, a letter beyond
// ASCII and a character beyond code page 437 in each line.
void write_utf8(const char *name, int lines) {
    std::string text;
    for (int i = 1; i <= lines; ++i)
        text += "Café au lait’s tagline of the UTF-8 file, number " + std::to_string(i) + "\n";
    write_file(name, text);
}

// One line of BIG_BYTES of words, with no line end.
void write_big(const char *name) {
    std::string block;
    while (block.size() < (1u << 20))
        block += "the carrier drops again before the reply is saved ";
    block.resize(1u << 20);
    std::ofstream f(name, std::ios::binary);
    for (long long left = BIG_BYTES; left > 0; left -= static_cast<long long>(block.size()))
        f.write(block.data(),
                static_cast<std::streamsize>(std::min<long long>(left, block.size())));
}

// A file's size in bytes.
double size_of(const char *name) {
    struct stat st;
    return stat(name, &st) == 0 ? static_cast<double>(st.st_size) : 0;
}

// ======================================================================
// Processes
// ======================================================================

// Runs argv; its exit status, and its output in out when wanted (else it
// is thrown away).
int run(const std::vector<std::string> &argv, std::string *out = nullptr) {
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    int fds[2] = {-1, -1};
    if (out && pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out)
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    else
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (out) {
        close(fds[1]);
        char buf[256];
        for (ssize_t n; rc == 0 && (n = read(fds[0], buf, sizeof buf)) > 0;)
            out->append(buf, static_cast<size_t>(n));
        close(fds[0]);
    }
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// This program's own path, for the probes.
std::string self;

// The peak resident memory of a process that loads the file once, in KB.
long loader_peak_kb(const char *name) {
    std::string out;
    if (run({self, "--probe", name}, &out) != 0)
        return -1;
    return std::atol(out.c_str());
}

// A figure of this process's /proc/self/status ("VmHWM", "VmRSS") in KB,
// read into a fixed buffer so that reading it takes no memory of its own.
long own_status_kb(const char *name) {
    static char buf[8192];
    int fd = open("/proc/self/status", O_RDONLY);
    ssize_t n = fd < 0 ? -1 : read(fd, buf, sizeof buf - 1);
    if (fd >= 0)
        close(fd);
    if (n <= 0)
        return -1;
    buf[n] = 0;
    char want[32];
    std::snprintf(want, sizeof want, "\n%s:", name);
    const char *at = std::strstr(buf, want);
    return at ? std::atol(at + std::strlen(want)) : -1;
}

// The probe: loads the file once and prints the process's peak.
int probe(const char *name) {
    LOADSIGS(store, count, name);
    std::printf("%ld\n", own_status_kb("VmHWM"));
    return 0;
}

// ======================================================================
// The benchmarks
// ======================================================================

// LOADSIGS on one file, its bytes counted for the throughput where it
// reads the whole file.
void bm_loadsigs(benchmark::State &state, const char *name) {
    for (auto _ : state) {
        LOADSIGS(store, count, name);
        benchmark::DoNotOptimize(count);
    }
    if (name != MANY)  // the loader stops after its 99th line
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size_of(name)));
}

// `wc -l` on the file.
void bm_wc(benchmark::State &state, const char *name) {
    for (auto _ : state)
        if (run({"wc", "-l", name}) != 0)
            state.SkipWithError("wc -l failed");
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size_of(name)));
}

// Median, min and max of one benchmark's repetitions, in its time unit.
struct Figure {
    double med = -1, min = -1, max = -1;
    benchmark::TimeUnit unit = benchmark::kMillisecond;
};
std::map<std::string, Figure> figures;

// Shows Google Benchmark's usual report and keeps the aggregates.
class Keeper : public benchmark::ConsoleReporter {
  public:
    Keeper() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &r : runs) {
            if (r.run_type != Run::RT_Aggregate)
                continue;
            Figure &f = figures[r.run_name.function_name];
            f.unit = r.time_unit;
            if (r.aggregate_name == "median")
                f.med = r.GetAdjustedRealTime();
            else if (r.aggregate_name == "min")
                f.min = r.GetAdjustedRealTime();
            else if (r.aggregate_name == "max")
                f.max = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// One benchmark with seven timed repetitions and their min and max.
void add(const char *title, void (*fn)(benchmark::State &, const char *), const char *file,
         benchmark::TimeUnit unit, bool once) {
    auto *b = benchmark::RegisterBenchmark(title, fn, file);
    b->UseRealTime()->Unit(unit)->Repetitions(REPETITIONS)->ReportAggregatesOnly(true);
    b->ComputeStatistics(
        "min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); });
    b->ComputeStatistics(
        "max", [](const std::vector<double> &v) { return *std::max_element(v.begin(), v.end()); });
    if (once)
        b->Iterations(1);
}

// ======================================================================
// The rows
// ======================================================================

// A number with the given decimals.
std::string num(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// "median [min-max]" of a benchmark, scaled, or a dash.
std::string shown(const std::string &name, double scale, int decimals) {
    auto it = figures.find(name);
    if (it == figures.end() || it->second.med < 0)
        return "-";
    const Figure &f = it->second;
    return num(f.med * scale, decimals) + " [" + num(f.min * scale, decimals) + "-" +
           num(f.max * scale, decimals) + "]";
}

// The median of a benchmark, or -1.
double median(const std::string &name) {
    auto it = figures.find(name);
    return it == figures.end() ? -1 : it->second.med;
}

// Throughput in MB/s for a time in ms, as "median [slowest-fastest]".
std::string throughput(const std::string &name, double bytes) {
    auto it = figures.find(name);
    if (it == figures.end() || it->second.med <= 0)
        return "-";
    const Figure &f = it->second;
    auto mbs = [bytes](double ms) { return num(bytes / 1e6 / (ms / 1e3), 0); };
    return mbs(f.med) + " [" + mbs(f.max) + "-" + mbs(f.min) + "]";
}

// A difference in KB with its sign.
std::string signed_kb(long kb) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%+ld", kb);
    return buf;
}

// The rows for the table, tab-separated.
void write_rows(const char *path, long small, long many, long big) {
    std::ofstream out(path);
    auto row = [&out](std::initializer_list<std::string> fields) {
        std::string line;
        for (const std::string &f : fields) {
            if (!line.empty())
                line += '\t';
            line += f;
        }
        out << line << '\n';
    };
    row({"# loader, 7 runs: median [min-max]", "Wrenlet", "floor", "wc -l", "", "ratio", "target",
         "met"});
    row({"LOADSIGS, 99 lines, us", shown("LOADSIGS 99 lines", 1, 1), "-", "-", "-"});
    row({"LOADSIGS, 99 lines in UTF-8 with LF, us", shown("LOADSIGS 99 UTF-8 lines", 1, 1), "-",
         "-", "-"});
    row({"LOADSIGS, 100,000 short lines, us", shown("LOADSIGS 100000 lines", 1, 1), "-", "-", "-"});
    double loader = median("LOADSIGS one 1 GB line"), wc = median("wc -l one 1 GB line");
    std::string ratio = loader > 0 && wc > 0 ? num(loader / wc, 2) : "-";
    std::string met = loader > 0 && wc > 0 ? (loader <= LIMIT_RATIO * wc ? "yes" : "no") : "no";
    row({"LOADSIGS, one 1 GB line, ms", shown("LOADSIGS one 1 GB line", 1, 0), "-",
         shown("wc -l one 1 GB line", 1, 0), "", ratio, "<= " + num(LIMIT_RATIO, 2), met});
    row({"  the same, MB/s", throughput("LOADSIGS one 1 GB line", BIG_BYTES), "-",
         throughput("wc -l one 1 GB line", BIG_BYTES), ""});
    bool flat = small > 0 && many > 0 && big > 0 && big - small <= GROWTH_KB;
    row({"loader peak resident, KB: 99 lines", std::to_string(small), "-", "-", ""});
    row({"  100,000 lines / one 1 GB line", std::to_string(many) + " / " + std::to_string(big), "-",
         "-", "", small > 0 && big > 0 ? signed_kb(big - small) : "-",
         "<= +" + std::to_string(GROWTH_KB), flat ? "yes" : "no"});
}

}  // namespace

int main(int argc, char **argv) {
    if (argc == 3 && std::strcmp(argv[1], "--probe") == 0)
        return probe(argv[2]);
    char *me = realpath("/proc/self/exe", nullptr);
    self = me ? me : argv[0];
    std::free(me);
    std::string rows;  // absolute, as the run moves to a directory of its own
    if (argc > 1 && argv[1][0] != '-') {
        char *cwd = getcwd(nullptr, 0);
        rows = argv[1][0] == '/' ? argv[1] : std::string(cwd ? cwd : ".") + "/" + argv[1];
        std::free(cwd);
    }
    WorkDir work{"wrenlet-loader"};  // the files, removed at the end
    write_lines(SMALL, MAXSIGS, "A tagline of the small file, number");
    write_lines(MANY, MANY_LINES, "Short line");
    write_utf8(UTF8, MAXSIGS);
    write_big(BIG);
    run({"wc", "-l", BIG});  // warm-up: the files in the page cache
    LOADSIGS(store, count, BIG);
    add("LOADSIGS 99 lines", bm_loadsigs, SMALL, benchmark::kMicrosecond, false);
    add("LOADSIGS 99 UTF-8 lines", bm_loadsigs, UTF8, benchmark::kMicrosecond, false);
    add("LOADSIGS 100000 lines", bm_loadsigs, MANY, benchmark::kMicrosecond, false);
    add("LOADSIGS one 1 GB line", bm_loadsigs, BIG, benchmark::kMillisecond, true);
    add("wc -l one 1 GB line", bm_wc, BIG, benchmark::kMillisecond, true);
    std::vector<char *> gbargs = {argv[0]};
    for (int i = rows.empty() ? 1 : 2; i < argc; ++i)
        gbargs.push_back(argv[i]);
    int gbargc = static_cast<int>(gbargs.size());
    benchmark::Initialize(&gbargc, gbargs.data());
    Keeper keeper;
    benchmark::RunSpecifiedBenchmarks(&keeper);
    long small = loader_peak_kb(SMALL), many = loader_peak_kb(MANY), big = loader_peak_kb(BIG);
    if (!rows.empty())
        write_rows(rows.c_str(), small, many, big);
    return 0;
}
