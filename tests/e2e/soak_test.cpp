// A long run of everything at once: text received all the time while words
// are typed, the help window and the CW speed dialog open and close, and the
// transmit file goes out. Memory stays flat, every received byte reaches the
// capture file in order, every typed word reaches the TU in order.
//
// QSB_SOAK_SECONDS sets the length (default 120); QSB_SOAK_RX_RATE the bytes
// per second the TU sends (default 100, faster than the line's own 11 at 110
// baud, so that a short run receives a fair amount). scripts/soak runs it for
// an hour at the line's rate.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

int env_number(const char* name, int fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    const int value = std::atoi(text);
    return value > 0 ? value : fallback;
}

// Resident memory of a process in kB, -1 when it cannot be read.
long vm_rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// The first part of a run, while caches, the heap and the screens reach their
// working size; memory is compared with what it was at its end.
constexpr int kWarmUpPercent = 10;
constexpr int kMinWarmUpSeconds = 10;
// What resident memory may still grow by after the warm-up.
constexpr long kRssMarginKb = 128;
// A pause between two operator actions, so that an hour's run stays a fair
// picture of use rather than a flood of keys.
constexpr Ms kThinkTime{20};

// The TU's side: numbered lines of text at a steady rate, until stopped.
class Receiver {
   public:
    Receiver(Session& s, int bytes_per_second) : s_(s), rate_(bytes_per_second) {}
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    // Stops sending; then sent() is everything that went out, in order.
    void stop() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    const std::string& sent() const { return sent_; }
    ~Receiver() { stop(); }

   private:
    static std::string line(long n) {
        char buf[80];
        std::snprintf(buf, sizeof buf,
                      "R%06ld THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789\r\n", n);
        return buf;
    }
    void run() {
        constexpr Ms kStep{100};
        std::string pending;
        long lines = 0;
        double owed = 0;  // bytes due but not yet sent
        while (!stop_) {
            owed += rate_ * static_cast<double>(kStep.count()) / 1000.0;
            const size_t n = static_cast<size_t>(owed);
            while (pending.size() < n) pending += line(++lines);
            if (n > 0) {
                s_.tu_send(pending.substr(0, n));
                sent_ += pending.substr(0, n);
                pending.erase(0, n);
                owed -= static_cast<double>(n);
            }
            std::this_thread::sleep_for(kStep);  // the line's pace
        }
    }
    Session& s_;
    const int rate_;
    std::atomic<bool> stop_{false};
    std::string sent_;
    std::thread thread_;
};

// The first row of the command list, at row 2, column 2 of the help window.
const char kHelpFirstRow[] = "           F1|HELP";

// What the operator does, and what the program must have sent for it.
class Operator {
   public:
    explicit Operator(Session& s) : s_(s) {}

    // A few words typed at once, each ended by a space or (now and then) Enter.
    bool type_words(std::mt19937& random) {
        const int count = std::uniform_int_distribution<int>(1, 6)(random);
        std::string keys, sent;
        for (int i = 0; i < count; ++i) {
            char word[32];
            std::snprintf(word, sizeof word, "w%06ld", ++words_);
            const bool enter = words_ % 10 == 0;
            keys += std::string(word) + (enter ? "\r" : " ");
            sent += std::string(word) + (enter ? "\r\n" : " ");
        }
        s_.tu_clear();
        s_.type(keys);
        return s_.wait_tu_bytes(sent);
    }

    // F1 shows the command list; one extended key closes it. Nothing is sent.
    bool help() {
        s_.tu_clear();
        s_.key("F1");
        if (!s_.wait_text(2, 2, kHelpFirstRow)) return false;
        s_.key("F1");
        const int cells = text_cells(kHelpFirstRow);
        if (!s_.wait_for([&] { return s_.text_at(2, 2, cells) != kHelpFirstRow; },
                         "the help window to close")) {
            return false;
        }
        return s_.tu_bytes().empty();
    }

    // Alt-F6: the CW speed dialog, a few changes, Enter; then the speed and
    // the CW command go to the TU.
    bool cw_speed(std::mt19937& random) {
        s_.tu_clear();
        s_.key("Alt-F6");
        if (!s_.wait_text(21, 20, "SPEED: SPACE=CHANGE C/R=NO CHANGE   ")) return false;
        const int changes = std::uniform_int_distribution<int>(0, 2)(random);
        for (int i = 0; i < changes; ++i) {
            wpm_ = wpm_ + 1 >= 100 ? 1 : wpm_ + 1;
            wpm_text_ = std::to_string(wpm_);
            s_.type(" ");
            if (!s_.wait_text(20, 38, wpm_text_ + " WPM  ")) return false;
        }
        s_.key("Enter");
        return s_.wait_tu_bytes("\x1bS" + wpm_text_ +
                                "C\x1b"
                                "C");
    }

    // F6 with the shown name: the whole file goes out as typed text. The TU
    // has the last byte before the program has seen the file end, and the
    // next key would stop it; while the file goes, at most one received byte
    // is shown (and captured) after each byte it sends, so two more in the
    // capture file mean the main loop has the keys again.
    bool transmit_file(const std::string& text) {
        s_.tu_clear();
        s_.key("F6");
        if (!s_.wait_text(21, 20, "Enter filename: TRANSMIT.TXT")) return false;
        s_.key("Enter");
        if (!s_.wait_tu_bytes(text)) return false;
        const uintmax_t captured = captured_bytes();
        return s_.wait_for([&] { return captured_bytes() >= captured + 2; },
                           "the transmit file to end");
    }

    long words() const { return words_; }

   private:
    uintmax_t captured_bytes() {
        std::error_code ec;
        const uintmax_t size = std::filesystem::file_size(s_.path("RCVDAUTO.TXT"), ec);
        return ec ? 0 : size;
    }

    Session& s_;
    long words_ = 0;
    int wpm_ = Profile{}.cw_wpm;   // the profile's speed, counted up by the dialog
    std::string wpm_text_ = "20";  // what the dialog sends until it is changed
};

struct RssSample {
    int second;
    long kb;
};

std::string samples_text(const std::vector<RssSample>& samples) {
    std::string out;
    for (const RssSample& r : samples) {
        out += "  " + std::to_string(r.second) + " s: " + std::to_string(r.kb) + " kB\n";
    }
    return out;
}

TEST(Soak, MixedUseKeepsMemoryFlatAndLosesNothing) {
    const int seconds = env_number("QSB_SOAK_SECONDS", 120);
    const int rx_rate = env_number("QSB_SOAK_RX_RATE", 100);
    const int warm_up = std::max(kMinWarmUpSeconds, seconds * kWarmUpPercent / 100);
    std::random_device seed;
    const unsigned seed_value = seed();
    std::mt19937 random(seed_value);
    SCOPED_TRACE("soak of " + std::to_string(seconds) + " s, TU sending " +
                 std::to_string(rx_rate) + " bytes/s, seed " + std::to_string(seed_value));

    // Lines ended by CR LF, as a prepared file is; the LF is not sent.
    const std::string file_text = "SOAK FILE LINE ONE\r\nSOAK FILE LINE TWO K\r\n";
    Options opt;
    // Under AddressSanitizer, freed memory waits in a quarantine before it is
    // used again, which looks like growth; without one, only real growth shows.
    const char* asan = std::getenv("ASAN_OPTIONS");
    opt.env = {{"ASAN_OPTIONS", std::string(asan ? asan : "") +
                                    ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"}};
    Session s(opt);
    s.write_file("TRANSMIT.TXT", file_text);
    ASSERT_TRUE(s.start_with_profile());
    s.key("F5");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter filename: RCVDAUTO.TXT"));
    s.key("Enter");
    ASSERT_TRUE(s.wait_text(21, 20, "Delete old file? <Y or N>: "));
    s.type("Y");
    ASSERT_TRUE(
        s.wait_for([&] { return s.row_text(21) == std::string(80, ' '); }, "capture to start"));

    const pid_t pid = s.pid();
    Receiver tu(s, rx_rate);
    Operator op(s);
    tu.start();
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::seconds(seconds);
    std::vector<RssSample> samples;
    long baseline_kb = -1;
    int actions[4] = {};
    while (Clock::now() < end) {
        const int second = static_cast<int>(
            std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - begin).count());
        if (samples.empty() || samples.back().second != second) {
            samples.push_back({second, vm_rss_kb(pid)});
            if (second >= warm_up && baseline_kb < 0) baseline_kb = samples.back().kb;
        }
        const int pick = std::uniform_int_distribution<int>(0, 99)(random);
        bool ok;
        if (pick < 85) {
            ok = op.type_words(random);
            actions[0]++;
        } else if (pick < 90) {
            ok = op.help();
            actions[1]++;
        } else if (pick < 95) {
            ok = op.cw_speed(random);
            actions[2]++;
        } else {
            ok = op.transmit_file(file_text);
            actions[3]++;
        }
        ASSERT_TRUE(ok) << "after " << second << " s";
        std::this_thread::sleep_for(kThinkTime);  // the operator's pace
    }
    tu.stop();
    std::printf(
        "soak: %d s, %ld words in %d typing bursts, %d help, %d CW dialogs, %d "
        "transmit files, %zu bytes received\n",
        seconds, op.words(), actions[0], actions[1], actions[2], actions[3], tu.sent().size());

    ASSERT_TRUE(s.wait_for([&] { return s.read_file("RCVDAUTO.TXT").size() >= tu.sent().size(); },
                           "every received byte in the capture file", Ms{30000}));
    EXPECT_TRUE(s.read_file("RCVDAUTO.TXT") == tu.sent())
        << "the capture file differs from what the TU sent";

    ASSERT_GT(baseline_kb, 0) << samples_text(samples);
    long peak_kb = baseline_kb;
    for (const RssSample& r : samples) {
        if (r.second >= warm_up) peak_kb = std::max(peak_kb, r.kb);
    }
    std::printf("soak: resident memory %ld kB after the warm-up, at most %ld kB later\n",
                baseline_kb, peak_kb);
    EXPECT_LE(peak_kb - baseline_kb, kRssMarginKb) << "memory grew; samples:\n"
                                                   << samples_text(samples);

    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.terminal_restore_problem(), "");
}

}  // namespace
}  // namespace e2e
