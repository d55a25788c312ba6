// The key decoder against what the terminals say of themselves: for each
// terminal family the key sequences of its terminfo entry (read with
// tigetstr), the form the same key takes in the terminal's other cursor-key
// mode, Alt sent as an Esc prefix, xterm's 8-bit meta, the erase key and the
// Esc routes, each decoded to its PC key code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pc/pc.h"

// Last: the capability macros of term.h would clash with ordinary names.
#include <term.h>

namespace {

std::string ext(uint8_t code) {
    return std::string(1, '\0') + static_cast<char>(code);
}

std::string printable(const std::string& bytes) {
    return testing::PrintToString(bytes);
}

// A decoder fed with arrival times, as the real host feeds it.
class Decoder {
   public:
    explicit Decoder(const KeyDecoder& d = {}) : d_(d) {}
    void feed(const std::string& bytes, int64_t t, int64_t gap = 0) {
        for (char c : bytes) {
            keydec_tick(d_, t);
            keydec_feed(d_, static_cast<uint8_t>(c), t);
            t += gap;
        }
        now_ = t;
    }
    // Lets time pass with nothing typed.
    void wait(int64_t ms) {
        now_ += ms;
        keydec_tick(d_, now_);
    }
    int64_t now() const { return now_; }
    std::string take() {
        std::string out;
        while (keydec_has_key(d_)) out += static_cast<char>(keydec_take(d_));
        return out;
    }

   private:
    KeyDecoder d_;
    int64_t now_ = 0;
};

// All bytes at once, and one byte every 2 ms as a slow line or a busy
// terminal delivers them; both must give the same key.
std::string decode_burst(const std::string& bytes) {
    Decoder d;
    d.feed(bytes, 1000);
    return d.take();
}
std::string decode_trickle(const std::string& bytes) {
    Decoder d;
    d.feed(bytes, 1000, 2);
    return d.take();
}

struct KeyCase {
    const char* bytes;
    uint8_t code;
};

// The command keys as terminfo names them.
struct CommandKey {
    const char* cap;
    uint8_t code;
};

std::vector<CommandKey> command_keys() {
    std::vector<CommandKey> keys;
    static const char* const kF[] = {"kf1", "kf2", "kf3", "kf4", "kf5",
                                     "kf6", "kf7", "kf8", "kf9", "kf10"};
    // kf49-kf58 are F1-F10 with Alt (ncurses: 48 + n).
    static const char* const kAltF[] = {"kf49", "kf50", "kf51", "kf52", "kf53",
                                        "kf54", "kf55", "kf56", "kf57", "kf58"};
    for (int i = 0; i < 10; ++i) keys.push_back({kF[i], static_cast<uint8_t>(59 + i)});
    for (int i = 0; i < 10; ++i) keys.push_back({kAltF[i], static_cast<uint8_t>(104 + i)});
    keys.push_back({"khome", 71});
    keys.push_back({"kich1", 82});
    keys.push_back({"kdch1", 83});
    return keys;
}

struct Family {
    const char* term;
    // Command-key capabilities the entry leaves out on purpose; every other
    // one must be there, so a terminfo that lost a key fails here rather than
    // passing untested.
    std::vector<std::string> absent;
};

void PrintTo(const Family& f, std::ostream* os) {
    *os << f.term;
}

const std::vector<std::string> kNoAltF = {"kf49", "kf50", "kf51", "kf52", "kf53",
                                          "kf54", "kf55", "kf56", "kf57", "kf58"};

std::vector<std::string> plus(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const Family kFamilies[] = {
    {"xterm-256color", {}},
    {"xterm", {}},
    {"tmux-256color", {}},
    // GNU screen, rxvt and the Linux console send Alt as Esc before the key.
    {"screen-256color", kNoAltF},
    {"rxvt-unicode-256color", kNoAltF},
    {"linux", kNoAltF},
    // A VT220's F1-F5 are local keys; PF1-PF4 stand in for F1-F4, F5 is only
    // reachable by its Esc route, and Find sits where Home is.
    {"vt220", plus({"kf5", "khome"}, kNoAltF)},
};

// The terminfo entry of one terminal, loaded for the life of the object.
class Terminfo {
   public:
    explicit Terminfo(const char* term) {
        fd_ = open("/dev/null", O_WRONLY | O_CLOEXEC);
        int err = 0;
        loaded_ = setupterm(term, fd_, &err) == 0;
    }
    ~Terminfo() {
        if (loaded_) del_curterm(cur_term);
        if (fd_ >= 0) close(fd_);
    }
    Terminfo(const Terminfo&) = delete;
    Terminfo& operator=(const Terminfo&) = delete;

    bool loaded() const { return loaded_; }
    // The string capability, "" when the entry has none.
    std::string str(const char* cap) const {
        const char* s = tigetstr(cap);
        if (s == nullptr || s == reinterpret_cast<const char*>(-1)) return "";
        return s;
    }
    bool flag(const char* cap) const { return tigetflag(cap) > 0; }

   private:
    int fd_ = -1;
    bool loaded_ = false;
};

class TerminfoKeys : public testing::TestWithParam<Family> {
   protected:
    void SetUp() override {
        info_ = std::make_unique<Terminfo>(GetParam().term);
        if (!info_->loaded()) GTEST_SKIP() << "no terminfo entry for " << GetParam().term;
    }
    void TearDown() override { info_.reset(); }

    bool expected_absent(const std::string& cap) const {
        const auto& a = GetParam().absent;
        return std::find(a.begin(), a.end(), cap) != a.end();
    }
    // F1-F10 as this terminal sends them (index 0-9), "" where it has none.
    std::vector<std::string> f_keys() const {
        std::vector<std::string> out;
        for (const CommandKey& k : command_keys()) {
            if (k.code >= 59 && k.code <= 68) out.push_back(info_->str(k.cap));
        }
        return out;
    }

    std::unique_ptr<Terminfo> info_;
};

TEST_P(TerminfoKeys, EveryCommandKeyOfTheEntryDecodes) {
    int checked = 0;
    for (const CommandKey& k : command_keys()) {
        const std::string seq = info_->str(k.cap);
        if (seq.empty()) {
            EXPECT_TRUE(expected_absent(k.cap)) << k.cap << " is missing from the entry";
            continue;
        }
        ++checked;
        EXPECT_EQ(decode_burst(seq), ext(k.code)) << k.cap << " " << printable(seq);
        EXPECT_EQ(decode_trickle(seq), ext(k.code)) << k.cap << " " << printable(seq) << " slowly";
    }
    EXPECT_GE(checked, 10);
}

// Home in every form the terminal sends it. terminfo describes the keys in
// application mode (what smkx turns on); the program never sends smkx, so a
// terminal in its normal cursor-key mode sends CSI where the entry says SS3
// (xterm: \EOH there, \E[H here). DEC terminals (and rxvt) have Find above
// Insert, where the PC has Home.
TEST_P(TerminfoKeys, HomeInEveryFormTheTerminalSends) {
    std::vector<std::string> forms;
    const std::string home = info_->str("khome");
    if (!home.empty()) forms.push_back(home);
    if (home.size() == 3 && home.compare(0, 2, "\033O") == 0)
        forms.push_back("\033[" + home.substr(2));
    const std::string find = info_->str("kfnd");
    if (!find.empty()) forms.push_back(find);
    ASSERT_FALSE(forms.empty()) << "no Home key";
    for (const std::string& form : forms) {
        EXPECT_EQ(decode_burst(form), ext(71)) << printable(form);
        EXPECT_EQ(decode_trickle(form), ext(71)) << printable(form) << " slowly";
    }
}

// Alt as an Esc before the key (screen, rxvt, the Linux console, xterm with
// metaSendsEscape), sent by the terminal in one go or typed by hand: Esc,
// then the F-key within a second.
TEST_P(TerminfoKeys, EscBeforeAnFKeyIsAltF) {
    const auto f = f_keys();
    for (int i = 0; i < 10; ++i) {
        if (f[i].empty()) continue;
        const std::string alt = ext(static_cast<uint8_t>(104 + i));
        EXPECT_EQ(decode_burst("\033" + f[i]), alt) << "Esc " << printable(f[i]);
        Decoder d;
        d.feed("\033", 0);
        d.wait(kEscRouteMs - 100);
        d.feed(f[i], d.now(), 1);
        EXPECT_EQ(d.take(), alt) << "Esc by hand, then " << printable(f[i]);
    }
}

// The Esc routes, with the terminal's keys around them: Esc 1-9, 0 is F1-F10,
// Esc Esc and the digit is Alt-F1-F10, typed with human pauses.
TEST_P(TerminfoKeys, EscRoutesBetweenTheTerminalsKeys) {
    const std::string ins = info_->str("kich1");
    const std::string del = info_->str("kdch1");
    ASSERT_FALSE(ins.empty());
    ASSERT_FALSE(del.empty());
    for (int i = 0; i < 10; ++i) {
        const std::string digit(1, static_cast<char>('0' + (i + 1) % 10));
        Decoder d;
        d.feed(ins, 0, 1);
        d.wait(300);
        d.feed("\033", d.now());
        d.wait(400);
        d.feed(digit, d.now());
        d.wait(300);
        d.feed("\033", d.now());
        d.wait(600);
        d.feed("\033", d.now());
        d.wait(900);
        d.feed(digit, d.now());
        d.feed(del, d.now() + 200, 1);
        EXPECT_EQ(d.take(), ext(82) + ext(static_cast<uint8_t>(59 + i)) +
                                ext(static_cast<uint8_t>(104 + i)) + ext(83))
            << "route " << digit;
    }
}

// A lone Esc is the ESC character, typed in its place among the others once
// nothing has followed it for a second; the terminal's keys before and after
// it are not disturbed.
TEST_P(TerminfoKeys, LoneEscIsTypedInItsPlace) {
    const std::string f1 = f_keys()[0];
    ASSERT_FALSE(f1.empty());
    Decoder d;
    d.feed("a", 0);
    d.feed("\033", 100);
    d.wait(kEscRouteMs + 100);
    d.feed("b ", d.now(), 50);
    d.feed(f1, d.now() + 50, 1);
    EXPECT_EQ(d.take(),
              "a\x1b"
              "b " +
                  ext(59));

    // Esc then a letter within the second: no route, both typed at once.
    Decoder e;
    e.feed("\033", 0);
    e.feed("b", 200);
    EXPECT_EQ(e.take(),
              "\x1b"
              "b");
}

// The terminal's erase key (DEL on most, BS on a VT220) is the PC's Backspace.
TEST_P(TerminfoKeys, EraseKeyIsBackspace) {
    const std::string erase = info_->str("kbs");
    ASSERT_FALSE(erase.empty());
    EXPECT_EQ(decode_burst("ab" + erase), "ab\x08") << printable(erase);
}

// A meta key that sets the 8th bit (xterm's eightBitInput without ?1036,
// which the program turns on; the terminfo flag km) gives lone bytes of
// 0x80-0xFF. They stand for no character the operator meant, so they are
// dropped; the keys around them are kept. F-keys are never sent this way:
// they are several bytes and carry Alt (or Meta) in their own parameter.
TEST_P(TerminfoKeys, EightBitMetaBytesAreDropped) {
    if (!info_->flag("km")) GTEST_SKIP() << "no meta key";
    const std::string f2 = f_keys()[1];
    for (int c = 'a'; c <= 'z'; ++c) {
        const std::string meta(1, static_cast<char>(c | 0x80));
        EXPECT_EQ(decode_burst("x" + meta + "y" + f2), "xy" + ext(60)) << "Meta-" << char(c);
    }
    // Meta (and Meta with Shift or Alt) in xterm's parameter is Alt.
    const KeyCase meta_keys[] = {
        {"\033[1;9P", 104},
        {"\033[1;11P", 104},
        {"\033[15;9~", 108},
        {"\033[21;10~", 113},
    };
    for (const KeyCase& k : meta_keys) {
        EXPECT_EQ(decode_burst(k.bytes), ext(k.code)) << printable(k.bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Families, TerminfoKeys, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<Family>& info) {
                             std::string name = info.param.term;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Every key a terminal's entry names (cursor keys, keypad, F11 and up,
// Shift-Tab ...) comes out as one extended key, never as its bytes: typed
// out, they would reach the TU as text. Left out: the mouse report (the
// program never asks for mouse events), the keypad in application mode
// (never turned on), and the Linux console's Shift-Tab, which is Esc Tab and
// so the same bytes as Esc typed before Tab.
TEST(TerminfoKeyList, EveryKeyOfTheEntriesIsOneExtendedKey) {
    static const char* const kNotSent[] = {"kmous", "ka1", "ka3", "kb2", "kc1", "kc3", "kent"};
    for (const Family& f : kFamilies) {
        Terminfo info(f.term);
        if (!info.loaded()) continue;
        int checked = 0;
        for (int i = 0; strnames[i] != nullptr; ++i) {
            const std::string cap = strnames[i];
            if (cap[0] != 'k') continue;
            const std::string seq = info.str(cap.c_str());
            if (seq.size() < 2 || seq[0] != '\033') continue;
            // Keypad 5 counts where it is the normal-mode key (\E[G on Linux).
            const bool normal_keypad_5 = cap == "kb2" && seq.compare(0, 2, "\033O") != 0;
            if (!normal_keypad_5 &&
                std::find(std::begin(kNotSent), std::end(kNotSent), cap) != std::end(kNotSent)) {
                continue;
            }
            if (std::string(f.term) == "linux" && cap == "kcbt") continue;
            ++checked;
            const std::string out = decode_burst(seq);
            EXPECT_TRUE(out.size() == 2 && out[0] == '\0' && out[1] != '\0')
                << f.term << " " << cap << " " << printable(seq) << " gave " << printable(out);
        }
        EXPECT_GE(checked, 15) << f.term;
    }
}

// ---- The shifted F-keys: the macro keys Shift-F1..F10 ------------------------

// A whole sequence through the decoder the program makes for that terminal.
std::string decode_for(const char* term, const std::string& bytes) {
    Decoder d(keydec_for_terminal(term));
    d.feed(bytes, 1000, 2);
    return d.take();
}

// kf13-kf22 are F1-F10 with Shift in terminfo's count of twelve F-keys (the
// PC's). rxvt is the exception the decoder knows: it adds ten to the number
// on the key, so its kf13 (CSI 25 ~) is the key marked F3 with Shift.
TEST(ShiftFKeys, TerminfoKf13ToKf22DecodeToTheShiftedFKeys) {
    static const char* const kCaps[] = {"kf13", "kf14", "kf15", "kf16", "kf17",
                                        "kf18", "kf19", "kf20", "kf21", "kf22"};
    int checked = 0;
    for (const Family& f : kFamilies) {
        Terminfo info(f.term);
        if (!info.loaded()) continue;
        const bool adds_ten = std::string(f.term).compare(0, 4, "rxvt") == 0;
        for (int i = 0; i < 10; ++i) {
            const std::string seq = info.str(kCaps[i]);
            if (seq.empty() || (adds_ten && i >= 8)) continue;
            ++checked;
            const uint8_t code = static_cast<uint8_t>(84 + (adds_ten ? i + 2 : i));
            EXPECT_EQ(decode_for(f.term, seq), ext(code)) << f.term << " " << kCaps[i];
            // Esc before it is Alt, as for every F-key.
            EXPECT_EQ(decode_for(f.term, "\033" + seq), ext(static_cast<uint8_t>(code + 20)))
                << f.term << " Esc " << kCaps[i];
        }
    }
    EXPECT_GE(checked, 30);
}

// rxvt's own numbering, the Linux console's keymaps (F13-F20 for Shift-F1
// to F8; Shift-F9 and F10 send nothing there) and xterm's modifier form.
TEST(ShiftFKeys, TheFormsEachTerminalSends) {
    struct Form {
        const char* term;
        std::vector<std::string> keys;  // Shift-F1 on
    };
    const Form forms[] = {
        {"rxvt-unicode-256color",
         {"\033[23~", "\033[24~", "\033[25~", "\033[26~", "\033[28~", "\033[29~", "\033[31~",
          "\033[32~", "\033[33~", "\033[34~"}},
        {"rxvt", {"\033[23~", "\033[24~", "\033[25~"}},
        {"Eterm", {"\033[23~", "\033[24~"}},
        {"linux",
         {"\033[25~", "\033[26~", "\033[28~", "\033[29~", "\033[31~", "\033[32~", "\033[33~",
          "\033[34~"}},
        {"xterm-256color",
         {"\033[1;2P", "\033[1;2Q", "\033[1;2R", "\033[1;2S", "\033[15;2~", "\033[17;2~",
          "\033[18;2~", "\033[19;2~", "\033[20;2~", "\033[21;2~"}},
        {"konsole", {"\033O2P", "\033O2Q", "\033O2R", "\033O2S"}},
    };
    for (const Form& f : forms) {
        for (size_t i = 0; i < f.keys.size(); ++i) {
            const uint8_t code = static_cast<uint8_t>(84 + i);
            EXPECT_EQ(decode_for(f.term, f.keys[i]), ext(code))
                << f.term << " " << printable(f.keys[i]);
        }
    }
    // Elsewhere F11 and F12 keep their own codes.
    EXPECT_EQ(decode_for("xterm-256color", "\033[23~"), ext(133));
    EXPECT_EQ(decode_for("linux", "\033[24~"), ext(134));
    EXPECT_EQ(decode_for(nullptr, "\033[23~"), ext(133));
}

TEST(ShiftFKeys, ResetKeepsTheTerminalsNumbering) {
    KeyDecoder d = keydec_for_terminal("rxvt-unicode");
    keydec_reset(d);
    Decoder dec(d);
    dec.feed("\033[23~", 0);
    EXPECT_EQ(dec.take(), ext(84));
}

// Esc, "s" (or "S") and a digit is Shift-F1..F10, typed with a person's
// pauses; the other routes are as they were.
TEST(ShiftFKeys, EscSAndADigitIsTheShiftedFKey) {
    for (int i = 0; i < 10; ++i) {
        const std::string digit(1, static_cast<char>('0' + (i + 1) % 10));
        for (const char* s : {"s", "S"}) {
            Decoder d;
            d.feed("\033", 0);
            d.wait(kEscRouteMs - 100);
            d.feed(s, d.now());
            d.wait(kEscRouteMs - 100);
            d.feed(digit, d.now());
            EXPECT_EQ(d.take(), ext(static_cast<uint8_t>(84 + i))) << "Esc " << s << " " << digit;
        }
        EXPECT_EQ(decode_burst("\033s" + digit), ext(static_cast<uint8_t>(84 + i)));
        EXPECT_EQ(decode_burst("\033" + digit), ext(static_cast<uint8_t>(59 + i)));
        EXPECT_EQ(decode_burst("\033\033" + digit), ext(static_cast<uint8_t>(104 + i)));
    }
}

TEST(ShiftFKeys, EscSWithoutADigitIsTypedAsItCame) {
    // Nothing more within the second: ESC and s, in their place.
    Decoder d;
    d.feed("a\033s", 0);
    EXPECT_EQ(d.take(), "a");
    d.wait(kEscRouteMs - 1);
    EXPECT_EQ(d.take(), "");
    d.wait(2);
    EXPECT_EQ(d.take(), "\x1bs");
    // Another key after it: all typed at once.
    Decoder e;
    e.feed("\033", 0);
    e.feed("s", 100);
    e.feed("x", 200);
    EXPECT_EQ(e.take(), "\x1bsx");
    // Esc and another letter is typed at once, as before.
    Decoder f;
    f.feed("\033", 0);
    f.feed("t", 100);
    EXPECT_EQ(f.take(), "\x1bt");
}

}  // namespace
