// Faults the program meets in service: a TU that is unplugged and plugged in
// again and again while text flows, files and a printer on a full disk,
// requests to end at awkward moments, and a second copy of the program started
// on the same port. Whatever happens, the program goes on or ends in order: the
// terminal is given back and the port is free for the next program.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

// ---- What the kernel knows of the program -------------------------------------

// Open file descriptors of a process.
int fd_count(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    int count = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') ++count;
    }
    closedir(d);
    return count;
}

// The open descriptors and what they lead to, for failure messages.
std::string fd_listing(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::string out;
    DIR* d = opendir(dir.c_str());
    if (!d) return "(cannot read " + dir + ")";
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char target[PATH_MAX] = {};
        ssize_t n = readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
        out += std::string("  ") + e->d_name + " -> " + (n > 0 ? target : "?") + "\n";
    }
    closedir(d);
    return out;
}

// CPU time of all the threads of a process so far, in nanoseconds (the first
// field of each thread's schedstat).
long long cpu_ns(pid_t pid) {
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d) return -1;
    long long total = 0;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        long long ns = 0;
        if (in >> ns) total += ns;
    }
    closedir(d);
    return total;
}

// ---- The port as the next program finds it ------------------------------------

// The device behind a port name ("/dev/pts/7"), "" when it leads nowhere.
std::string device_of(const std::string& port) {
    char real[PATH_MAX];
    return realpath(port.c_str(), real) ? real : "";
}

// The UUCP lock file that names a device in a session's lock folder:
// "LCK..pts_7" for /dev/pts/7.
std::string lock_file_of(const Session& s, const std::string& device) {
    std::string name = device.rfind("/dev/", 0) == 0 ? device.substr(5) : device;
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return s.lock_dir() + "/LCK.." + name;
}

// The PID written in a lock file, 0 when there is none.
long lock_pid(const std::string& file) {
    std::ifstream in(file);
    long pid = 0;
    return (in >> pid) ? pid : 0;
}

// "" when a lock file of `pid` (any PID when 0) still names the device.
std::string lock_file_left(const Session& s, const std::string& device, long pid = 0) {
    const std::string file = lock_file_of(s, device);
    long holder = lock_pid(file);
    if (access(file.c_str(), F_OK) == 0 && (pid == 0 || holder == pid)) {
        return file + " (PID " + std::to_string(holder) + ")";
    }
    return "";
}

// "" when the device is free as a program that ended should leave it: no
// exclusive mode, no flock, no lock file.
std::string port_hold_left(const Session& s, const std::string& device) {
    if (device.empty()) return "the port leads nowhere";
    int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return device + " cannot be opened";
    std::string problem;
    int exclusive = 0;
    if (ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) problem = "still in exclusive mode";
    if (problem.empty() && flock(fd, LOCK_EX | LOCK_NB) != 0) problem = "still flock()ed";
    close(fd);
    if (problem.empty() && !lock_file_left(s, device).empty()) {
        problem = "lock file left: " + lock_file_left(s, device);
    }
    return problem.empty() ? "" : device + " " + problem;
}

// Starts another program on the first one's port and checks that it takes it
// at once: it enters the screen instead of exiting with a message. It shares
// the first one's lock folder, so it would see a lock file left there.
void expect_next_program_opens(const Session& first) {
    const std::string& port = first.port_path();
    Options opt;
    opt.with_port = false;
    opt.args = {"--port", port};
    opt.separate_stderr = true;
    opt.lock_dir = first.lock_dir();
    Session next(opt);
    next.write_profile();
    ASSERT_TRUE(next.start());
    next.wait_for([&] { return next.alt_screen() || !next.running(); },
                  "the next program to take the screen");
    EXPECT_TRUE(next.alt_screen()) << "the next program could not open " << port << ":\n"
                                   << next.stderr_text();
}

// ---- Operator steps ---------------------------------------------------------------

bool prompt_row_says(Session& s, const std::string& text) {
    return s.row_text(21).find(text) != std::string::npos;
}

bool prompt_row_blank(Session& s) {
    return s.row_text(21) == std::string(80, ' ');
}

// F5 with the shown name: capture into RCVDAUTO.TXT, emptied first with "Y",
// appended to with any other answer.
void capture_start(Session& s, const char* answer) {
    s.key("F5");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter filename: RCVDAUTO.TXT"));
    s.key("Enter");
    ASSERT_TRUE(s.wait_text(21, 20, "Delete old file? <Y or N>: "));
    s.type(answer);
    ASSERT_TRUE(s.wait_for([&] { return prompt_row_blank(s); }, "capture to start"));
}

std::string numbered(const char* prefix, int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%03d", prefix, n);
    return buf;
}

// Types a word and waits until the program has handled it: the two F3 presses
// behind it (printer echo on and off again) show only after the word, so the
// port cannot come back before the program tried to send it.
void type_while_away(Session& s, const std::string& word) {
    s.type(word + " ");
    s.key("F3");
    ASSERT_TRUE(s.wait_text(20, 19, "PRINT"));
    s.key("F3");
    ASSERT_TRUE(s.wait_text(20, 19, "     "));
}

// ---- Unplugged and plugged in again -------------------------------------------------

constexpr int kHangUpCycles = 100;
constexpr Ms kHungUpWatch{1500};  // long enough to cover a retry of the port
// A program that only waits for the port uses next to no CPU; a busy loop
// would use all of it.
constexpr double kMaxCpuShareWhileHungUp = 0.10;

TEST(PortHangUp, HundredHangUpsWhileTextFlowsLeakNothingAndLoseNoWordAfterAReturn) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_NO_FATAL_FAILURE(capture_start(s, "Y"));
    const pid_t pid = s.pid();
    const int fds_before = fd_count(pid);
    const std::string fds_before_list = fd_listing(pid);
    std::string received;  // everything the TU sent, in order
    std::set<std::string> devices;

    for (int cycle = 0; cycle <= kHangUpCycles; ++cycle) {
        SCOPED_TRACE("after " + std::to_string(cycle) + " hang-ups");
        devices.insert(device_of(s.port_path()));
        // Both ways: a line from the TU, a word to it. The line ends in its
        // mark, so that seeing the mark means all of it has been read.
        const std::string mark = numbered("RX", cycle);
        const std::string word = numbered("tx", cycle) + " ";
        s.tu_send("\r\n" + mark);
        received += "\r\n" + mark;
        s.type(word);
        ASSERT_TRUE(s.wait_tu_bytes(word));
        ASSERT_TRUE(s.wait_screen_contains(mark));
        if (cycle == kHangUpCycles) break;

        s.tu_hangup();
        ASSERT_TRUE(s.wait_for([&] { return prompt_row_says(s, "lost"); },
                               "the prompt row to report the lost port"));
        // Typed while the TU is away: dropped, never sent after the return.
        if (cycle % 10 == 0) {
            ASSERT_NO_FATAL_FAILURE(type_while_away(s, numbered("gone", cycle)));
        }
        if (cycle % 50 == 0) {
            const long long cpu_before = cpu_ns(pid);
            const auto start = Clock::now();
            std::this_thread::sleep_for(kHungUpWatch);  // a measuring period
            const double wall =
                std::chrono::duration<double, std::nano>(Clock::now() - start).count();
            const double share = static_cast<double>(cpu_ns(pid) - cpu_before) / wall;
            EXPECT_LT(share, kMaxCpuShareWhileHungUp) << "CPU share while the TU was hung up";
            ASSERT_TRUE(s.running());
        }
        s.tu_replace();
        s.tu_clear();
        ASSERT_TRUE(s.wait_for([&] { return prompt_row_says(s, "is back"); },
                               "the prompt row to report the port back"));
    }

    const int fds_after = fd_count(pid);
    EXPECT_EQ(fds_after, fds_before) << "descriptors before:\n"
                                     << fds_before_list << "after:\n"
                                     << fd_listing(pid);
    ASSERT_TRUE(s.wait_for([&] { return s.read_file("RCVDAUTO.TXT") == received; },
                           "every received byte in the capture file"));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.terminal_restore_problem(), "");
    for (const std::string& device : devices) {
        EXPECT_EQ(lock_file_left(s, device, pid), "") << "lock file of a port used on the way";
    }
}

// ---- A full disk ------------------------------------------------------------------------

// Where the log, the capture file and the printer write cannot go on.
enum class FullDisk {
    kDevFull,    // the files lead to /dev/full, and so does the printer
    kSizeLimit,  // the files already exist and may grow no further
    kPrlimit,    // the same, the limit set by prlimit(1) as an operator would
};

struct FullDiskCase {
    const char* name;
    FullDisk kind;
};

void PrintTo(const FullDiskCase& c, std::ostream* os) {
    *os << c.name;
}

// The largest file the program may write in the kSizeLimit case; the profile
// (166 bytes) no longer fits.
constexpr rlim_t kFileSizeLimit = 100;

// Starts the program with a limit on the size of the files it writes. The
// program starts with SIGXFSZ at its default, which ends a process that
// writes beyond the limit: the program itself must ignore it, so that the
// write fails with EFBIG instead. The limit passes to the program across fork
// and exec; this process gets its own back at once.
bool start_with_file_size_limit(Session& s, rlim_t limit) {
    rlimit old_limit{};
    getrlimit(RLIMIT_FSIZE, &old_limit);
    rlimit limited = old_limit;
    limited.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &limited);
    const bool started = s.start();
    setrlimit(RLIMIT_FSIZE, &old_limit);
    return started;
}

// Past the splash to the idle main loop, as start_with_profile does after start.
bool past_the_splash(Session& s) {
    if (!s.wait_text(10, 30, "QSOBENCH  Version 1.985")) return false;
    s.key("Enter");
    if (!s.wait_text(20, 48, "AUTO C/R")) return false;
    if (!s.wait_tu_contains("\x1bIDKAB\r\n")) return false;
    s.tu_clear();
    return true;
}

class FullDiskTest : public ::testing::TestWithParam<FullDiskCase> {};

TEST_P(FullDiskTest, ProgramGoesOnAndWhatWasOnDiskStays) {
    const FullDiskCase& c = GetParam();
    const bool limited = c.kind != FullDisk::kDevFull;
    Options opt;
    opt.args = {"--printer", limited ? "PRINTER.OUT" : "/dev/full"};
    if (c.kind == FullDisk::kPrlimit) {
        opt.wrapper = {"/usr/bin/prlimit", "--fsize=" + std::to_string(kFileSizeLimit)};
    }
    Session s(opt);
    s.write_profile();
    const std::string profile = s.read_file("INFOINFO.TXT");
    const std::string old_capture = std::string(200, 'c') + "\r\n";
    const std::string old_printer = std::string(200, 'p') + "\r\n";
    const std::string old_log = std::string(200, 'l') + "\r\n";
    const std::string txfile = "FILE TEXT\r\n";
    s.write_file("TRANSMIT.TXT", txfile);
    if (limited) {
        s.write_file("RCVDAUTO.TXT", old_capture);
        s.write_file("PRINTER.OUT", old_printer);
        s.write_file("LOGFNAME.TXT", old_log);
        if (c.kind == FullDisk::kPrlimit) {
            ASSERT_TRUE(s.start());
        } else {
            ASSERT_TRUE(start_with_file_size_limit(s, kFileSizeLimit));
        }
    } else {
        for (const char* name : {"RCVDAUTO.TXT", "LOGFNAME.TXT"}) {
            ASSERT_EQ(symlink("/dev/full", s.path(name).c_str()), 0) << name;
        }
        ASSERT_TRUE(s.start());
    }
    ASSERT_TRUE(past_the_splash(s));

    s.key("F3");
    ASSERT_TRUE(s.wait_text(20, 19, "PRINT"));
    ASSERT_NO_FATAL_FAILURE(capture_start(s, "N"));
    // Received text: shown although neither copy can be written.
    s.tu_send("FIRST LINE\r\n");
    ASSERT_TRUE(s.wait_text(1, 1, "FIRST LINE"));
    s.key("Ins");  // a line feed for the capture file
    // A log record that cannot be written; "<" still goes out.
    s.key("F2");
    ASSERT_TRUE(s.wait_text(21, 20, "What is the BAND or FREQUENCY?.."));
    s.type("14\r");
    ASSERT_TRUE(s.wait_text(21, 20, "What is his RST?.."));
    s.type("599\r");
    ASSERT_TRUE(s.wait_tu_bytes("<"));
    s.tu_clear();
    s.key("F6");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter filename: TRANSMIT.TXT"));
    s.key("Enter");
    ASSERT_TRUE(s.wait_tu_bytes("FILE TEXT\r\n"));
    ASSERT_TRUE(txfile_over(s));
    if (limited) {
        // A profile that cannot be saved keeps the old file.
        s.tu_clear();
        ASSERT_TRUE(profile_entered(s, "NEW"));
        // The reload that follows (at the latest with the next received byte)
        // finds the old profile, and sends the old selcal.
        s.tu_send("AFTER THE ENTRY\r\n");
        ASSERT_TRUE(s.wait_tu_bytes("\x1bINEW\r\n\x1bIDKAB\r\n"));
    }
    // Still at work: the next line is shown and the next word sent.
    s.tu_clear();
    s.tu_send("SECOND LINE\r\n");
    s.type("still ");
    ASSERT_TRUE(s.wait_tu_bytes("still "));
    ASSERT_TRUE(s.wait_screen_contains("SECOND LINE"));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.terminal_restore_problem(), "");

    EXPECT_EQ(s.read_file("INFOINFO.TXT"), profile) << "the profile was lost";
    EXPECT_EQ(s.read_file("TRANSMIT.TXT"), txfile);
    if (limited) {
        EXPECT_TRUE(s.read_file("RCVDAUTO.TXT").starts_with(old_capture));
        EXPECT_TRUE(s.read_file("PRINTER.OUT").starts_with(old_printer));
        EXPECT_EQ(s.read_file("LOGFNAME.TXT"), old_log);
    }
    for (const auto& entry : std::filesystem::directory_iterator(s.dir())) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find("INFOINFO.TXT."), std::string::npos)
            << "a temporary file was left: " << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, FullDiskTest,
                         ::testing::Values(FullDiskCase{"DevFull", FullDisk::kDevFull},
                                           FullDiskCase{"FileSizeLimit", FullDisk::kSizeLimit},
                                           FullDiskCase{"Prlimit", FullDisk::kPrlimit}),
                         [](const auto& info) { return std::string(info.param.name); });

// A log record is appended with one write so that none is ever torn; a disk
// with room for only part of it must not leave that part behind.
TEST(FullDiskLog, RecordThatDoesNotFitIsNotWrittenInPart) {
    Session s;
    s.write_profile();
    const std::string old_log = std::string(kFileSizeLimit - 10, 'l');
    s.write_file("LOGFNAME.TXT", old_log);
    ASSERT_TRUE(start_with_file_size_limit(s, kFileSizeLimit));
    ASSERT_TRUE(past_the_splash(s));
    s.key("F2");
    ASSERT_TRUE(s.wait_text(21, 20, "What is the BAND or FREQUENCY?.."));
    s.type("14\r");
    ASSERT_TRUE(s.wait_text(21, 20, "What is his RST?.."));
    s.type("599\r");
    ASSERT_TRUE(s.wait_tu_bytes("<"));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
    const std::string log = s.read_file("LOGFNAME.TXT");
    EXPECT_EQ(log, old_log) << "part of a record was written:\n" << hex_dump(log);
}

// ---- Asked to end at an awkward moment ----------------------------------------------------

enum class Moment { kSplash, kDialog, kTransmitFile };

struct EndSignal {
    const char* name;
    int signal;
};

void PrintTo(const EndSignal& e, std::ostream* os) {
    *os << e.name;
}

void PrintTo(Moment m, std::ostream* os) {
    static const char* const moments[] = {"splash", "dialog", "transmit file"};
    *os << moments[static_cast<int>(m)];
}

struct Dialog {
    const char* key;
    const char* shown;  // on the prompt row or in the window, once it is open
};

const Dialog kDialogs[] = {
    {"F1", "F1|HELP"},
    {"F2", "What is the BAND or FREQUENCY?.."},
    {"F5", "Enter filename: RCVDAUTO.TXT"},
    {"F6", "Enter filename: TRANSMIT.TXT"},
    {"Alt-F5", "BAUDRATE: SPACE=CHANGE C/R=NO CHANGE"},
    {"Alt-F6", "SPEED: SPACE=CHANGE C/R=NO CHANGE"},
    {"Alt-F7", "Enter your selcal"},
    {"Alt-F8", "Enter his call..."},
};

// A transmit file that starts again from its beginning until a key is pressed.
const char kLoopingFile[] = "CQ CQ CQ DE DK1AB DK1AB K\r\n~L";

class EndAtAMoment : public ::testing::TestWithParam<std::tuple<Moment, EndSignal>> {};

TEST_P(EndAtAMoment, TerminalIsGivenBackAndThePortReleased) {
    const auto [moment, sig] = GetParam();
    std::random_device seed;
    std::mt19937 random(seed());
    Session s;
    s.write_file("TRANSMIT.TXT", kLoopingFile);
    std::string where;
    Ms delay{0};
    switch (moment) {
        case Moment::kSplash:
            s.write_profile();
            ASSERT_TRUE(s.start());
            ASSERT_TRUE(s.wait_for([&] { return s.alt_screen(); }, "the splash to begin"));
            // From the first frame of the animation to the wait for the key.
            delay = Ms{std::uniform_int_distribution<int>(0, 1300)(random)};
            where = "the splash";
            break;
        case Moment::kDialog: {
            ASSERT_TRUE(s.start_with_profile());
            const Dialog& d =
                kDialogs[std::uniform_int_distribution<size_t>(0, std::size(kDialogs) - 1)(random)];
            s.key(d.key);
            ASSERT_TRUE(s.wait_screen_contains(d.shown));
            s.tu_send("TEXT ARRIVING MEANWHILE\r\n");
            delay = Ms{std::uniform_int_distribution<int>(0, 300)(random)};
            where = std::string("the dialog of ") + d.key;
            break;
        }
        case Moment::kTransmitFile:
            ASSERT_TRUE(s.start_with_profile());
            s.key("F6");
            ASSERT_TRUE(s.wait_text(21, 20, "Enter filename: TRANSMIT.TXT"));
            s.key("Enter");
            ASSERT_TRUE(s.wait_tu_contains("CQ CQ "));
            s.tu_send("TEXT ARRIVING MEANWHILE\r\n");
            delay = Ms{std::uniform_int_distribution<int>(0, 300)(random)};
            where = "the transmit file";
            break;
    }
    SCOPED_TRACE(std::string(sig.name) + " " + std::to_string(delay.count()) + " ms into " + where);
    const std::string device = device_of(s.port_path());
    std::this_thread::sleep_for(delay);  // the random moment itself
    ASSERT_EQ(kill(s.pid(), sig.signal), 0);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.killed_by(), 0);
    EXPECT_EQ(s.terminal_restore_problem(), "");
    EXPECT_EQ(port_hold_left(s, device), "");
    expect_next_program_opens(s);
}

std::string moment_case_name(const ::testing::TestParamInfo<std::tuple<Moment, EndSignal>>& info) {
    static const char* const moments[] = {"Splash", "Dialog", "TransmitFile"};
    return std::string(moments[static_cast<int>(std::get<0>(info.param))]) + "_" +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(
    Moments, EndAtAMoment,
    ::testing::Combine(::testing::Values(Moment::kSplash, Moment::kDialog, Moment::kTransmitFile),
                       ::testing::Values(EndSignal{"SIGTERM", SIGTERM}, EndSignal{"SIGHUP", SIGHUP},
                                         EndSignal{"SIGINT", SIGINT})),
    moment_case_name);

// ---- Ctrl-C at every key read ------------------------------------------------------------

// A place where the program reads a key: how it is reached, and what the TU
// has received from the first step on when Ctrl-C ends the program there.
struct KeyRead {
    const char* name;
    enum Start { kSplash, kFirstStart, kRunning } start;
    std::vector<std::pair<std::string, std::string>> steps;  // keys, then text to wait for
    std::string tu;
};

void PrintTo(const KeyRead& k, std::ostream* os) {
    *os << k.name;
}

const std::string kSelcalQuestion = "Enter your selcal ";

const std::vector<KeyRead>& key_reads() {
    const auto K = [](const char* name) { return key_bytes(name); };
    static const std::vector<KeyRead> reads = {
        {"Splash", KeyRead::kSplash, {}, ""},
        {"FirstStartSelcal", KeyRead::kFirstStart, {{"AB", "AB"}}, ""},
        {"FirstStartName",
         KeyRead::kFirstStart,
         {{"AB\r", "Enter your call "},
          {"DK1AB\r", "Enter your QTH "},
          {"X\r", "Enter your name "}},
         "\x1bIAB\r\n"},
        {"FirstStartColourQuestion",
         KeyRead::kFirstStart,
         {{"AB\r\r\r\r", "Do you want to change the default screen colors?"}},
         "\x1bIAB\r\n"},
        {"YesNoQuestion",
         KeyRead::kRunning,
         {{K("F5"), "Enter filename: "}, {"\r", "Delete old file? <Y or N>: "}},
         ""},
        {"LinePrompt", KeyRead::kRunning, {{K("F2"), "What is the BAND"}, {"14", "14"}}, ""},
        {"CwDialog",
         KeyRead::kRunning,
         {{K("Alt-F6"), "SPEED: SPACE=CHANGE"}, {" ", "30 WPM"}},
         ""},
        {"RttyDialog", KeyRead::kRunning, {{K("Alt-F5"), "BAUDRATE: SPACE=CHANGE"}}, ""},
        {"Help", KeyRead::kRunning, {{K("F1"), "F1|HELP"}}, ""},
        {"ProfileEntry", KeyRead::kRunning, {{K("Alt-F7"), kSelcalQuestion}, {"XY", "XY"}}, ""},
        {"HisCall", KeyRead::kRunning, {{K("Alt-F8"), "Enter his call..."}}, ""},
    };
    return reads;
}

class CtrlCAtAKeyRead : public ::testing::TestWithParam<KeyRead> {};

// Exit 0 from the program's own orderly end, nothing more sent to the TU, no
// file written by the dialog it ended, the terminal and the port given back.
TEST_P(CtrlCAtAKeyRead, EndsTheProgramInOrder) {
    const KeyRead& k = GetParam();
    Session s;
    if (k.start != KeyRead::kFirstStart) s.write_profile();
    const std::string profile_before = s.read_file("INFOINFO.TXT");
    if (k.start == KeyRead::kRunning) {
        ASSERT_TRUE(s.start_with_profile());
    } else {
        ASSERT_TRUE(s.start());
        ASSERT_TRUE(s.wait_text(15, 29, "(hit RETURN key to begin) "));
    }
    if (k.start == KeyRead::kFirstStart) {
        s.key("Enter");
        ASSERT_TRUE(s.wait_text(21, 20, kSelcalQuestion));
    }
    for (const auto& [keys, shown] : k.steps) {
        s.send_raw(keys);
        ASSERT_TRUE(s.wait_screen_contains(shown));
    }
    if (!k.tu.empty()) {
        ASSERT_TRUE(s.wait_tu_bytes(k.tu));
    }
    const std::string device = device_of(s.port_path());
    s.key("Ctrl-C");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.killed_by(), 0);
    EXPECT_EQ(s.tu_bytes(), k.tu) << hex_dump(s.tu_bytes());
    EXPECT_EQ(s.read_file("INFOINFO.TXT"), profile_before);
    for (const char* name : {"LOGFNAME.TXT", "RCVDAUTO.TXT"}) EXPECT_FALSE(s.file_exists(name));
    EXPECT_EQ(s.terminal_restore_problem(), "");
    EXPECT_EQ(port_hold_left(s, device), "");
}

INSTANTIATE_TEST_SUITE_P(Places, CtrlCAtAKeyRead, ::testing::ValuesIn(key_reads()),
                         [](const auto& info) { return std::string(info.param.name); });

// A transmit file stopped by Ctrl-C still sends its cancel, so that the TU
// drops what it holds; nothing follows it, not even the "<" that the main
// loop sends after a file stopped on one (this file is nearly all "<").
TEST(CtrlCDuringTransmitFile, SendsTheCancelLastAndEndsInOrder) {
    Session s;
    s.write_file("TRANSMIT.TXT", std::string(40, '<') + "~L");
    ASSERT_TRUE(s.start_with_profile());
    s.key("F6");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter filename: TRANSMIT.TXT"));
    s.key("Enter");
    ASSERT_TRUE(s.wait_tu_contains(std::string(100, '<')));
    const std::string device = device_of(s.port_path());
    s.key("Ctrl-C");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.killed_by(), 0);
    const std::string got = s.tu_bytes();
    EXPECT_EQ(got.find('\x18'), got.size() - 1) << hex_dump(got.substr(got.size() - 40));
    EXPECT_EQ(s.terminal_restore_problem(), "");
    EXPECT_EQ(port_hold_left(s, device), "");
}

// ---- A second program on the same port ------------------------------------------------------

struct SecondName {
    const char* name;
    bool device_itself;  // the device's own name rather than the first one's
};

void PrintTo(const SecondName& c, std::ostream* os) {
    *os << c.name;
}

class SecondInstance : public ::testing::TestWithParam<SecondName> {};

TEST_P(SecondInstance, IsRefusedWithoutTakingTheTerminalAndTheFirstGoesOn) {
    Session first;
    ASSERT_TRUE(first.start_with_profile());
    const std::string device = device_of(first.port_path());
    const std::string port = GetParam().device_itself ? device : first.port_path();
    const std::string lock_before = lock_file_left(first, device, first.pid());
    ASSERT_NE(lock_before, "") << "the first holds no lock file";

    Options opt;
    opt.with_port = false;
    opt.args = {"--port", port};
    opt.separate_stderr = true;
    opt.lock_dir = first.lock_dir();  // the second sees the first's lock file
    Session second(opt);
    second.write_profile();
    ASSERT_TRUE(second.start());
    EXPECT_EQ(second.wait_exit(), 1);
    const std::string err = second.stderr_text();
    EXPECT_NE(err.find(port), std::string::npos) << "stderr does not name the device:\n" << err;
    EXPECT_TRUE(err.find("busy") != std::string::npos || err.find("in use") != std::string::npos)
        << "stderr does not say the port is busy:\n"
        << err;
    const std::string out = second.raw_output();
    EXPECT_EQ(out.find(kEnterAltScreen), std::string::npos) << "the second took the screen:\n"
                                                            << hex_dump(out);
    // The first keeps its lock file and its port.
    EXPECT_EQ(lock_file_left(first, device, first.pid()), lock_before);
    first.tu_send("STILL HERE\r\n");
    ASSERT_TRUE(first.wait_text(1, 1, "STILL HERE"));
    first.type("works ");
    ASSERT_TRUE(first.wait_tu_bytes("works "));
    first.key("Home");
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_EQ(port_hold_left(first, device), "");
}

INSTANTIATE_TEST_SUITE_P(Names, SecondInstance,
                         ::testing::Values(SecondName{"SamePortName", false},
                                           SecondName{"DeviceName", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
