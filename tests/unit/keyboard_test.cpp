// The keyboard decoder: terminal bytes and their arrival times in, PC key
// bytes out (extended keys as 0 then the key code).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "pc/pc.h"

namespace {

// An extended key as the decoder hands it out.
std::string ext(uint8_t code) {
    // The count constructor is needed for the 0: a plain "\0" literal would be read as an empty C
    // string and the byte lost.
    return std::string(1, '\0') + static_cast<char>(code);
}

// Drives a decoder with times the test makes up, so no test has to sleep. Feeding does not tick
// first, which lets a test show that keydec_feed deals with an overdue Esc by itself.
class Decoder {
   public:
    // Feeds the bytes, all arriving at time t.
    void feed(const std::string& bytes, int64_t t) {
        for (char c : bytes) keydec_feed(d_, static_cast<uint8_t>(c), t);
    }
    // Lets time pass without a byte, as when the program wakes up because a time-out has run out.
    void tick(int64_t t) { keydec_tick(d_, t); }
    // Everything decoded so far.
    std::string take() {
        // An extended key adds two bytes to the string, the 0 and its code, so the length is not
        // the number of keys. Bytes still held back as the start of a sequence are not included.
        std::string out;
        while (keydec_has_key(d_)) out += static_cast<char>(keydec_take(d_));
        return out;
    }
    int timeout(int64_t t) const { return keydec_timeout_ms(d_, t); }
    KeyDecoder& raw() { return d_; }

   private:
    KeyDecoder d_;
};

// What one burst of bytes gives, without waiting for any time-out.
std::string decode_burst(const std::string& bytes) {
    // All the bytes arrive at the same moment and no tick follows. A key shows up here only if its
    // last byte alone settles it; a lone Esc would give an empty string.
    Decoder d;
    d.feed(bytes, 5000);
    return d.take();
}

// ---- Encodings by terminal family --------------------------------------------

struct SequenceCase {
    // Only a label for failure messages. All cases go through a default decoder, so a sequence
    // must mean the same key whichever terminal it is listed under; ESC [ 23 ~ is F11 here,
    // although rxvt sends it for Shift-F1.
    const char* terminal;
    // An octal escape takes at most three digits, so "\0331" is Esc followed by the digit 1. The
    // bytes are read as a C string and cannot contain a 0.
    const char* bytes;
    uint8_t code;
};

// F1 to F10 are 59 to 68 alone, 84 to 93 with Shift, 94 to 103 with Ctrl and 104 to 113 with Alt.
// In xterm's form the number after the semicolon is the modifier: ESC [ 15 ; 3 ~ is F5 with Alt,
// 104 + 4 = 108.
const SequenceCase kTerminalSequences[] = {
    // xterm, xterm-256color, VTE (GNOME Terminal), kitty, alacritty, st
    {"xterm", "\033OP", 59},
    {"xterm", "\033OQ", 60},
    {"xterm", "\033OR", 61},
    {"xterm", "\033OS", 62},
    {"xterm", "\033[15~", 63},
    {"xterm", "\033[17~", 64},
    {"xterm", "\033[18~", 65},
    {"xterm", "\033[19~", 66},
    {"xterm", "\033[20~", 67},
    {"xterm", "\033[21~", 68},
    {"xterm", "\033[1;3P", 104},
    {"xterm", "\033[1;3Q", 105},
    {"xterm", "\033[1;3R", 106},
    {"xterm", "\033[1;3S", 107},
    {"xterm", "\033[15;3~", 108},
    {"xterm", "\033[17;3~", 109},
    {"xterm", "\033[18;3~", 110},
    {"xterm", "\033[19;3~", 111},
    {"xterm", "\033[20;3~", 112},
    {"xterm", "\033[21;3~", 113},
    {"xterm", "\033OH", 71},
    {"xterm", "\033[H", 71},
    {"xterm", "\033[2~", 82},
    {"xterm", "\033[3~", 83},
    {"xterm", "\033OF", 79},
    {"xterm", "\033[F", 79},
    {"xterm", "\033[5~", 73},
    {"xterm", "\033[6~", 81},
    {"xterm", "\033OA", 72},
    {"xterm", "\033[A", 72},
    {"xterm", "\033OB", 80},
    {"xterm", "\033OC", 77},
    {"xterm", "\033OD", 75},
    {"xterm", "\033[23~", 133},
    {"xterm", "\033[24~", 134},
    {"xterm", "\033[1;2P", 84},    // Shift-F1
    {"xterm", "\033[21;2~", 93},   // Shift-F10
    {"xterm", "\033[1;5P", 94},    // Ctrl-F1
    {"xterm", "\033[15;5~", 98},   // Ctrl-F5
    {"xterm", "\033[1;7P", 104},   // Ctrl-Alt-F1: Alt wins, as on the PC
    {"xterm", "\033[15;4~", 108},  // Shift-Alt-F5
    {"xterm", "\033[1;5H", 119},   // Ctrl-Home does not end the program
    {"xterm", "\033[1;2H", 71},    // Shift-Home is Home
    {"xterm", "\033[3;5~", 147},   // Ctrl-Del
    {"xterm", "\033[1;5D", 115},   // Ctrl-Left
    {"xterm", "\033[24;3~", 140},  // Alt-F12
    // tmux-256color
    {"tmux", "\033OP", 59},
    {"tmux", "\033[1~", 71},
    {"tmux", "\033[4~", 79},
    {"tmux", "\033[1;3P", 104},
    {"tmux", "\033[21;3~", 113},
    // screen-256color: Alt arrives as Esc before the key
    {"screen", "\033[1~", 71},
    {"screen", "\033\033OP", 104},
    {"screen", "\033\033OS", 107},
    {"screen", "\033\033[15~", 108},
    {"screen", "\033\033[21~", 113},
    // rxvt, rxvt-unicode-256color, Eterm, mrxvt
    {"rxvt", "\033[11~", 59},
    {"rxvt", "\033[12~", 60},
    {"rxvt", "\033[13~", 61},
    {"rxvt", "\033[14~", 62},
    {"rxvt", "\033[7~", 71},
    {"rxvt", "\033[8~", 79},
    {"rxvt", "\033\033[11~", 104},
    {"rxvt", "\033\033[21~", 113},
    {"rxvt", "\033[7$", 71},    // Shift-Home
    {"rxvt", "\033[7^", 119},   // Ctrl-Home
    {"rxvt", "\033[11^", 94},   // Ctrl-F1
    {"rxvt", "\033[21^", 103},  // Ctrl-F10
    {"rxvt", "\033[3$", 83},    // Shift-Del
    {"rxvt", "\033[a", 72},     // Shift-Up
    {"rxvt", "\033Oa", 141},    // Ctrl-Up
    {"rxvt", "\033Od", 115},    // Ctrl-Left
    {"rxvt", "\033[24^", 138},  // Ctrl-F12
    {"mrxvt", "\033[11;3~", 104},
    {"mrxvt", "\033[14;3~", 107},
    // PuTTY (default ESC[n~ keys, and its VT100+ keyboard)
    {"putty", "\033[11~", 59},
    {"putty", "\033[1~", 71},
    {"putty", "\033[4~", 79},
    {"putty", "\033\033[15~", 108},
    {"putty-vt100", "\033OT", 63},
    {"putty-vt100", "\033OY", 68},
    {"putty-vt100", "\033OZ", 133},
    {"putty-vt100", "\033O[", 134},
    // Linux console (and Cygwin)
    {"linux", "\033[[A", 59},
    {"linux", "\033[[B", 60},
    {"linux", "\033[[C", 61},
    {"linux", "\033[[D", 62},
    {"linux", "\033[[E", 63},
    {"linux", "\033[1~", 71},
    {"linux", "\033[2~", 82},
    {"linux", "\033[3~", 83},
    {"linux", "\033[A", 72},
    {"linux", "\033[25~", 84},  // Shift-F1 is F13 there
    {"linux", "\033[34~", 91},  // Shift-F8 is F20
    {"linux", "\033\033[[A", 104},
    // vt220
    {"vt220", "\033OP", 59},
    {"vt220", "\033[17~", 64},
    {"vt220", "\033[1~", 71},  // Find
    {"vt220", "\033[2~", 82},  // Insert Here
    {"vt220", "\033[3~", 83},  // Remove
    {"vt220", "\033[4~", 79},  // Select
    // older xterm and Konsole; older VTE
    {"konsole", "\033O3P", 104},
    {"konsole", "\033O3S", 107},
    {"konsole", "\033O5P", 94},
    {"gnome", "\033O1;3P", 104},
    {"gnome", "\033O1;3R", 106},
    // macOS Terminal: F13 and up as the shifted F-keys
    {"nsterm", "\033OP", 59},
    {"nsterm", "\033OH", 71},
    {"nsterm", "\033[25~", 84},
    {"nsterm", "\033[28~", 86},
    // The Esc routes
    {"route", "\0331", 59},
    {"route", "\0335", 63},
    {"route", "\0339", 67},
    {"route", "\0330", 68},
    {"route", "\033\0331", 104},
    {"route", "\033\0333", 106},
    {"route", "\033\0330", 113},
};

TEST(KeyDecoder, DecodesTheSequencesOfEveryTerminalFamily) {
    // Comparing the whole output also proves that no byte of the sequence is typed beside the key.
    for (const SequenceCase& c : kTerminalSequences) {
        EXPECT_EQ(decode_burst(c.bytes), ext(c.code))
            << c.terminal << " " << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(KeyDecoder, DecodesSequencesSplitAcrossReads) {
    for (const SequenceCase& c : kTerminalSequences) {
        const std::string bytes = c.bytes;
        // Tries every cut that leaves at least one byte on each side. The first part must give
        // nothing yet, so no beginning of a listed sequence may be taken for a key of its own.
        for (size_t cut = 1; cut < bytes.size(); ++cut) {
            Decoder d;
            d.feed(bytes.substr(0, cut), 100);
            EXPECT_EQ(d.take(), "") << c.terminal << " cut at " << cut;
            // A tick halfway through the gap must not give up on the part already received.
            d.tick(105);
            // The gap of 10 ms has to stay within the decoder's time limits, or the first part
            // would be typed out as text.
            d.feed(bytes.substr(cut), 110);
            EXPECT_EQ(d.take(), ext(c.code))
                << c.terminal << " " << testing::PrintToString(bytes) << " cut at " << cut;
        }
    }
}

// Every entry of the decoder's own table is reachable (no entry shadows a
// longer one) and, behind Esc, gives the Alt form of its key.
TEST(KeyDecoder, EveryTableEntryDecodesToItsCode) {
    const auto& table = keydec_sequences();
    // Keeps the loop from passing without testing anything, should the table come back empty or
    // cut short.
    ASSERT_GT(table.size(), 100u);
    for (const KeySequence& e : table) {
        // Strictly less, because the Alt form checked below puts one more Esc in front and that
        // has to fit in the pending buffer too.
        ASSERT_LT(e.bytes.size(), sizeof(KeyDecoder::pending));
        EXPECT_EQ(decode_burst(e.bytes), ext(e.code)) << testing::PrintToString(e.bytes);
        // F1-F10 alone (59-68), with Shift (84-93), Ctrl (94-103) or Alt (104-113).
        const int f_index = e.code >= 84 && e.code <= 113  ? (e.code - 84) % 10
                            : e.code >= 59 && e.code <= 68 ? e.code - 59
                                                           : -1;
        // Code 98, Ctrl-F5, gives (98 - 84) % 10 = 4 and so Alt code 108, the same as F5 alone
        // with 63 - 59 = 4. Keys such as Home have -1 and are not tried behind Esc here.
        if (f_index >= 0) {
            const uint8_t alt = static_cast<uint8_t>(104 + f_index);
            EXPECT_EQ(decode_burst("\033" + e.bytes), ext(alt))
                << "Esc + " << testing::PrintToString(e.bytes);
        }
    }
}

// ---- Ordinary bytes ------------------------------------------------------------

struct ByteCase {
    const char* what;
    // std::string and not a C string, because Ctrl-@ and the extended keys contain a 0 byte.
    std::string in;
    std::string out;
};

// Input that makes no key ends in one of two ways. Malformed UTF-8 and characters outside CP437
// vanish, while an unknown escape sequence is typed byte for byte. When a new Esc breaks off an
// open sequence, the bytes held so far are typed and the new one starts afresh, so ESC [ 1 ESC O P
// gives ESC [ 1 and then F1.
TEST(KeyDecoder, TranslatesOrdinaryBytes) {
    // Some literals are split in two because a hex escape swallows every hex digit after it:
    // "\xa9b" in one piece would be read as a single, too large number.
    const ByteCase cases[] = {
        {"letters", "aZ 9<", "aZ 9<"},
        {"erase key DEL is Backspace", "\x7f", "\x08"},
        {"Backspace stays", "\x08", "\x08"},
        {"CR stays", "\r", "\r"},
        {"LF stays", "\n", "\n"},
        {"Tab stays", "\t", "\t"},
        {"Ctrl-C is Home", "\x03", ext(71)},
        {"Ctrl-@ is the PC's NUL key", std::string(1, '\0'), ext(3)},
        {"other controls pass", "\x01\x1a\x1c", "\x01\x1a\x1c"},
        {"UTF-8 e acute", "\xc3\xa9", "\x82"},
        {"UTF-8 pound", "\xc2\xa3", "\x9c"},
        {"UTF-8 light shade", "\xe2\x96\x91", "\xb0"},
        {"UTF-8 house is 0x7F, not Backspace", "\xe2\x8c\x82", "\x7f"},
        {"UTF-8 not in CP437",
         "a\xe2\x82\xac"
         "b",
         "ab"},
        {"UTF-8 four bytes",
         "a\xf0\x9f\x98\x80"
         "b",
         "ab"},
        {"UTF-8 C1 control",
         "a\xc2\x85"
         "b",
         "ab"},
        {"overlong slash",
         "a\xc0\xaf"
         "b",
         "ab"},
        {"overlong e acute",
         "a\xe0\x83\xa9"
         "b",
         "ab"},
        {"surrogate",
         "a\xed\xa0\x80"
         "b",
         "ab"},
        {"beyond U+10FFFF",
         "a\xf4\x90\x80\x80"
         "b",
         "ab"},
        {"stray continuation",
         "a\xa9"
         "b",
         "ab"},
        {"8-bit meta byte",
         "a\xe9"
         "b",
         "ab"},
        {"8-bit CSI",
         "\x9b"
         "A",
         "A"},
        {"broken character",
         "\xc3"
         "a",
         "a"},
        {"broken then valid", "\xe2\x96\xc3\xa9", "\x82"},
        {"Esc before UTF-8", "\033\xc3\xa9", "\x1b\x82"},
        {"Esc then a letter", "\033a",
         "\x1b"
         "a"},
        {"Esc then DEL", "\033\x7f", "\x1b\x08"},
        {"Esc then Ctrl-C", "\033\x03", "\x1b" + ext(71)},
        {"Esc Esc then a letter", "\033\033x",
         "\x1b\x1b"
         "x"},
        {"Esc Esc Esc digit", "\033\033\0332", "\x1b\x1b" + ext(60)},
        {"unknown CSI", "\033[99~x", "\x1b[99~x"},
        {"sequence broken by Esc", "\033[1\033OP", "\x1b[1" + ext(59)},
        {"keys in a row", "\033OPa\033[3~\r", ext(59) + "a" + ext(83) + "\r"},
        {"Esc < is Ctrl-PgUp", "\033<", ext(132)},
        {"Esc / is Alt-/", "\033/", ext(53)},
    };
    for (const ByteCase& c : cases) {
        EXPECT_EQ(decode_burst(c.in), c.out) << c.what;
    }
}

TEST(KeyDecoder, UtfEightSplitAcrossReads) {
    Decoder d;
    d.feed("\xe2", 10);
    // The pauses of 490 and 1500 ms show that an unfinished character may wait for any length of
    // time, unlike an unfinished escape sequence. The three bytes are U+2591, which is B0 in
    // CP437.
    d.feed("\x96", 500);
    EXPECT_EQ(d.take(), "");
    d.feed("\x91", 2000);
    EXPECT_EQ(d.take(), "\xb0");
}

// ---- The Esc routes and their timing --------------------------------------------

TEST(KeyDecoderTiming, LoneEscIsTypedAfterOneSecond) {
    Decoder d;
    d.feed("\033", 1000);
    EXPECT_EQ(d.timeout(1000), kEscRouteMs);
    // The limit is exact: one millisecond before it the Esc is still held, and at the limit itself
    // it is typed.
    d.tick(1000 + kEscRouteMs - 1);
    EXPECT_EQ(d.take(), "");
    // The time-out is what remains at the moment of asking, not the full length again.
    EXPECT_EQ(d.timeout(1000 + kEscRouteMs - 1), 1);
    d.tick(1000 + kEscRouteMs);
    EXPECT_EQ(d.take(), "\x1b");
    EXPECT_EQ(d.timeout(3000), -1);
}

TEST(KeyDecoderTiming, EscThenDigitWithinTheTimeIsAnFKey) {
    Decoder d;
    d.feed("\033", 0);
    // A tick this close to the limit must leave the Esc pending, so that the digit can still join
    // it: 5 is F5, 59 + 4 = 63.
    d.tick(900);
    d.feed("5", 900);
    EXPECT_EQ(d.take(), ext(63));
}

TEST(KeyDecoderTiming, EscThenDigitTooLateIsTyped) {
    Decoder d;
    d.feed("\033", 0);
    d.feed("5", kEscRouteMs + 100);  // no tick in between: the feed resolves the Esc first
    EXPECT_EQ(d.take(),
              "\x1b"
              "5");
}

TEST(KeyDecoderTiming, EscEscDigitTypedByHandIsAltF) {
    Decoder d;
    d.feed("\033", 0);
    d.tick(600);
    d.feed("\033", 600);
    // This is 1400 ms after the first Esc but only 800 after the second. The pair survives because
    // the second Esc starts the time again.
    d.tick(1400);
    EXPECT_EQ(d.take(), "");
    d.feed("1", 1400);
    EXPECT_EQ(d.take(), ext(104));
}

TEST(KeyDecoderTiming, EscThenAnFKeyIsAltF) {
    Decoder d;
    d.feed("\033", 0);
    d.tick(400);
    // The decoder now holds two Escs, one typed and one that begins the terminal's sequence. It
    // must wait for the rest before it can tell Alt-F3 (104 + 2 = 106) from Esc Esc and a digit.
    d.feed("\033OR", 400);  // F3 pressed after Esc
    EXPECT_EQ(d.take(), ext(106));
}

TEST(KeyDecoderTiming, EscThenLetterKeepsOrderWhateverThePause) {
    // The pauses lie on both sides of the limit. After a short one the letter itself releases the
    // Esc, after a long one the tick has already done so, and the result must be the same.
    for (int64_t pause : {0, 10, 999, 1000, 5000}) {
        Decoder d;
        d.feed("\033", 0);
        d.tick(pause);
        d.feed("a", pause);
        // A late tick must not type anything a second time.
        d.tick(pause + 5000);
        EXPECT_EQ(d.take(),
                  "\x1b"
                  "a")
            << "pause " << pause;
    }
}

TEST(KeyDecoderTiming, EscEscAloneIsTwoEscs) {
    Decoder d;
    d.feed("\033", 0);
    d.feed("\033", 300);
    // 1200 ms have passed since the first Esc but only 900 since the second, which is the one that
    // counts. Both are typed together at 1300.
    d.tick(1200);
    EXPECT_EQ(d.take(), "");
    d.tick(1300);
    EXPECT_EQ(d.take(), "\x1b\x1b");
}

TEST(KeyDecoderTiming, PartialSequenceIsTypedAfterItsTime) {
    Decoder d;
    d.feed("\033[1", 0);
    // Once a sequence has begun, kEscSequenceMs applies in place of the longer wait for an Esc
    // route.
    EXPECT_EQ(d.timeout(0), kEscSequenceMs);
    d.tick(kEscSequenceMs - 1);
    EXPECT_EQ(d.take(), "");
    d.tick(kEscSequenceMs);
    EXPECT_EQ(d.take(), "\x1b[1");
}

TEST(KeyDecoderTiming, EscBracketTypedByHandIsTyped) {
    Decoder d;
    d.feed("\033", 0);
    d.feed("[", 500);  // a person typing Esc [ : a sequence start, then nothing
    // The time runs from the bracket at 500, not from the Esc at 0.
    EXPECT_EQ(d.timeout(500), kEscSequenceMs);
    d.tick(500 + kEscSequenceMs);
    EXPECT_EQ(d.take(), "\x1b[");
}

TEST(KeyDecoderTiming, SequenceWithAGapTooLongIsTyped) {
    Decoder d;
    d.feed("\033[1", 0);
    // No tick comes between, so the feed itself has to notice that the time is over. It types ESC
    // [ 1 first, and 5 and ~ then follow as ordinary characters instead of completing F5.
    d.feed("5~", kEscSequenceMs + 15);
    EXPECT_EQ(d.take(), "\x1b[15~");
}

// The limit holds for each gap and not for the sequence as a whole: seven bytes with six gaps,
// each one millisecond under the limit, still make Alt-F5.
TEST(KeyDecoderTiming, SequenceBytesMayEachTakeAlmostTheirTime) {
    Decoder d;
    const std::string seq = "\033[15;3~";
    int64_t t = 0;
    for (char c : seq) {
        d.tick(t);
        d.feed(std::string(1, c), t);
        t += kEscSequenceMs - 1;
    }
    EXPECT_EQ(d.take(), ext(108));
}

TEST(KeyDecoderTiming, NothingPendingMeansNoTimeout) {
    Decoder d;
    EXPECT_EQ(d.timeout(0), -1);
    d.feed("abc\033OP", 0);
    // Finished keys waiting to be taken do not count as pending, so a caller must look at
    // keydec_has_key and not rely on the time-out to learn of them.
    EXPECT_EQ(d.timeout(0), -1);
    d.feed("\xc3", 0);  // half a character waits for its rest, not for a time
    EXPECT_EQ(d.timeout(0), -1);
}

// ---- Limits ----------------------------------------------------------------------

TEST(KeyDecoderLimits, FullBufferDropsWholeKeys) {
    Decoder d;
    // Two bytes of Home each, more than the buffer holds.
    for (size_t i = 0; i < sizeof(KeyDecoder::out) / 2 + 44; ++i) d.feed("\x03", 0);
    // Two-byte keys fill the buffer to its very last byte, which works out only while its size is
    // even.
    EXPECT_EQ(d.raw().out_len, static_cast<int>(sizeof(KeyDecoder::out)));
    const std::string out = d.take();
    ASSERT_EQ(out.size() % 2, 0u);
    // What was dropped are whole keys; a lost half would shift all the pairs after it.
    for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out.substr(i, 2), ext(71));
    d.feed("x", 0);  // room again
    EXPECT_EQ(d.take(), "x");
    EXPECT_FALSE(keydec_has_key(d.raw()));
    // Taking from an empty decoder gives 0, which is also the first byte of an extended key. Only
    // keydec_has_key tells the two apart.
    EXPECT_EQ(keydec_take(d.raw()), 0);
}

TEST(KeyDecoderLimits, OddRoomNeverSplitsAnExtendedKey) {
    Decoder d;
    // Stops one letter short of full, which leaves exactly one free byte.
    for (size_t i = 0; i + 1 < sizeof(KeyDecoder::out); ++i) d.feed("a", 0);
    d.feed("\033OP", 0);  // one byte of room: F1 does not fit and is dropped whole
    d.feed("b", 0);
    const std::string out = d.take();
    EXPECT_EQ(out.size(), sizeof(KeyDecoder::out));
    // The letter fits where F1 did not, so the dropped key has used up none of the room.
    EXPECT_EQ(out.back(), 'b');
    EXPECT_EQ(out.find('\0'), std::string::npos);
}

TEST(KeyDecoderLimits, GarbageNeverOverflowsOrSplitsKeys) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(1985);
    // Made of the bytes that occur in sequences and in UTF-8, because evenly random bytes would
    // seldom form one. Every third byte is fully random all the same.
    const std::string alphabet = "\033[O;~$^@0123456789ABCDPQRSHFabcd\x7f\x03\xc3\xa9\xe2\x80";
    Decoder d;
    int64_t t = 0;
    std::string out;
    for (int i = 0; i < 200000; ++i) {
        const uint8_t b = (i % 3 == 0) ? static_cast<uint8_t>(rng())
                                       : static_cast<uint8_t>(alphabet[rng() % alphabet.size()]);
        t += rng() % 40;
        keydec_feed(d.raw(), b, t);
        // Checked after every single byte, so a failure stops at the byte that caused it.
        ASSERT_LE(d.raw().out_len, static_cast<int>(sizeof(KeyDecoder::out)));
        ASSERT_GE(d.raw().pending_len, 0);
        ASSERT_LE(d.raw().pending_len, static_cast<int>(sizeof(KeyDecoder::pending)));
        if (rng() % 64 == 0) out += d.take();  // taken only now and then: the buffer fills
    }
    // Waits far beyond every limit, so that a sequence left open by the last bytes is typed out
    // and checked as well.
    d.tick(t + 10 * kEscRouteMs);
    out += d.take();
    // Every 0 is followed by a key code (never 0, never missing).
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] != '\0') continue;
        ASSERT_LT(i + 1, out.size()) << "lone 0 at the end";
        ASSERT_NE(out[i + 1], '\0') << "0 followed by 0 at " << i;
        // Steps over the key code, so the next 0 found is the start of another key. Even Ctrl-@
        // passes this check, since it comes out as 0 and 3.
        ++i;
    }
}

TEST(KeyDecoderLimits, ResetForgetsEverything) {
    Decoder d;
    // Leaves finished keys, a sequence begun and broken off, and the first byte of a character in
    // the decoder, so that the reset has something of each to forget.
    d.feed("ab\033[1\xe2", 0);
    keydec_reset(d.raw());
    EXPECT_FALSE(keydec_has_key(d.raw()));
    EXPECT_EQ(d.timeout(0), -1);
    // With the E2 still remembered these two bytes would complete the light shade, B0, before the
    // z. Without it they are stray continuation bytes and are dropped.
    d.feed("\x96\x91z", 0);  // the half character was forgotten too
    EXPECT_EQ(d.take(), "z");
}

}  // namespace
