// Console and file services as the program relies on them.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "platform/platform.h"
#include "screen/screen.h"
#include "test_support.h"

namespace {
using Console = SystemTest;

// One extended key takes two key_get calls, and key_ready goes back to 0 once both bytes are read.
TEST_F(Console, KeyGetGivesExtendedKeysAsZeroThenTheirCode) {
    fake_keys_push_ext(59);
    EXPECT_EQ(key_ready(), 1);
    EXPECT_EQ(key_get(), 0);
    EXPECT_EQ(key_get(), 59);
    EXPECT_EQ(key_ready(), 0);
}

TEST_F(Console, ReadLineEchoesInTheCellsColourAndStopsAtTheLineEnd) {
    scr_set_color(2, 0);
    scr_goto(21, 1);
    // Paints the whole row with blanks in attribute 2, so the echo lands on cells of a known
    // colour.
    scr_printf("%80s", "");
    scr_goto(21, 20);
    fake_keys_push("abc\r");
    // Full of x up to its terminator, so "abc" compares equal only if the read ends the string
    // itself.
    char buf[12] = "xxxxxxxxxxx";
    con_read_line(buf, sizeof buf);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(screen_text(21, 20, 22), "abc");
    EXPECT_EQ(screen_attr(21, 20), 2);
    EXPECT_EQ(cursor_col(), 1);  // the echo of Enter
}

struct LineCase {
    const char* name;
    std::string keys;
    // Includes the terminator: capacity 6 takes five characters.
    int capacity;
    const char* want;
    // One bell for each character that no longer fits.
    int bells;
};

class ReadLine : public SystemTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(ReadLine, EditsAndBoundsTheLine) {
    const LineCase& c = GetParam();
    fake_keys_push(c.keys);
    char buf[40];
    // The marks past the capacity show whether the read wrote outside the part of the buffer it
    // was given.
    std::memset(buf, '#', sizeof buf);
    con_read_line(buf, c.capacity);
    EXPECT_STREQ(buf, c.want);
    for (int i = c.capacity; i < static_cast<int>(sizeof buf); ++i) ASSERT_EQ(buf[i], '#') << i;
    EXPECT_EQ(fake_bell_count(), c.bells);
}

// "123456789" into capacity 6 keeps "12345" and rings for 6, 7, 8 and 9. 200 characters into 12
// keep 11 and ring 189 times. Backspace on an empty line does nothing and rings no bell. The
// extended key is a zero byte followed by ';', both swallowed; its string needs the explicit
// length because of that zero.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadLine,
    ::testing::Values(LineCase{"Empty", "\r", 6, "", 0},
                      LineCase{"Backspace", "abx\bc\r", 6, "abc", 0},
                      LineCase{"BackspaceOnEmpty", "\b\ba\r", 6, "a", 0},
                      LineCase{"CutAtCapacity", "123456789\r", 6, "12345", 4},
                      LineCase{"ExtendedKeysIgnored", std::string("a\0;b\r", 5), 6, "ab", 0},
                      LineCase{"ControlKeysIgnored", "a\x1b\tb\r", 6, "ab", 0},
                      LineCase{"TwoHundredCharacters", std::string(200, 'z') + "\r", 12,
                               "zzzzzzzzzzz", 189}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Console, KeyGetEchoShowsTheKey) {
    scr_goto(21, 10);
    fake_keys_push("Y");
    EXPECT_EQ(key_get_echo(), 'Y');
    EXPECT_EQ(screen_char(21, 10), 'Y');
    EXPECT_EQ(cursor_col(), 11);
}

TEST_F(Console, BellGoesToTheTerminal) {
    con_putc(7);
    EXPECT_EQ(fake_bell_count(), 1);
}

using Files = SystemTest;

TEST_F(Files, OpenNeverCreatesAndCreateEmpties) {
    EXPECT_EQ(file_open("missing.txt", kOpenReadWrite), -1);
    EXPECT_NE(access("missing.txt", F_OK), 0);
    std::ofstream("old.txt") << "old content";
    int h = file_create("old.txt");
    // Handles 0 to 2 are the standard streams, so a file opened here gets 3 or more.
    ASSERT_GE(h, 3);
    EXPECT_EQ(file_close(h), 0);
    struct stat st {};
    ASSERT_EQ(stat("old.txt", &st), 0);
    EXPECT_EQ(st.st_size, 0);
}

TEST_F(Files, ReadAtEndGivesZeroAndLeavesTheBuffer) {
    std::ofstream("f.txt") << "ab";
    int h = file_open("f.txt", kOpenRead);
    char buf[4] = "xyz";
    EXPECT_EQ(file_read(h, buf, 2), 2);
    // A mark: at the end of the file the read must return 0 without touching the buffer.
    buf[0] = 'q';
    EXPECT_EQ(file_read(h, buf, 2), 0);
    EXPECT_EQ(buf[0], 'q');
    file_close(h);
}

// The handle is checked against the files this run opened, not against what the system has open: 1
// is standard output, yet writing to it gives -1. Closing takes a handle off again, as the last
// lines show.
TEST_F(Files, HandlesNotOpenedByThisRunDoNothing) {
    const int foreign[] = {-1, 0, 1, 2, 3, 19, 20, 32767};
    for (int h : foreign) {
        EXPECT_EQ(file_write(h, "x", 1), -1) << h;
        EXPECT_EQ(file_read(h, nullptr, 0), -1) << h;
        EXPECT_EQ(file_seek(h, 0, kSeekEnd), -1) << h;
        EXPECT_EQ(file_close(h), -1) << h;
    }
    int h = file_create("a.txt");
    file_close(h);
    EXPECT_EQ(file_write(h, "x", 1), -1);  // closed: no longer ours
}

TEST_F(Files, ReplaceIsAtomicAndKeepsTheOldFileOnFailure) {
    std::ofstream("p.bin") << "old";
    // The length is passed explicitly, 9 for "new bytes"; no terminator goes into the file.
    EXPECT_EQ(file_replace("p.bin", "new bytes", 9), 0);
    std::ifstream in("p.bin");
    std::string s;
    std::getline(in, s);
    EXPECT_EQ(s, "new bytes");
    mkdir("ro", 0555);
    std::ofstream("ro/p.bin") << "kept";
    if (geteuid() != 0) {  // root writes anywhere
        EXPECT_EQ(file_replace("ro/p.bin", "x", 1), -1);
        std::ifstream kept("ro/p.bin");
        std::getline(kept, s);
        EXPECT_EQ(s, "kept");
    }
    // A missing directory is reported as -1; it is not created on the way.
    EXPECT_EQ(file_replace("no/such/dir/p.bin", "x", 1), -1);
}

// "LPT1:" stands for the path given last to platform_set_printer, so the same name opens
// printer.out first and fails once the path leads nowhere.
TEST_F(Files, PrinterIsTheNamedPath) {
    platform_set_printer("printer.out", true);
    int h = file_open("LPT1:", kOpenReadWrite);
    ASSERT_GE(h, 3);
    EXPECT_EQ(file_write(h, "abc", 3), 3);
    file_close(h);
    platform_set_printer("/nonexistent/lp0", false);
    EXPECT_EQ(file_open("LPT1:", kOpenReadWrite), -1);
    std::ifstream in("printer.out");
    std::string s;
    std::getline(in, s);
    EXPECT_EQ(s, "abc");
}
}  // namespace

namespace {
TEST_F(Files, AWriteThatDoesNotFitLeavesNothingOfItself) {
    std::ofstream("log.txt") << "earlier record\n";
    int h = file_open("log.txt", kOpenReadWrite);
    ASSERT_GE(h, 3);
    file_seek(h, 0, kSeekEnd);
    // A disk that fills up part way: the file may grow by 10 more bytes.
    int written, then;
    {
        // The file holds 15 bytes, so a limit of 25 leaves room for 10 of the 79. The write must
        // fail as a whole and cut the file back to 15, after which "ok" still fits. The block ends
        // the limit before the checks run, as a failing check writes output of its own.
        const FileSizeLimit small(25);
        const std::string record(79, 'r');
        written = file_write(h, record.data(), static_cast<int>(record.size()));
        then = file_write(h, "ok", 2);
    }
    file_close(h);
    EXPECT_EQ(written, -1);
    EXPECT_EQ(then, 2);
    std::ifstream in("log.txt");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "earlier record\nok");
}

TEST_F(Files, ReplaceClearsWhatEarlierCrashedSavesLeft) {
    std::ofstream(".p.bin.qsobench-Ab3dE9") << "left by a crash";
    std::ofstream(".p.bin.qsobench-Zz9yX8") << "a save going on now";
    std::ofstream("p.bin.keep") << "not ours";
    // 1000 seconds after the epoch, old enough to count as abandoned.
    timeval old_times[2] = {{1000, 0}, {1000, 0}};
    utimes(".p.bin.qsobench-Ab3dE9", old_times);
    utimes("p.bin.keep", old_times);
    ASSERT_EQ(file_replace("p.bin", "new", 3), 0);
    // Both the name and the age must fit before a leftover is removed: the second temporary file
    // is too new, and p.bin.keep is just as old but has another name.
    EXPECT_NE(access(".p.bin.qsobench-Ab3dE9", F_OK), 0);
    EXPECT_EQ(access(".p.bin.qsobench-Zz9yX8", F_OK), 0);
    EXPECT_EQ(access("p.bin.keep", F_OK), 0);
}
}  // namespace
