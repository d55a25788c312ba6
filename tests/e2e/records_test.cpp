// The operator's records as the operator meets them through the real program:
// the profile file written at the first start and by Alt-F7, the QSO log of
// F2, the capture file of F5 and the transmit file of F6, a profile save cut
// short by a crash, and damaged profile files.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

using namespace std::string_literals;

constexpr const char* kFrozenClock = "1987-12-24 09:05:30";  // frozen: hundredths are 0
constexpr const char* kFrozenDate = "24.12.1987";
constexpr const char* kFrozenTime = "9:5:30:0";
const std::string kCmdAmtor = "\x1b\x41";  // ESC "A", sent by Alt-F3
// How the names of a profile save's temporary files begin.
constexpr const char* kProfileTemporary = ".INFOINFO.TXT.qsobench-";

// ---- Small helpers ------------------------------------------------------------

std::string nuls(size_t n) {
    return std::string(n, '\0');
}

// A text field of the given width: the text, then NULs.
std::string field(const std::string& text, size_t width) {
    return text + nuls(width - text.size());
}

int word_at(const std::string& bytes, size_t offset) {
    return static_cast<unsigned char>(bytes[offset]) |
           (static_cast<unsigned char>(bytes[offset + 1]) << 8);
}

Options frozen_clock() {
    Options opt;
    opt.faketime = kFrozenClock;
    return opt;
}

// Writes the profile file as given, starts, gets past the splash and waits
// for the idle main loop with the TU bytes cleared (start_with_profile for a
// file that the Profile struct cannot describe).
bool start_with_profile_bytes(Session& s, const std::string& bytes, const std::string& selcal,
                              Where where = Where::current()) {
    s.write_file("INFOINFO.TXT", bytes);
    if (!s.start(where)) return false;
    if (!s.wait_text(10, 30, "QSOBENCH  Version 1.985", kDefaultTimeout, where)) return false;
    s.key("Enter");
    if (!s.wait_text(20, 48, "AUTO C/R", kDefaultTimeout, where)) return false;
    if (!s.wait_tu_contains("\x1bI" + selcal + "\r\n", kDefaultTimeout, where)) return false;
    s.tu_clear();
    return true;
}

// Waits for a question on the prompt row, then types the answer.
bool answer(Session& s, int col, const std::string& question, const std::string& reply,
            Where where = Where::current()) {
    if (!s.wait_text(21, col, question, kDefaultTimeout, where)) return false;
    s.type(reply);
    return true;
}

struct OperatorAnswers {
    std::string selcal, call, qth, name;
};

// The four questions of the profile entry, up to the colour question (which
// is left for the caller to answer).
bool answer_operator_questions(Session& s, const OperatorAnswers& a,
                               Where where = Where::current()) {
    return answer(s, 20, "Enter your selcal ", a.selcal + "\r", where) &&
           answer(s, 20, "Enter your call ", a.call + "\r", where) &&
           answer(s, 15, "Enter your QTH ", a.qth + "\r", where) &&
           answer(s, 20, "Enter your name ", a.name + "\r", where) &&
           s.wait_text(21, 10, "Do you want to change the default screen colors? <Y or N> ",
                       kDefaultTimeout, where);
}

bool prompt_row_blank(Session& s) {
    return s.row_text(21) == std::string(80, ' ');
}

// The transmit region, rows 22-25, as one text.
std::string transmit_region(Session& s) {
    std::string out;
    for (int row = 22; row <= 25; ++row) out += s.row_text(row);
    return out;
}

// The files in the working directory that the program holds open.
std::vector<std::string> open_files_in(pid_t pid, const std::string& dir) {
    std::vector<std::string> out;
    std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(fd_dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        char target[4096];
        std::string link = fd_dir + "/" + e->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string t(target, static_cast<size_t>(n));
        if (t.starts_with(dir + "/")) out.push_back(t.substr(dir.size() + 1));
    }
    closedir(d);
    return out;
}

bool holds_open(Session& s, const std::string& name) {
    auto files = open_files_in(s.pid(), s.dir());
    return std::find(files.begin(), files.end(), name) != files.end();
}

// The names in a folder that start with prefix, in order, without "." and "..".
std::vector<std::string> files_starting(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != ".." && name.starts_with(prefix)) out.push_back(name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

// ---- Operator profile ---------------------------------------------------------

TEST(ProfileFile, FirstStartAsksAndWritesTheBuiltInRecord) {
    Session s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_text(10, 30, "QSOBENCH  Version 1.985"));
    s.key("Enter");

    ASSERT_TRUE(s.wait_text(21, 20, "Enter your selcal "));
    EXPECT_EQ(s.row_text(10), std::string(80, ' ')) << "the prompts are not on a cleared screen";
    s.type("WAAW\r");
    ASSERT_TRUE(s.wait_tu_bytes("\x1bIWAAW\r\n"));
    ASSERT_TRUE(answer(s, 20, "Enter your call ", "W1AW\r"));
    ASSERT_TRUE(answer(s, 15, "Enter your QTH ", "\r"));  // an empty QTH
    ASSERT_TRUE(answer(s, 20, "Enter your name ", "HIRAM\r"));
    ASSERT_TRUE(s.wait_text(21, 10, "Do you want to change the default screen colors? <Y or N> "));
    EXPECT_NE(s.text_at(20, 48, 8), "AUTO C/R") << "the status row came before the entry ended";
    EXPECT_FALSE(s.file_exists("INFOINFO.TXT"));
    s.type("N");

    // "N" skips the colour questions: the status row follows at once.
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));
    EXPECT_EQ(s.cell(20, 1).bg, pc_color_xterm256(2));
    EXPECT_EQ(s.cell(20, 80).bg, pc_color_xterm256(2));
    // The load that follows the entry sends the own selcal once more.
    ASSERT_TRUE(s.wait_tu_bytes("\x1bIWAAW\r\n\x1bIWAAW\r\n"));

    const std::string saved = s.read_file("INFOINFO.TXT");
    ASSERT_EQ(saved.size(), 166u) << hex_dump(saved);
    struct Word {
        size_t offset;
        int value;
    };
    for (const Word& w :
         {Word{0, 29}, Word{2, 45}, Word{14, 1}, Word{18, 14}, Word{22, 2}, Word{26, 7}}) {
        EXPECT_EQ(word_at(saved, w.offset), w.value) << "word at offset " << w.offset;
    }
    EXPECT_EQ(saved.substr(34, 6), field("WAAW", 6));
    EXPECT_EQ(saved.substr(40, 12), field("W1AW", 12));
    EXPECT_EQ(saved.substr(52, 60), nuls(60));
    EXPECT_EQ(saved.substr(112, 12), field("HIRAM", 12));
    // Everything the entry does not ask for holds its built-in 0.
    std::string rest = saved;
    for (size_t off : {0, 2, 14, 18, 22, 26}) rest.replace(off, 2, nuls(2));
    rest.replace(34, 90, nuls(90));
    EXPECT_EQ(rest, nuls(166)) << hex_dump(saved);

    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// Alt-F7 pressed through with Enter keeps the station as it was: each
// question offers its text, the selcal is not replaced by the call's, and F10
// still sends the own call; a shorter answer leaves nothing of the old text in
// the file.
TEST(ProfileFile, AltF7ThroughWithEnterKeepsTheStation) {
    Session s;
    Profile p;
    p.my_selcal = "DLAB";
    p.my_call = "DL1ABC";
    p.my_qth = "BERLIN";
    ASSERT_TRUE(s.start_with_profile(p));
    s.key("Alt-F7");
    ASSERT_TRUE(s.wait_text(21, 38, "DLAB"));  // the selcal offered after its question
    ASSERT_TRUE(answer_operator_questions(s, {"", "", "BONN", ""}));
    s.type("N");
    ASSERT_TRUE(s.wait_tu_bytes("\x1bIDLAB\r\n\x1bIDLAB\r\n"));  // the entry's, the reload's
    const std::string saved = s.read_file("INFOINFO.TXT");
    ASSERT_EQ(saved.size(), 166u) << hex_dump(saved);
    EXPECT_EQ(saved.substr(34, 6), field("DLAB", 6));
    EXPECT_EQ(saved.substr(40, 12), field("DL1ABC", 12));
    EXPECT_EQ(saved.substr(52, 60), field("BONN", 60));
    EXPECT_EQ(saved.substr(112, 12), field("KARL", 12));
    s.tu_clear();
    s.key("F10");
    ASSERT_TRUE(s.wait_tu_bytes(" DE DL1ABC "));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// Text in both regions, then Alt-F7 answered up to the last colour: blue
// received text, a red status row, cyan transmitted text.
bool alt_f7_with_new_colours(Session& s, Where where = Where::current()) {
    if (!s.start_with_profile(Profile{}, where)) return false;
    s.type("hello ");
    if (!s.wait_tu_bytes("hello ", kDefaultTimeout, where)) return false;
    s.tu_send("world");
    if (!s.wait_text(1, 1, "world", kDefaultTimeout, where)) return false;
    s.tu_clear();
    s.key("Alt-F7");
    if (!answer_operator_questions(s, {"QRZX", "DL9NEW", "BERLIN", "ANNA"}, where)) return false;
    s.type("Y");
    return answer(s, 1, "Enter receive screen text color ", "BLU\r", where) &&
           answer(s, 1, "Enter status line color ", "RED\r", where) &&
           answer(s, 1, "Enter transmit screen text color ", "CYN\r", where) &&
           s.wait_for([&] { return prompt_row_blank(s); }, "the end of the entry", kDefaultTimeout,
                      where);
}

// The reload after the entry: the status row repainted in the new colour, the
// own selcal sent again (the entry itself sent it once), the regions kept.
bool wait_reloaded(Session& s, Where where = Where::current()) {
    const int red = pc_color_xterm256(4);
    if (!s.wait_tu_bytes("\x1bIQRZX\r\n\x1bIQRZX\r\n", kDefaultTimeout, where)) return false;
    if (!s.wait_for([&] { return s.cell(20, 1).bg == red; }, "the status row in red",
                    kDefaultTimeout, where)) {
        return false;
    }
    return s.wait_text(20, 48, "AUTO C/R", kDefaultTimeout, where);
}

// The reload runs at the next turn of the main loop, which needs no key and
// no received byte.
TEST(ProfileFile, AltF7ReloadsWithoutWaitingForInput) {
    Session s;
    ASSERT_TRUE(alt_f7_with_new_colours(s));
    ASSERT_TRUE(wait_reloaded(s));
}

TEST(ProfileFile, AltF7ColoursTakeEffectAfterTheReload) {
    Session s;
    ASSERT_TRUE(alt_f7_with_new_colours(s));
    // A typed key is a turn that reaches the receive path, so the reload
    // follows it at once. The entry set the colours in memory already: the
    // key is typed in the new colour.
    s.type("y");
    ASSERT_TRUE(s.wait_text(22, 7, "y"));
    EXPECT_EQ(s.cell(22, 7).fg, pc_color_xterm256(3));
    ASSERT_TRUE(wait_reloaded(s));
    for (int col = 1; col <= 80; ++col) {
        ASSERT_EQ(s.cell(20, col).bg, pc_color_xterm256(4))
            << "status row at column " << col << "\n"
            << s.dump();
    }
    EXPECT_TRUE(prompt_row_blank(s)) << s.dump();
    EXPECT_EQ(s.text_at(1, 1, 5), "world");
    EXPECT_EQ(s.text_at(22, 1, 7), "hello y");

    // New text goes on where the old stopped, in the new colours.
    s.tu_send("x");
    ASSERT_TRUE(s.wait_text(1, 6, "x"));
    EXPECT_EQ(s.cell(1, 6).fg, pc_color_xterm256(9));
    s.type("z");
    ASSERT_TRUE(s.wait_text(22, 8, "z"));
    EXPECT_EQ(s.cell(22, 8).fg, pc_color_xterm256(3));

    const std::string saved = s.read_file("INFOINFO.TXT");
    ASSERT_EQ(saved.size(), 166u);
    EXPECT_EQ(word_at(saved, 18), 9);
    EXPECT_EQ(word_at(saved, 22), 4);
    EXPECT_EQ(word_at(saved, 26), 3);
    EXPECT_EQ(saved.substr(34, 6), field("QRZX", 6));
    EXPECT_EQ(saved.substr(40, 12), field("DL9NEW", 12));
    EXPECT_EQ(saved.substr(52, 60), field("BERLIN", 60));
    EXPECT_EQ(saved.substr(112, 12), field("ANNA", 12));

    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A profile file the program did not write.
struct DamagedCase {
    const char* name;
    std::string bytes;
    std::string selcal;  // the own selcal the load then sends
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<DamagedCase> damaged_cases() {
    const std::string good = profile_bytes(Profile{});
    std::string unterminated = good;
    for (auto [offset, width] : {std::pair{34, 6},
                                 {40, 12},
                                 {52, 60},
                                 {112, 12},
                                 {124, 12},
                                 {136, 12},
                                 {148, 6},
                                 {154, 12}}) {
        unterminated.replace(offset, width, std::string(width, 'A' + offset % 26));
    }
    return {
        {"Short40Bytes", good.substr(0, 40), "DKAB"},
        {"Long200Bytes", good + std::string(34, '\x5A'), "DKAB"},
        {"All166BytesFF", std::string(166, '\xFF'), std::string(5, '\xFF')},
        {"TextsWithoutNul", unterminated, std::string(5, 'A' + 34 % 26)},
    };
}

class DamagedProfile : public ::testing::TestWithParam<DamagedCase> {};

TEST_P(DamagedProfile, ProgramStartsTypesEchoesAndExits) {
    const DamagedCase& c = GetParam();
    Session s;
    ASSERT_TRUE(start_with_profile_bytes(s, c.bytes, c.selcal));
    s.type("ab ");
    ASSERT_TRUE(s.wait_tu_bytes("ab "));
    ASSERT_TRUE(s.wait_text(22, 1, "ab "));
    s.tu_send("ab ");
    ASSERT_TRUE(s.wait_text(1, 1, "ab "));
    EXPECT_TRUE(s.running());
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.read_file("INFOINFO.TXT"), c.bytes) << "a load changed the file";
}

INSTANTIATE_TEST_SUITE_P(Files, DamagedProfile, ::testing::ValuesIn(damaged_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Kills the program at moments spread around the save that ends Alt-F7 and
// checks what it leaves: always a whole profile, old or new.
struct KillRun {
    std::chrono::microseconds delay;  // after the last answer
    std::string file;                 // INFOINFO.TXT afterwards
    std::vector<std::string> leftovers;
    bool ran = false;
};

const OperatorAnswers kNewOperator{"NEWSC", "DL9NEW", "BERLIN", "ANNA"};

// Runs Alt-F7 up to its last answer; true when the colour question stands.
bool enter_new_operator(Session& s, Where where = Where::current()) {
    if (!s.start_with_profile(Profile{}, where)) return false;
    s.key("Alt-F7");
    return answer_operator_questions(s, kNewOperator, where);
}

void kill_during_save(KillRun& run) {
    Session s(frozen_clock());
    if (!enter_new_operator(s)) return;
    s.type("N");
    const auto until = Clock::now() + run.delay;
    while (Clock::now() < until) {
        // Spin: a sleep would be far coarser than the save takes.
    }
    kill(s.pid(), SIGKILL);
    if (s.wait_exit() < 0) return;
    run.file = s.read_file("INFOINFO.TXT");
    run.leftovers = files_starting(s.dir(), kProfileTemporary);
    run.ran = true;
}

TEST(ProfileFile, SaveKilledAtAnyMomentLeavesAWholeProfile) {
    // The file a save that runs to its end leaves, with the same clock.
    std::string new_file;
    {
        Session s(frozen_clock());
        ASSERT_TRUE(enter_new_operator(s));
        s.type("N");
        auto saved = [&] {
            const std::string f = s.read_file("INFOINFO.TXT");
            return f.size() == 166 && f.compare(34, 5, "NEWSC") == 0;
        };
        ASSERT_TRUE(s.wait_for(saved, "the new profile saved"));
        new_file = s.read_file("INFOINFO.TXT");
        EXPECT_TRUE(files_starting(s.dir(), kProfileTemporary).empty()) << "a save left its temp";
    }
    const std::string old_file = profile_bytes(Profile{});
    ASSERT_EQ(new_file.size(), 166u);
    ASSERT_NE(new_file, old_file);

    constexpr int kRuns = 24;
    constexpr int kParallel = 12;
    std::vector<KillRun> runs(kRuns);
    for (int i = 0; i < kRuns; ++i) runs[i].delay = std::chrono::microseconds(i * i * 10);
    for (int first = 0; first < kRuns; first += kParallel) {
        std::vector<std::thread> batch;
        for (int i = first; i < std::min(kRuns, first + kParallel); ++i) {
            batch.emplace_back(kill_during_save, std::ref(runs[i]));
        }
        for (auto& t : batch) t.join();
    }

    int olds = 0, news = 0, leftover_runs = 0;
    for (const KillRun& run : runs) {
        ASSERT_TRUE(run.ran);
        ASSERT_EQ(run.file.size(), 166u)
            << "killed " << run.delay.count() << " us after the answer";
        EXPECT_TRUE(run.file == old_file || run.file == new_file)
            << "killed " << run.delay.count() << " us after the answer:\n"
            << hex_dump(run.file);
        olds += run.file == old_file;
        news += run.file == new_file;
        EXPECT_LE(run.leftovers.size(), 1u);
        leftover_runs += !run.leftovers.empty();
    }
    std::cout << "[ kills    ] " << kRuns << " runs: " << olds << " old profile, " << news
              << " new profile, " << leftover_runs << " with a leftover temp file\n";
}

// ---- What a profile save keeps --------------------------------------------------

// Options that start the program under the given umask.
Options with_umask(const char* mask) {
    Options opt;
    opt.wrapper = {"/bin/sh", "-c", "umask "s + mask + " && exec \"$@\"", "sh"};
    return opt;
}

// Alt-F7 answered to its end; true once INFOINFO.TXT (through any link) holds
// the new operator's selcal.
bool save_new_operator(Session& s, Where where = Where::current()) {
    s.key("Alt-F7");
    if (!answer_operator_questions(s, kNewOperator, where)) return false;
    s.type("N");
    return s.wait_for(
        [&] {
            const std::string f = s.read_file("INFOINFO.TXT");
            return f.size() == 166 && f.compare(34, 5, "NEWSC") == 0;
        },
        "the new profile saved", kDefaultTimeout, where);
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct ModeCase {
    const char* name;
    const char* umask;
    mode_t old_mode;  // of the profile before the save; 0: there is none
    mode_t want;
};

void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class ProfileSaveMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ProfileSaveMode, KeepsTheFilesModeOrFollowsTheUmask) {
    const ModeCase& c = GetParam();
    Session s(with_umask(c.umask));
    if (c.old_mode != 0) {
        ASSERT_TRUE(s.start_with_profile());
        ASSERT_EQ(chmod(s.path("INFOINFO.TXT").c_str(), c.old_mode), 0);
        ASSERT_TRUE(save_new_operator(s));
    } else {
        ASSERT_TRUE(s.start());  // the first start asks for the profile
        ASSERT_TRUE(s.wait_text(10, 30, "QSOBENCH  Version 1.985"));
        s.key("Enter");
        ASSERT_TRUE(answer_operator_questions(s, kNewOperator));
        s.type("N");
        ASSERT_TRUE(s.wait_for([&] { return s.read_file("INFOINFO.TXT").size() == 166; },
                               "the profile saved"));
    }
    EXPECT_EQ(mode_of(s.path("INFOINFO.TXT")), c.want)
        << std::oct << "mode " << mode_of(s.path("INFOINFO.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Modes, ProfileSaveMode,
                         ::testing::Values(ModeCase{"PrivateFileStaysPrivate", "022", 0600, 0600},
                                           ModeCase{"GroupReadableStays", "077", 0640, 0640},
                                           ModeCase{"NewFileUnderUmask077", "077", 0, 0600},
                                           ModeCase{"NewFileUnderUmask027", "027", 0, 0640}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProfileSave, ThroughASymlinkReplacesItsTarget) {
    Session s;
    std::filesystem::create_directory(s.path("keep"));
    s.write_file("keep/mine.bin", profile_bytes(Profile{}));
    ASSERT_EQ(symlink("keep/mine.bin", s.path("INFOINFO.TXT").c_str()), 0);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_text(10, 30, "QSOBENCH  Version 1.985"));
    s.key("Enter");
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));
    ASSERT_TRUE(save_new_operator(s));

    struct stat st {};
    ASSERT_EQ(lstat(s.path("INFOINFO.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(std::filesystem::read_symlink(s.path("INFOINFO.TXT")).string(), "keep/mine.bin");
    EXPECT_EQ(s.read_file("keep/mine.bin").compare(34, 5, "NEWSC"), 0);
    EXPECT_EQ(files_starting(s.dir(), "."), std::vector<std::string>{})
        << "a temporary file beside the link";
    EXPECT_EQ(files_starting(s.path("keep"), ""), std::vector<std::string>{"mine.bin"})
        << "a temporary file beside the target";
}

TEST(ProfileSave, LeavesTheOperatorsOwnFilesBesideIt) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    const std::vector<std::string> own = {"INFOINFO.TXT.backup", "INFOINFO.TXT.Ab3dE9",
                                          "INFOINFO.TXT.old"};
    const timeval an_hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const std::string& name : own) {
        s.write_file(name, "the operator's copy");
        ASSERT_EQ(utimes(s.path(name).c_str(), an_hour_ago), 0);
    }
    ASSERT_TRUE(save_new_operator(s));
    for (const std::string& name : own) {
        EXPECT_EQ(s.read_file(name), "the operator's copy") << name << " was removed";
    }
}

// A profile that is not a regular file (a FIFO would block the read for ever)
// cannot be opened: the entry dialog asks for one.
TEST(ProfileFile, AFifoIsNotReadButAskedFor) {
    Session s;
    ASSERT_EQ(mkfifo(s.path("INFOINFO.TXT").c_str(), 0644), 0);
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_text(10, 30, "QSOBENCH  Version 1.985"));
    s.key("Enter");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter your selcal "));
    kill(s.pid(), SIGTERM);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.terminal_restore_problem(), "");
}

// ---- QSO log ------------------------------------------------------------------

Profile with_his_call() {
    Profile p;
    p.his_call = "DL2XYZ";
    return p;
}

TEST(QsoLog, F2InAmtorAppendsThe79ByteRecordAndSendsTheWordAndLessThan) {
    Session s(frozen_clock());
    ASSERT_TRUE(s.start_with_profile(with_his_call()));
    s.key("Alt-F3");
    ASSERT_TRUE(s.wait_tu_bytes(kCmdAmtor));
    ASSERT_TRUE(s.wait_text(20, 25, "AMTOR"));
    s.type("qrz");
    ASSERT_TRUE(s.wait_text(22, 1, "qrz"));

    s.key("F2");
    ASSERT_TRUE(answer(s, 20, "What is the BAND or FREQUENCY?..", "14"));
    ASSERT_TRUE(s.wait_text(21, 52, "14"));
    s.type("\r");
    ASSERT_TRUE(answer(s, 20, "What is his RST?..", "599"));
    ASSERT_TRUE(s.wait_text(21, 38, "599"));
    s.type("\r");
    ASSERT_TRUE(s.wait_tu_bytes(kCmdAmtor + "qrz<"));

    const std::string expected = "24.12.1987"s + nuls(2) + " " + "9:5:30:0" + nuls(4) + " " +
                                 "DL2XYZ" + nuls(6) + " " + "14" + nuls(5) + " " + "599" +
                                 nuls(21) + " " + "AMTOR\r\n";
    ASSERT_EQ(expected.size(), 79u);
    const std::string log = s.read_file("LOGFNAME.TXT");
    EXPECT_EQ(log, expected) << "log:\n" << hex_dump(log) << "expected:\n" << hex_dump(expected);
}

TEST(QsoLog, TwoPressesBeforeAnyModeGiveTwo74ByteRecords) {
    Session s(frozen_clock());
    ASSERT_TRUE(s.start_with_profile(with_his_call()));
    s.write_file("LOGFNAME.TXT", "OLD\r\n");

    s.key("F2");
    ASSERT_TRUE(answer(s, 20, "What is the BAND or FREQUENCY?..", "14\r"));
    ASSERT_TRUE(answer(s, 20, "What is his RST?..", "599\r"));
    ASSERT_TRUE(s.wait_tu_bytes("<"));
    s.key("F2");
    ASSERT_TRUE(answer(s, 20, "What is the BAND or FREQUENCY?..", "7\r"));
    ASSERT_TRUE(answer(s, 20, "What is his RST?..", "\r"));
    ASSERT_TRUE(s.wait_tu_bytes("<<"));

    auto record = [](const std::string& band, const std::string& rst) {
        return field(kFrozenDate, 12) + " " + field(kFrozenTime, 12) + " " + field("DL2XYZ", 12) +
               " " + field(band, 7) + " " + field(rst, 24) + " \r\n";
    };
    const std::string first = record("14", "599");
    const std::string second = record("7", "");
    ASSERT_EQ(first.size(), 74u);
    const std::string log = s.read_file("LOGFNAME.TXT");
    EXPECT_EQ(log, "OLD\r\n" + first + second) << hex_dump(log);
}

// ---- Capture file -------------------------------------------------------------

// F5 with a name (empty: keep the shown one) and the answer to the delete
// question; waits until the dialog has ended.
bool capture_dialog(Session& s, const std::string& shown, const std::string& name,
                    const std::string& delete_answer, Where where = Where::current()) {
    s.key("F5");
    if (!answer(s, 20, "Enter filename: " + shown, name + "\r", where)) return false;
    if (!answer(s, 20, "Delete old file? <Y or N>: ", delete_answer, where)) return false;
    return s.wait_for([&] { return s.text_at(21, 20, 27) != "Delete old file? <Y or N>: "; },
                      "the end of the capture dialog", kDefaultTimeout, where);
}

bool wait_file(Session& s, const std::string& name, const std::string& bytes,
               Where where = Where::current()) {
    if (s.wait_for([&] { return s.read_file(name) == bytes; }, name + " to hold the bytes",
                   kDefaultTimeout, where)) {
        return true;
    }
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << name << " holds:\n"
        << hex_dump(s.read_file(name)) << "expected:\n"
        << hex_dump(bytes);
    return false;
}

TEST(Capture, EnterAndYesCaptureEveryByteUnchangedWithTheAmtorExchange) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.write_file("RCVDAUTO.TXT", "junk that must go\r\n");
    ASSERT_TRUE(capture_dialog(s, "RCVDAUTO.TXT", "", "Y"));
    EXPECT_TRUE(prompt_row_blank(s)) << s.dump();
    EXPECT_EQ(s.read_file("RCVDAUTO.TXT"), "") << "Y did not empty the file";

    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    s.tu_send(all);
    ASSERT_TRUE(wait_file(s, "RCVDAUTO.TXT", all));

    s.key("Alt-F3");
    ASSERT_TRUE(s.wait_text(20, 25, "AMTOR"));
    s.tu_send("\x07\x27");
    ASSERT_TRUE(wait_file(s, "RCVDAUTO.TXT", all + "\x27\x07"));

    s.key("Ins");
    ASSERT_TRUE(wait_file(s, "RCVDAUTO.TXT", all + "\x27\x07\x0A"));
    ASSERT_TRUE(s.tu_quiet_for(Ms{100}));
    EXPECT_EQ(s.tu_bytes(), kCmdAmtor) << "Ins sent something to the TU";
}

TEST(Capture, NewNameWithoutTheFileGivesFileNotFoundAndNoCapture) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(capture_dialog(s, "RCVDAUTO.TXT", "NEWCAP.TXT", "N"));
    ASSERT_TRUE(s.wait_text(21, 20, "File not found"));
    s.tu_send("abc");
    ASSERT_TRUE(s.wait_text(1, 1, "abc"));
    s.key("Ins");  // with capture off, only the receive cursor moves
    s.tu_send("d");
    ASSERT_TRUE(s.wait_text(2, 4, "d"));
    EXPECT_FALSE(s.file_exists("NEWCAP.TXT"));
    EXPECT_FALSE(s.file_exists("RCVDAUTO.TXT"));
    // The new name stays for the next F5.
    s.key("F5");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter filename: NEWCAP.TXT"));
}

TEST(Capture, F5WhileCapturingClosesTheOldFileFirst) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(capture_dialog(s, "RCVDAUTO.TXT", "A.TXT", "Y"));
    s.tu_send("one");
    ASSERT_TRUE(wait_file(s, "A.TXT", "one"));
    ASSERT_TRUE(holds_open(s, "A.TXT"));

    s.key("F5");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter filename: A.TXT"));
    EXPECT_FALSE(holds_open(s, "A.TXT")) << "A.TXT is still open during the dialog";
    s.type("B.TXT\r");
    ASSERT_TRUE(answer(s, 20, "Delete old file? <Y or N>: ", "Y"));
    s.tu_send("two");
    ASSERT_TRUE(wait_file(s, "B.TXT", "two"));
    EXPECT_EQ(s.read_file("A.TXT"), "one");

    // A failed open stops the capture.
    ASSERT_TRUE(capture_dialog(s, "B.TXT", "C.TXT", "N"));
    ASSERT_TRUE(s.wait_text(21, 20, "File not found"));
    EXPECT_FALSE(holds_open(s, "B.TXT"));
    s.tu_send("three");
    ASSERT_TRUE(s.wait_text(1, 1, "onetwothree"));
    EXPECT_EQ(s.read_file("A.TXT"), "one");
    EXPECT_EQ(s.read_file("B.TXT"), "two");
    EXPECT_FALSE(s.file_exists("C.TXT"));
}

// Two programs that capture into one file (here through a link) both append:
// neither writes over what the other wrote.
TEST(Capture, TwoProgramsAppendToOneFile) {
    Session a, b;
    a.write_file("RCVDAUTO.TXT", "");
    ASSERT_EQ(symlink(a.path("RCVDAUTO.TXT").c_str(), b.path("RCVDAUTO.TXT").c_str()), 0);
    ASSERT_TRUE(a.start_with_profile());
    ASSERT_TRUE(b.start_with_profile());
    ASSERT_TRUE(capture_dialog(a, "RCVDAUTO.TXT", "", "N"));
    ASSERT_TRUE(capture_dialog(b, "RCVDAUTO.TXT", "", "N"));
    std::string want;
    for (int round = 0; round < 10; ++round) {
        for (Session* s : {&a, &b}) {
            const std::string part = std::string(48, s == &a ? 'A' : 'B') + "\r\n";
            s->tu_send(part);
            want += part;
            ASSERT_TRUE(wait_file(a, "RCVDAUTO.TXT", want)) << "round " << round;
        }
    }
}

// A pipe whose reader has stopped reading, with room for `room` bytes: the
// test's end of it, open for reading, or -1.
int stalled_reader(const std::string& path, int room) {
    if (mkfifo(path.c_str(), 0644) != 0) return -1;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && fcntl(fd, F_SETPIPE_SZ, room) < room) {
        close(fd);
        return -1;
    }
    return fd;
}

std::string read_available(int fd) {
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
}

// Lines of received text, more than `bytes` in all.
std::string lines_beyond(size_t bytes) {
    std::string out;
    for (int n = 0; out.size() <= bytes; ++n) out += "LINE " + std::to_string(n) + "\r\n";
    return out;
}

constexpr int kPipeRoom = 4096;

// Received text, more than a stalled FIFO of kPipeRoom takes: the message
// shows, the text goes on being shown, the keyboard works, and the FIFO holds
// the first kPipeRoom bytes.
void overfill(Session& s, int reader, size_t bytes, const std::string& message) {
    const std::string text = lines_beyond(bytes);
    s.tu_send(text);
    ASSERT_TRUE(s.wait_text(21, 20, message));
    ASSERT_TRUE(s.wait_screen_contains(text.substr(text.size() - 10, 8)));
    s.type("go ");
    ASSERT_TRUE(s.wait_tu_bytes("go "));
    EXPECT_EQ(read_available(reader), text.substr(0, kPipeRoom));
}

// Received text goes on being shown and the keyboard works while a FIFO that
// nobody reads holds the capture: what it cannot take is dropped, with one
// message, and the capture goes on once the reader reads again.
TEST(Capture, FifoWithAStalledReaderDropsWhatItCannotTakeWithOneMessage) {
    Session s;
    const int reader = stalled_reader(s.path("RCVDAUTO.TXT"), kPipeRoom);
    ASSERT_GE(reader, 0) << strerror(errno);
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(capture_dialog(s, "RCVDAUTO.TXT", "", "N"));
    ASSERT_TRUE(prompt_row_blank(s)) << s.dump();
    ASSERT_NO_FATAL_FAILURE(
        overfill(s, reader, kPipeRoom + 200, "Capture file not ready, text lost"));
    s.tu_send("MORE");
    std::string more;
    ASSERT_TRUE(s.wait_for(
        [&] {
            more += read_available(reader);
            return more == "MORE";
        },
        "MORE in the pipe"));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
    close(reader);
}

TEST(Capture, FifoWithoutAReaderIsNotFound) {
    Session s;
    ASSERT_EQ(mkfifo(s.path("RCVDAUTO.TXT").c_str(), 0644), 0);
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(capture_dialog(s, "RCVDAUTO.TXT", "", "N"));
    ASSERT_TRUE(s.wait_text(21, 20, "File not found"));
    s.type("go ");
    ASSERT_TRUE(s.wait_tu_bytes("go "));
}

// The printer as a FIFO whose reader has stopped: the same as the capture.
TEST(Printer, FifoWithAStalledReaderDropsWhatItCannotTakeWithOneMessage) {
    Options opt;
    opt.args = {"--printer", "PRINTER.FIFO"};
    Session s(opt);
    const int reader = stalled_reader(s.path("PRINTER.FIFO"), kPipeRoom);
    ASSERT_GE(reader, 0) << strerror(errno);
    ASSERT_TRUE(s.start_with_profile());
    s.key("F3");
    ASSERT_TRUE(s.wait_text(20, 19, "PRINT"));
    // Each byte the printer loses costs it a short wait first: few of them.
    ASSERT_NO_FATAL_FAILURE(overfill(s, reader, kPipeRoom + 8, "Printer not ready, text lost"));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
    close(reader);
}

// ---- Transmit file ------------------------------------------------------------

// F6 with a name (empty: keep TRANSMIT.TXT).
bool send_file(Session& s, const std::string& name = "", Where where = Where::current()) {
    s.key("F6");
    return answer(s, 20, "Enter filename: ", name + "\r", where);
}

struct TxCase {
    const char* name;
    std::string file;     // TRANSMIT.TXT
    bool arq_link;        // the profile has an ARQ call standing
    std::string sent;     // what the TU receives from the file
    std::string pending;  // the word the file leaves unsent
    const char* shown;    // row 22 from column 1 afterwards
};

void PrintTo(const TxCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<TxCase>& tx_cases() {
    static const std::vector<TxCase> cases = {
        {"HelloWorldCrLf", "HELLO WORLD\r\n", false, "HELLO WORLD\r\n", "", "HELLO WORLD\u266a"},
        {"SendId", "~I", false, "DL2XYZ DE DK1AB ", "", "ID"},
        {"DropLinkWithoutArqCall", "~D", false, "\x04", "", ""},
        {"DropLinkAfterArqCall", "~D", true, "BREAKING LINK NOW 73 DL2XYZ DE DK1AB SK\x04", "", ""},
        {"TildeOtherByteSendsNeither", "A~xB~~C ", false, "ABC ", "", "ABC "},
        {"LoneTrailingTildeEnds", "AB CD~", false, "AB ", "CD", "AB CD"},
    };
    return cases;
}

class TxFile : public ::testing::TestWithParam<TxCase> {};

TEST_P(TxFile, SendsTheFileThenTheKeyboardGoesOn) {
    const TxCase& c = GetParam();
    Profile p = with_his_call();
    std::string profile = profile_bytes(p);
    profile[16] = c.arq_link ? 1 : 0;
    Session s;
    ASSERT_TRUE(start_with_profile_bytes(s, profile, p.my_selcal));
    s.write_file("TRANSMIT.TXT", c.file);
    ASSERT_TRUE(send_file(s));
    ASSERT_TRUE(s.wait_tu_bytes(c.sent));
    ASSERT_TRUE(s.wait_text(22, 1, c.shown));
    if (c.file.starts_with("~D")) {
        ASSERT_TRUE(s.wait_text(20, 31, "    RX"));
    }
    // The sending ended by itself: no cancel, and the keyboard is the main
    // loop's again; the pending word goes out with the next typed one.
    ASSERT_TRUE(txfile_over(s));
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    s.type("Z ");
    ASSERT_TRUE(s.wait_tu_bytes(c.sent + c.pending + "Z "));
}

INSTANTIATE_TEST_SUITE_P(Files, TxFile, ::testing::ValuesIn(tx_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TxFileSend, MissingFileSendsNothing) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(send_file(s, "NOFILE.TXT"));
    ASSERT_TRUE(s.wait_text(21, 20, "File not found"));
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    s.type("a ");
    ASSERT_TRUE(s.wait_tu_bytes("a "));
}

// A transmit file must be a regular file: a FIFO would block the open or the
// reads for ever, a folder reads as nothing.
struct UnreadableCase {
    const char* name;
    void (*make)(Session& s);
};

void PrintTo(const UnreadableCase& c, std::ostream* os) {
    *os << c.name;
}

class TxFileUnreadable : public ::testing::TestWithParam<UnreadableCase> {};

TEST_P(TxFileUnreadable, IsNotFoundAndNothingIsSent) {
    Session s;
    GetParam().make(s);
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(send_file(s));
    ASSERT_TRUE(s.wait_text(21, 20, "File not found"));
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    EXPECT_EQ(s.tu_bytes(), "");
    s.type("a ");
    ASSERT_TRUE(s.wait_tu_bytes("a "));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

int silent_writer = -1;  // held open by the test while the case runs

INSTANTIATE_TEST_SUITE_P(
    Kinds, TxFileUnreadable,
    ::testing::Values(
        UnreadableCase{"FifoWithoutWriter",
                       [](Session& s) { mkfifo(s.path("TRANSMIT.TXT").c_str(), 0644); }},
        UnreadableCase{"FifoWithSilentWriter",
                       [](Session& s) {
                           mkfifo(s.path("TRANSMIT.TXT").c_str(), 0644);
                           if (silent_writer >= 0) close(silent_writer);
                           silent_writer = open(s.path("TRANSMIT.TXT").c_str(), O_RDWR | O_CLOEXEC);
                       }},
        UnreadableCase{
            "Folder",
            [](Session& s) { std::filesystem::create_directory(s.path("TRANSMIT.TXT")); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct StampCase {
    const char* name;
    bool receive_first;     // a byte from the TU before the file
    std::string time_text;  // in the profile file
    std::string digits;     // the four bytes of the stamp after the space
};

void PrintTo(const StampCase& c, std::ostream* os) {
    *os << c.name;
}

class TimeStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(TimeStamp, GoesBeforeThePendingWordAndLogsARecord) {
    const StampCase& c = GetParam();
    Profile p = with_his_call();
    std::string profile = profile_bytes(p);
    profile.replace(124, 12, field(c.time_text, 12));
    Session s(frozen_clock());
    ASSERT_TRUE(start_with_profile_bytes(s, profile, p.my_selcal));
    if (c.receive_first) {
        s.tu_send("x");
        ASSERT_TRUE(s.wait_text(20, 2, "0905Z"));
    }
    s.write_file("TRANSMIT.TXT", "QTR~T ");
    ASSERT_TRUE(send_file(s));
    const std::string stamp = kFrozenDate + "\0 "s + c.digits + "Z";
    ASSERT_TRUE(s.wait_tu_bytes(stamp + "QTR "));
    const std::string record = field(kFrozenDate, 12) + " " + field(kFrozenTime, 12) + " " +
                               field("DL2XYZ", 12) + " " + nuls(7) + " " + nuls(24) + " \r\n";
    ASSERT_TRUE(wait_file(s, "LOGFNAME.TXT", record));
}

// The stamp is built when ~T is read: neither a time loaded with the profile
// nor the empty text before any received byte ever goes out.
INSTANTIATE_TEST_SUITE_P(Clock, TimeStamp,
                         ::testing::Values(StampCase{"AfterAReceivedByte", true, "", "0905"},
                                           StampCase{"LoadedTimeText", false, "13:7:2:5", "0905"},
                                           StampCase{"EmptyTimeText", false, "", "0905"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The clock shown on the status row stands at the last received byte; the
// stamp and its record take the time of their own moment.
TEST(TxFileSend, TimeStampIsNotTheTimeOfTheLastReceivedByte) {
    Session s(clock_from_file());
    set_clock(s, "1987-12-24 09:05:30");
    ASSERT_TRUE(s.start_with_profile(with_his_call()));
    s.tu_send("x");
    ASSERT_TRUE(s.wait_text(20, 2, "0905Z"));
    set_clock(s, "1987-12-25 10:17:30");
    s.write_file("TRANSMIT.TXT", "~T");
    ASSERT_TRUE(send_file(s));
    ASSERT_TRUE(s.wait_tu_bytes("25.12.1987\0 1017Z"s));
    const std::string record = field("25.12.1987", 12) + " " + field("10:17:30:0", 12) + " " +
                               field("DL2XYZ", 12) + " " + nuls(7) + " " + nuls(24) + " \r\n";
    ASSERT_TRUE(wait_file(s, "LOGFNAME.TXT", record));
    // The status row, idle again, shows the current minute too.
    EXPECT_TRUE(s.wait_text(20, 2, "1017Z"));
}

// Where the first cancel byte stands in the TU bytes, or npos.
size_t cancel_at(const std::string& bytes) {
    return bytes.find('\x18');
}

// A key during a transmit file stops it at once: between the file's bytes,
// or in the middle of a word being sent, whose rest is then dropped and said.
TEST(TxFileSend, KeyStopsARepeatingFileSendsCancelAndIsTyped) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.write_file("TRANSMIT.TXT", "CQ ~L");
    ASSERT_TRUE(send_file(s));
    ASSERT_TRUE(s.wait_tu_contains("CQ CQ CQ CQ "));
    s.type("k");
    ASSERT_TRUE(s.wait_tu_contains("\x18"));
    ASSERT_TRUE(s.wait_for([&] { return transmit_region(s).find('k') != std::string::npos; },
                           "the key in the transmit region"));
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));

    std::string got = s.tu_bytes();
    const size_t cancel = cancel_at(got);
    ASSERT_EQ(cancel + 1, got.size()) << "bytes after the cancel:\n" << hex_dump(got);
    for (size_t i = 0; i < cancel; ++i) ASSERT_EQ(got[i], "CQ "[i % 3]) << hex_dump(got);
    const size_t cut = cancel % 3 == 0 ? 0 : 3 - cancel % 3;  // of the word being sent
    if (cut > 0) {
        const std::string said = std::to_string(cut) + " typed characters not sent";
        EXPECT_TRUE(s.wait_for([&] { return s.row_text(21).find(said) != std::string::npos; },
                               "the prompt row to say \"" + said + "\""));
    }

    // The key joined whatever part of "CQ" the file had typed but not sent;
    // the rest of a word cut short is not sent.
    s.type(" ");
    ASSERT_TRUE(s.wait_for([&] { return s.tu_bytes().ends_with("k "); }, "the typed word"));
    const std::string after = s.tu_bytes().substr(cancel + 1);
    if (cut > 0) {
        EXPECT_EQ(after, "k ") << hex_dump(after);
    } else {
        EXPECT_TRUE(after == "k " || after == "Ck " || after == "CQk ") << hex_dump(after);
    }
}

// The TU sends "<" all the while the file goes out (they wait in the ring
// during the file-name question, more than the file has bytes, and more come
// before the key that stops it): none of them is ever sent back, however the
// sending ends.
void received_less_than_is_never_sent(bool stopped) {
    std::string file;
    for (int i = 0; i < 200; ++i) file += "K ";
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.write_file("TRANSMIT.TXT", stopped ? file + "~L" : file);
    s.key("F6");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter filename: "));
    s.tu_send(std::string(3000, '<'));
    s.key("Enter");
    if (stopped) {
        ASSERT_TRUE(s.wait_tu_contains(file + file));
        s.tu_send(std::string(3000, '<'));
        s.key("Del");  // only the letters shift, once the file has stopped
        ASSERT_TRUE(s.wait_tu_contains("\x7f"));
    } else {
        ASSERT_TRUE(s.wait_tu_contains(file));
    }
    ASSERT_TRUE(s.wait_text(1, 1, "<<<<"));
    ASSERT_TRUE(s.tu_quiet_for(Ms{300}));
    const std::string got = s.tu_bytes();
    EXPECT_EQ(got.find('<'), std::string::npos) << hex_dump(got.substr(got.size() - 40));
    if (!stopped) {
        EXPECT_EQ(got, file);
    }
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(TxFileSend, ReceivedLessThanIsNeverSentWhenTheFileEnds) {
    received_less_than_is_never_sent(false);
}

TEST(TxFileSend, ReceivedLessThanIsNeverSentWhenAKeyStopsTheFile) {
    received_less_than_is_never_sent(true);
}

// CPU time used so far by all threads of a process.
double cpu_seconds(pid_t pid) {
    double total = 0;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(dir, ec)) {
        std::ifstream f(task.path() / "schedstat");
        double ns = 0;
        if (f >> ns) total += ns / 1e9;
    }
    return total;
}

TEST(TxFileSend, RepeatAloneKeepsReopeningUntilAKey) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.write_file("TRANSMIT.TXT", "~L");
    ASSERT_TRUE(send_file(s));
    ASSERT_TRUE(s.wait_for([&] { return prompt_row_blank(s); }, "the prompt row cleared"));
    const double cpu_before = cpu_seconds(s.pid());
    ASSERT_TRUE(s.tu_quiet_for(Ms{500}));
    ASSERT_TRUE(s.running());
    // Reopening a file that sends nothing rests between passes, not spins.
    EXPECT_LT(cpu_seconds(s.pid()) - cpu_before, 0.25);
    // Still sending: the key ends it with a cancel and is then typed.
    s.type("z");
    ASSERT_TRUE(s.wait_tu_bytes("\x18"));
    ASSERT_TRUE(s.wait_text(22, 1, "z"));
    s.type(" ");
    ASSERT_TRUE(s.wait_tu_bytes("\x18z "));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
}  // namespace e2e
