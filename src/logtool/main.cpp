// qsobench-log: the QSO log LOGFNAME.TXT as ADIF for logbooks and award
// services, or as a table for a person.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "records/log_adif.h"
#include "records/records.h"

namespace {

// Also the status when the log cannot be read or standard output fails, so 1 does not prove that
// the rest of the log was written. Mistakes on the command line give 2.
constexpr int kExitBadRecords = 1;
constexpr int kExitUsage = 2;

const char kUsage[] =
    "Usage: qsobench-log adif [LOGFILE] [--station-call CALL]\n"
    "       qsobench-log list [LOGFILE]\n"
    "       qsobench-log --help | --version\n"
    "\n"
    "adif  writes the log as ADIF 3.1 (.adi) to standard output\n"
    "list  prints the log as a table\n"
    "\n"
    "LOGFILE is LOGFNAME.TXT in the current folder unless named. The station\n"
    "call is the own call of INFOINFO.TXT in the current folder unless given.\n"
    "Records that cannot be read are reported on standard error with their\n"
    "byte offset and left out; the exit status is then 1.\n";

struct Options {
    std::string command;
    std::string log_file = kLogFileName;
    std::string station_call;
    // Kept apart from the text, so an empty call given on the command line still counts as given
    // and the profile is not consulted.
    bool station_call_given = false;
};

int usage_error(const char* what, const std::string& arg) {
    std::fprintf(stderr, "qsobench-log: %s%s\n%s", what, arg.c_str(), kUsage);
    return kExitUsage;
}

// Returns -1 when the options are good, else the exit status.
int parse_options(int argc, char** argv, Options& opt) {
    bool have_file = false;
    // Starts at 2 because main has already taken argv[1] as the command.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--station-call" && opt.command == "adif") {
            // The next argument is taken as the value whatever it looks like, even with a leading
            // dash; only the end of the list is an error.
            if (++i == argc) return usage_error("--station-call needs a call sign", "");
            opt.station_call = argv[i];
            opt.station_call_given = true;
        } else if (arg.rfind("--station-call=", 0) == 0 && opt.command == "adif") {
            // The prefix is 15 characters long, so "--station-call=XY" leaves "XY".
            opt.station_call = arg.substr(std::strlen("--station-call="));
            opt.station_call_given = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option ", arg);
        } else if (have_file) {
            return usage_error("one log file only: ", arg);
        } else {
            opt.log_file = arg;
            have_file = true;
        }
    }
    // Tested after the loop, so when the option is repeated only the last value, the one that will
    // be used, has to pass.
    if (opt.station_call_given && !adif_text_ok(opt.station_call))
        return usage_error("the station call must be printable ASCII", "");
    return -1;
}

// The whole file; false with errno set when it cannot be opened or read.
bool read_file(const std::string& name, std::string& bytes) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return false;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
    // fread returns 0 both at the end of the file and on an error; only the stream's error flag
    // tells them apart.
    const bool ok = !std::ferror(f);
    // fclose may change errno, and the caller prints the reason the read failed.
    const int read_errno = errno;
    std::fclose(f);
    errno = read_errno;
    return ok;
}

// The own call of INFOINFO.TXT in the current folder, "" when there is none.
std::string profile_call() {
    std::string bytes;
    return read_file(kProfileFileName, bytes) ? profile_station_call(bytes) : "";
}

int report(const std::string& log_file, const std::vector<LogProblem>& problems) {
    for (const LogProblem& p : problems)
        std::fprintf(stderr, "qsobench-log: %s: record at byte %zu: %s\n", log_file.c_str(),
                     p.offset, p.what.c_str());
    return problems.empty() ? 0 : kExitBadRecords;
}

int run(const Options& opt) {
    std::string log;
    if (!read_file(opt.log_file, log)) {
        std::fprintf(stderr, "qsobench-log: %s: %s\n", opt.log_file.c_str(), std::strerror(errno));
        return kExitBadRecords;
    }
    std::vector<LogProblem> problems;
    // The profile is read only for adif without a given call. Both conversions fill problems,
    // which are reported after the output.
    const std::string out =
        opt.command == "adif"
            ? log_to_adif(log, opt.station_call_given ? opt.station_call : profile_call(), problems)
            : log_to_table(log, problems);
    std::fwrite(out.data(), 1, out.size(), stdout);
    // Output may still sit in the stdio buffer, so a full disk can show only at the flush. ferror
    // also catches a failure in the fwrite above, whose result is not tested.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qsobench-log: standard output: %s\n", std::strerror(errno));
        return kExitBadRecords;
    }
    return report(opt.log_file, problems);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string first = argc > 1 ? argv[1] : "";
    if (first == "--help" || first == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (first == "--version") {
        std::puts("qsobench-log " QSB_VERSION);
        return 0;
    }
    // Checked before the options are parsed, since parse_options accepts --station-call only when
    // the command is adif.
    if (first != "adif" && first != "list")
        return usage_error(first.empty() ? "a command is needed" : "unknown command ", first);
    Options opt;
    opt.command = first;
    const int status = parse_options(argc, argv, opt);
    // Exit statuses are never negative, so -1 can stand for "go on".
    return status >= 0 ? status : run(opt);
}
