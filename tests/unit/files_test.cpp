// The file services against every kind of file an operator can name: only
// regular files are read, FIFOs and devices are written without waiting, and
// a replace keeps the file's mode, its link and the operator's own files.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "test_support.h"

namespace {

constexpr int kBlocked = -100;  // what within_two_seconds gives for an operation that hung

// Runs op in a child process, which a blocked open or read cannot take the
// test run with it; op's result (-99 to 155), or kBlocked when the child had
// not ended after two seconds.
int within_two_seconds(const std::function<int()>& op) {
    const pid_t pid = fork();
    if (pid == 0) _exit(op() + 100);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return kBlocked;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) - 100 : kBlocked;
}

// The kinds of file an operator can give a name to. Each makes NAME.
enum class Kind { kRegular, kFolder, kFifoAlone, kFifoWithWriter, kFifoWithReader, kDevice };

struct KindCase {
    const char* name;
    Kind kind;
};

const KindCase kKinds[] = {
    {"regular file", Kind::kRegular},
    {"folder", Kind::kFolder},
    {"FIFO nobody holds", Kind::kFifoAlone},
    {"FIFO with a silent writer", Kind::kFifoWithWriter},
    {"FIFO with a reader", Kind::kFifoWithReader},
    {"character device", Kind::kDevice},
};

class FileKinds : public SystemTest {
   protected:
    void TearDown() override { let_go(); }

    // A fresh scratch folder for the next case, the last case's FIFO end closed.
    void next_case() {
        let_go();
        reset_all();
    }

    void let_go() {
        if (holder_ >= 0) close(holder_);
        holder_ = -1;
    }

    // Makes `name` of the kind; a FIFO's other end is held by the test.
    void make(const char* name, Kind kind) {
        switch (kind) {
            case Kind::kRegular:
                write_bytes(name, "content");
                break;
            case Kind::kFolder:
                ASSERT_EQ(mkdir(name, 0755), 0);
                break;
            case Kind::kFifoAlone:
                ASSERT_EQ(mkfifo(name, 0644), 0);
                break;
            case Kind::kFifoWithWriter:
                ASSERT_EQ(mkfifo(name, 0644), 0);
                holder_ = open(name, O_RDWR | O_CLOEXEC);  // also a writer, which never writes
                ASSERT_GE(holder_, 0);
                break;
            case Kind::kFifoWithReader:
                ASSERT_EQ(mkfifo(name, 0644), 0);
                holder_ = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                ASSERT_GE(holder_, 0);
                break;
            case Kind::kDevice:
                ASSERT_EQ(symlink("/dev/null", name), 0);
                break;
        }
    }

    int holder_ = -1;
};

// Opens for reading (and for reading and writing, as the profile does) and
// reads a byte: 1 when the file opened, 0 when it did not.
int open_and_read(const char* name, int mode) {
    const int h = file_open(name, mode);
    if (h < 0) return 0;
    char byte;
    file_read(h, &byte, 1);
    file_close(h);
    return 1;
}

TEST_F(FileKinds, ReadingOpensTakeOnlyRegularFilesAndNeverWait) {
    for (const KindCase& c : kKinds) {
        next_case();
        make("NAME", c.kind);
        const int want = c.kind == Kind::kRegular ? 1 : 0;
        for (int mode : {kOpenRead, kOpenReadWrite}) {
            EXPECT_EQ(within_two_seconds([&] { return open_and_read("NAME", mode); }), want)
                << c.name << ", mode " << mode;
        }
    }
}

TEST_F(FileKinds, AppendingOpensTakeFifosAndDevicesAndNeverWait) {
    for (const KindCase& c : kKinds) {
        next_case();
        make("NAME", c.kind);
        // A FIFO that no one holds open for reading cannot take a byte: it is
        // not opened. (The silent writer holds it for reading and writing.)
        const bool opens = c.kind != Kind::kFolder && c.kind != Kind::kFifoAlone;
        const int got = within_two_seconds([] {
            const int h = file_open("NAME", kOpenAppend);
            return h < 0 ? 0 : file_write(h, "x", 1) == 1 ? 1 : 2;
        });
        EXPECT_EQ(got, opens ? 1 : 0) << c.name;
    }
}

TEST_F(FileKinds, AFullFifoDropsTheWriteAndSaysSoOnce) {
    ASSERT_EQ(mkfifo("NAME", 0644), 0);
    holder_ = open("NAME", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(holder_, 0);
    const int room = fcntl(holder_, F_SETPIPE_SZ, 4096);
    ASSERT_GE(room, 4096);
    const int h = file_open("NAME", kOpenAppend);
    ASSERT_GE(h, 3);
    for (int i = 0; i < room; ++i) ASSERT_EQ(file_write(h, "x", 1), 1) << i;
    EXPECT_EQ(file_write(h, "y", 1), kWriteNotReady);
    EXPECT_EQ(file_write(h, "y", 1), -1) << "told a second time";
    char buf[8192];
    EXPECT_EQ(read(holder_, buf, sizeof buf), room);
    EXPECT_EQ(file_write(h, "z", 1), 1) << "the FIFO takes bytes again once read";
    file_close(h);
}

// A write of which nothing can go (the file is at its size limit) leaves the
// file as it was, as a write that goes only in part does.
TEST_F(FileKinds, AWriteThatCannotGoAtAllLeavesTheFileAsItWas) {
    write_bytes("log.txt", "earlier");
    const int h = file_open("log.txt", kOpenReadWrite);
    ASSERT_GE(h, 3);
    file_seek(h, 0, kSeekEnd);
    int written;
    {
        const FileSizeLimit full(7);
        written = file_write(h, "x", 1);
    }
    file_close(h);
    EXPECT_EQ(written, -1);
    EXPECT_EQ(file_bytes("log.txt"), "earlier");
}

// The capture appends: what another program wrote between two received bytes
// stays, and the next byte goes after it.
TEST_F(FileKinds, CaptureAppendsAfterWhatAnotherProgramWrote) {
    write_bytes("RCVDAUTO.TXT", "");
    fake_keys_push("\rN");
    capture_dialog();
    ASSERT_EQ(ts.prof.capture_on, 1);
    const int other = open("RCVDAUTO.TXT", O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(other, 0);
    capture_echo('a');
    ASSERT_EQ(write(other, "XY", 2), 2);
    capture_echo('b');
    close(other);
    EXPECT_EQ(file_bytes("RCVDAUTO.TXT"), "aXYb");
}

// The transmit file (F6) and the profile must be regular files; anything else
// is a file that cannot be opened.
TEST_F(FileKinds, TransmitFileThatIsNoRegularFileIsNotFound) {
    for (const KindCase& c : kKinds) {
        if (c.kind == Kind::kRegular) continue;
        next_case();
        make("TRANSMIT.TXT", c.kind);
        const int shown = within_two_seconds([] {
            fake_keys_push("\r");
            txfile_send();
            return screen_text(kPromptRow, 20, 33) == "File not found" ? 1 : 0;
        });
        EXPECT_EQ(shown, 1) << c.name;
    }
}

TEST_F(FileKinds, ProfileThatIsNoRegularFileIsAskedFor) {
    for (const KindCase& c : kKinds) {
        if (c.kind == Kind::kRegular) continue;
        next_case();
        make(kProfileFileName, c.kind);
        const int asked = within_two_seconds([] {
            try {
                profile_load();
            } catch (const std::runtime_error&) {  // the entry waits for a key
            }
            return screen_text(kPromptRow, 20, 37) == "Enter your selcal " ? 1 : 0;
        });
        EXPECT_EQ(asked, 1) << c.name;
    }
}

// ---- A replace: the profile save --------------------------------------------------

mode_t mode_of(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0 ? (st.st_mode & 07777) : 0;
}

struct ModeCase {
    mode_t umask;
    mode_t old_mode;  // 0: no file before
    mode_t want;
};

TEST_F(FileKinds, ReplaceKeepsTheModeOrFollowsTheUmask) {
    const ModeCase cases[] = {
        {022, 0600, 0600}, {022, 0640, 0640}, {077, 0644, 0644},
        {077, 0, 0600},    {022, 0, 0644},    {027, 0, 0640},
    };
    for (const ModeCase& c : cases) {
        reset_all();
        if (c.old_mode != 0) {
            write_bytes("p.bin", "old");
            ASSERT_EQ(chmod("p.bin", c.old_mode), 0);
        }
        const mode_t saved = umask(c.umask);
        const int result = file_replace("p.bin", "new", 3);
        umask(saved);
        ASSERT_EQ(result, 0);
        EXPECT_EQ(file_bytes("p.bin"), "new");
        EXPECT_EQ(mode_of("p.bin"), c.want)
            << std::oct << "umask " << c.umask << ", old mode " << c.old_mode;
    }
}

struct LinkCase {
    const char* name;
    std::vector<std::pair<const char*, const char*>> links;  // link, what it points to
    const char* target;                                      // where the bytes must land
    bool target_exists;
};

TEST_F(FileKinds, ReplaceThroughSymlinksWritesTheirTarget) {
    const LinkCase cases[] = {
        {"link into a folder", {{"p.bin", "keep/real.bin"}}, "keep/real.bin", true},
        {"link to a link",
         {{"p.bin", "keep/middle"}, {"keep/middle", "real.bin"}},
         "keep/real.bin",
         true},
        {"link to a file not made yet", {{"p.bin", "keep/new.bin"}}, "keep/new.bin", false},
    };
    for (const LinkCase& c : cases) {
        reset_all();
        ASSERT_EQ(mkdir("keep", 0755), 0);
        if (c.target_exists) write_bytes(c.target, "old");
        for (const auto& [link, to] : c.links) ASSERT_EQ(symlink(to, link), 0);
        ASSERT_EQ(file_replace("p.bin", "new", 3), 0) << c.name;
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.name << ": " << link;
        }
        EXPECT_EQ(file_bytes(c.target), "new") << c.name;
        size_t in_keep = 0;
        for (const auto& e : std::filesystem::directory_iterator("keep")) {
            in_keep += e.path().filename().string().starts_with(".");
        }
        EXPECT_EQ(in_keep, 0u) << c.name << ": a temporary file was left";
    }
}

// A save cut short leaves its temporary file; only names a person would never
// choose are taken for the program's own, and only those are removed.
TEST_F(FileKinds, ReplaceRemovesOnlyItsOwnLeftTemporaries) {
    struct NameCase {
        const char* name;
        bool removed;
    };
    const NameCase names[] = {
        {".p.bin.qsobench-Ab3dE9", true},  {"p.bin.backup", false},
        {"p.bin.Ab3dE9", false},           {"p.bin.old", false},
        {".p.bin.Ab3dE9", false},          {"p.bin.qsobench-Ab3dE9", false},
        {".q.bin.qsobench-Ab3dE9", false},
    };
    const timeval an_hour_ago[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    for (const NameCase& n : names) {
        write_bytes(n.name, "left");
        ASSERT_EQ(utimes(n.name, an_hour_ago), 0);
    }
    ASSERT_EQ(file_replace("p.bin", "new", 3), 0);
    for (const NameCase& n : names) {
        EXPECT_EQ(access(n.name, F_OK) != 0, n.removed) << n.name;
    }
}

}  // namespace
