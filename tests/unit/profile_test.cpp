// The operator profile: the 166-byte file image, the entry dialog and what it
// saves, and loads of short, long and damaged files.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/records.h"
#include "serial/serial.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {

// Reads a signed 16-bit word, low byte first: bytes FE FF give -2. Each char goes through uint8_t
// because a signed char 0xFE would widen to a negative int and its sign bits would swamp the high
// byte in the OR.
int word_at(const std::string& b, int offset) {
    return static_cast<int16_t>(static_cast<uint8_t>(b[offset]) |
                                (static_cast<uint8_t>(b[offset + 1]) << 8));
}

// The NUL-terminated text at offset, within width bytes.
std::string text_at(const std::string& b, int offset, int width) {
    std::string s = b.substr(offset, width);
    // Without a NUL in the field find gives npos and substr returns the full width, so an
    // unterminated text shows up as too long instead of reading into the next field.
    return s.substr(0, s.find('\0'));
}

// Taking the array by reference makes N the field's own size, so a long value is cut to N-1
// characters plus the NUL. Bytes behind the NUL keep what they held.
template <size_t N>
void text_set(char (&field)[N], const char* value) {
    std::snprintf(field, N, "%s", value);
}

// The record as a string of exactly kProfileSize bytes. The length is passed because the image is
// full of NULs; comparing two images therefore compares every stored byte, not just the visible
// texts.
std::string image_of(const ProfileRecord& rec) {
    uint8_t bytes[kProfileSize];
    profile_to_bytes(rec, bytes);
    return std::string(reinterpret_cast<char*>(bytes), kProfileSize);
}

// The last byte of every text field of the record.
std::vector<char> text_ends(const ProfileRecord& p) {
    // Each index is the field width minus one. The widths 6, 12, 60, 12, 12, 12, 6 and 12 add up
    // to 132, which with the 34 bytes of words in front makes 166.
    return {p.my_selcal[5],  p.my_call[11],   p.my_qth[59],    p.my_name[11],
            p.time_text[11], p.date_text[11], p.his_selcal[5], p.his_call[11]};
}

class ProfileTest : public SystemTest {
   protected:
    void SetUp() override {
        SystemTest::SetUp();
        tu_commands_fill();
    }
};

// Every field at its own offset, little-endian, texts as their bytes.
TEST_F(ProfileTest, ImageHoldsEveryFieldAtItsOffset) {
    ProfileRecord rec;
    // The order here is the order in the file: entry i belongs at byte 2*i, so auto_cr (7) sits at
    // 14 and tx_color (13) at 26. A new or moved word must keep this list in step.
    int16_t* words[] = {&rec.cw_wpm,     &rec.rtty_baud,  &rec.printer_on, &rec.capture_on,
                        &rec.printer_fd, &rec.capture_fd, &rec.txfile_fd,  &rec.auto_cr,
                        &rec.arq_link,   &rec.rx_color,   &rec.spare1,     &rec.status_color,
                        &rec.spare2,     &rec.tx_color,   &rec.spare3,     &rec.word_len,
                        &rec.rx_eol};
    // Every word gets a different low byte, so two swapped fields are noticed: i=1 gives 0x1202,
    // i=2 gives 0x2303. From i=8 (0x8909) the cast makes most values negative, which tests the
    // sign as well.
    for (int i = 0; i < 17; ++i) *words[i] = static_cast<int16_t>(0x0101 * (i + 1) + 0x1000 * i);
    // Replaces the loop's value for the last word. It is checked below as the raw bytes FE FF,
    // which is why the comparing loop stops at 16 words.
    rec.rx_eol = -2;
    text_set(rec.my_selcal, "SELC");
    text_set(rec.my_call, "DL1ABC");
    text_set(rec.my_qth, "BERLIN");
    text_set(rec.my_name, "OTTO");
    text_set(rec.time_text, "9:5:30:7");
    text_set(rec.date_text, "24.12.1987");
    text_set(rec.his_selcal, "HISS");
    text_set(rec.his_call, "W1AW");

    const std::string b = image_of(rec);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(word_at(b, 2 * i), *words[i]) << "word " << i;
    EXPECT_EQ(static_cast<uint8_t>(b[32]), 0xFE);
    EXPECT_EQ(static_cast<uint8_t>(b[33]), 0xFF);
    EXPECT_EQ(static_cast<uint8_t>(b[0]), 0x01);  // low byte first
    EXPECT_EQ(static_cast<uint8_t>(b[1]), 0x01);
    EXPECT_EQ(text_at(b, 34, 6), "SELC");
    EXPECT_EQ(text_at(b, 40, 12), "DL1ABC");
    EXPECT_EQ(text_at(b, 52, 60), "BERLIN");
    EXPECT_EQ(text_at(b, 112, 12), "OTTO");
    EXPECT_EQ(text_at(b, 124, 12), "9:5:30:7");
    EXPECT_EQ(text_at(b, 136, 12), "24.12.1987");
    EXPECT_EQ(text_at(b, 148, 6), "HISS");
    EXPECT_EQ(text_at(b, 154, 12), "W1AW");

    ProfileRecord back;
    // The conversion back takes the bytes as they are: colours far out of range and non-zero
    // handles survive the round trip. Dropping or limiting such values belongs to profile_load, as
    // the later tests expect.
    profile_from_bytes(back, reinterpret_cast<const uint8_t*>(b.data()), kProfileSize);
    EXPECT_EQ(image_of(back), b);
}

TEST_F(ProfileTest, FirstStartRunsTheEntryAndSavesTheBuiltInValues) {
    // There is no profile file yet, so the load itself asks. Four answers end with a carriage
    // return; the colour question takes the single key N without one.
    fake_keys_push("AB123\rDL1ABC\rBERLIN\rOTTO\rN");
    profile_load();

    const std::string b = file_bytes(kProfileFileName);
    // Stops the test on a short file, since the reads below index up to byte 165.
    ASSERT_EQ(b.size(), 166u);
    EXPECT_EQ(word_at(b, 0), 29);
    EXPECT_EQ(word_at(b, 2), 45);
    EXPECT_EQ(word_at(b, 14), 1);
    EXPECT_EQ(word_at(b, 18), 14);
    EXPECT_EQ(word_at(b, 22), 2);
    EXPECT_EQ(word_at(b, 26), 7);
    EXPECT_EQ(text_at(b, 34, 6), "AB123");
    EXPECT_EQ(text_at(b, 40, 12), "DL1ABC");
    EXPECT_EQ(text_at(b, 52, 60), "BERLIN");
    EXPECT_EQ(text_at(b, 112, 12), "OTTO");
    EXPECT_EQ(b, image_of(ts.prof));
    // The new selcal went to the TU as soon as it was typed.
    EXPECT_EQ(fake_com_sent_text(), "\x1bIAB123\r\n");
    EXPECT_EQ(fake_keys_left(), 0u);
    EXPECT_EQ(screen_text(kPromptRow), std::string(80, ' '));
}

TEST_F(ProfileTest, OverLongAnswersAreCutToTheirFields) {
    // Each answer is longer than its field, which holds its size minus one: 5, 11, 59 and 11
    // characters. The surplus, such as FGH here, must be read and dropped up to the carriage
    // return, or it would become the start of the next answer.
    fake_keys_push("ABCDEFGH\r" + std::string(20, 'C') + "\r" + std::string(70, 'Q') + "\r" +
                   std::string(15, 'N') + "\rN");
    profile_entry();
    EXPECT_STREQ(ts.prof.my_selcal, "ABCDE");
    EXPECT_EQ(std::string(ts.prof.my_call), std::string(11, 'C'));
    EXPECT_EQ(std::string(ts.prof.my_qth), std::string(59, 'Q'));
    EXPECT_EQ(std::string(ts.prof.my_name), std::string(11, 'N'));
    EXPECT_EQ(fake_keys_left(), 0u);
}

// The four texts of the profile entry, in the order it asks for them.
struct EntryTexts {
    const char* selcal;
    const char* call;
    const char* qth;
    const char* name;
};

struct EntryCase {
    const char* name;
    EntryTexts before;
    const char* keys;  // the four answers and the colour question's key
    EntryTexts after;
};

void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.name;
}

// A field of the file: its text, then zeros to its end.
std::string field_of(const char* text, int width) {
    std::string f = text;
    f.resize(width, '\0');
    return f;
}

class EntryAnswers : public ProfileTest, public ::testing::WithParamInterface<EntryCase> {};

// Each question offers what the field holds (Enter keeps it, a typed key
// replaces it, Backspace edits it); the selcal question offers the call's
// selcal only when there is no selcal. The file holds each text and zeros
// after it, nothing of a longer text it replaced.
TEST_P(EntryAnswers, OfferTheCurrentTexts) {
    const EntryCase& c = GetParam();
    text_set(ts.prof.my_selcal, c.before.selcal);
    text_set(ts.prof.my_call, c.before.call);
    text_set(ts.prof.my_qth, c.before.qth);
    text_set(ts.prof.my_name, c.before.name);
    fake_keys_push(c.keys);
    profile_entry();
    EXPECT_EQ(fake_keys_left(), 0u);
    EXPECT_STREQ(ts.prof.my_selcal, c.after.selcal);
    EXPECT_STREQ(ts.prof.my_call, c.after.call);
    EXPECT_STREQ(ts.prof.my_qth, c.after.qth);
    EXPECT_STREQ(ts.prof.my_name, c.after.name);
    const std::string b = file_bytes(kProfileFileName);
    ASSERT_EQ(b.size(), 166u);
    EXPECT_EQ(b.substr(34, 6), field_of(c.after.selcal, 6));
    EXPECT_EQ(b.substr(40, 12), field_of(c.after.call, 12));
    EXPECT_EQ(b.substr(52, 60), field_of(c.after.qth, 60));
    EXPECT_EQ(b.substr(112, 12), field_of(c.after.name, 12));
    EXPECT_EQ(fake_com_sent_text(), std::string("\x1bI") + c.after.selcal + "\r\n");
}

constexpr EntryTexts kOttosTexts = {"DLAB", "DL1ABC", "BERLIN", "OTTO"};

INSTANTIATE_TEST_SUITE_P(
    Profile, EntryAnswers,
    ::testing::Values(EntryCase{"EnterKeepsEveryText", kOttosTexts, "\r\r\r\rN", kOttosTexts},
                      EntryCase{"NoSelcalOffersTheCallsOne",
                                {"", "DL1ABC", "BERLIN", "OTTO"},
                                "\r\r\r\rN",
                                {"DABC", "DL1ABC", "BERLIN", "OTTO"}},
                      EntryCase{"TypedKeysReplaceAndShorterTextsLeaveNothing",
                                kOttosTexts,
                                "X\rK1Z\rBONN\rAL\rN",
                                {"X", "K1Z", "BONN", "AL"}},
                      EntryCase{"BackspaceEditsTheOfferOrEmptiesTheField",
                                kOttosTexts,
                                "\b\bXY\r\r\b\b\b\b\b\b\r\b\b\b\b\rN",
                                {"DLXY", "DL1ABC", "", ""}},
                      EntryCase{
                          "EmptyFieldsStayEmpty", {"", "", "", ""}, "\r\r\r\rN", {"", "", "", ""}}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

struct ColorCase {
    // Also becomes part of the GoogleTest test name, so it may hold no spaces or punctuation.
    const char* name;
    const char* yes_no;   // the key for the colour question
    const char* answers;  // what is typed after it
    int rx, status, tx;
    // Only an upper-case Y opens the colour questions. After any other key the typed answers stay
    // in the queue: "BLU\r" leaves 4 keys, three of them 12.
    size_t keys_left;  // keys not read: the colour questions were skipped
};

// GoogleTest finds this overload by the argument's type and prints the case name instead of a dump
// of the struct's bytes.
void PrintTo(const ColorCase& c, std::ostream* os) {
    *os << c.name;
}

class ColorAnswers : public ProfileTest, public ::testing::WithParamInterface<ColorCase> {};

TEST_P(ColorAnswers, SelectFromTheFirstUpperCaseLetter) {
    const ColorCase& c = GetParam();
    fake_keys_push(std::string("S\rC\rQ\rN\r") + c.yes_no + c.answers);
    profile_entry();
    EXPECT_EQ(ts.prof.rx_color, c.rx);
    EXPECT_EQ(ts.prof.status_color, c.status);
    EXPECT_EQ(ts.prof.tx_color, c.tx);
    EXPECT_EQ(fake_keys_left(), c.keys_left);
    const std::string b = file_bytes(kProfileFileName);
    ASSERT_EQ(b.size(), 166u);
    EXPECT_EQ(word_at(b, 18), c.rx);
    EXPECT_EQ(word_at(b, 22), c.status);
    EXPECT_EQ(word_at(b, 26), c.tx);
}

// The same letter gives the receive colour 8 more than the other two: R is 12 for receive but 4
// for status and transmit. An answer with no known upper-case letter, such as "blu", "Y" or an
// empty one, leaves the value already there, here the built-in 14, 2 and 7.
INSTANTIATE_TEST_SUITE_P(
    Profile, ColorAnswers,
    ::testing::Values(ColorCase{"No", "N", "BLU\rBLU\rBLU\r", 14, 2, 7, 12},
                      ColorCase{"LowerY", "y", "BLU\r", 14, 2, 7, 4},
                      ColorCase{"Blue", "Y", "BLU\rB\rBlue\r", 9, 1, 1, 0},
                      ColorCase{"LowerAndEmpty", "Y", "blu\r\rb\r", 14, 2, 7, 0},
                      ColorCase{"Yellow", "Y", "Y\rYEL\rY\r", 14, 2, 7, 0},
                      ColorCase{"Mixed", "Y", "RED\rCYN\rMAG\r", 12, 3, 5, 0},
                      ColorCase{"GreenWhite", "Y", "GRN\rWHT\rGRN\r", 10, 7, 2, 0},
                      ColorCase{"CyanMagenta", "Y", "C\rM\rW\r", 11, 5, 7, 0},
                      ColorCase{"WhiteRed", "Y", "W\rR\rR\r", 15, 4, 4, 0},
                      ColorCase{"Magenta", "Y", "M\rX\r \r", 13, 2, 7, 0}),
    [](const ::testing::TestParamInfo<ColorCase>& info) { return info.param.name; });

// A record unlike the built-in one in every field, as another run saved it.
ProfileRecord saved_record() {
    // The handles, capture_on and word_len are not set here; a test that needs odd values in them
    // sets them on its own copy.
    ProfileRecord r;
    r.cw_wpm = 35;
    r.rtty_baud = 75;
    r.printer_on = 1;
    r.auto_cr = 0;
    r.arq_link = 1;
    r.rx_color = 10;
    r.status_color = 5;
    r.tx_color = 3;
    r.rx_eol = 1;
    text_set(r.my_selcal, "FILE");
    text_set(r.my_call, "FILECALL");
    text_set(r.my_qth, "FILEQTH");
    text_set(r.my_name, "FILENAME");
    text_set(r.time_text, "1:2:3:4");
    text_set(r.date_text, "1.1.1988");
    text_set(r.his_selcal, "HISF");
    text_set(r.his_call, "HISFILE");
    return r;
}

// Marks texts that lie behind the selcal in the image, so a test can tell whether a field came
// from the file or stayed as it was in memory.
void memory_before_load() {
    text_set(ts.prof.my_call, "MEMCALL");
    text_set(ts.prof.my_qth, "MEMQTH");
    text_set(ts.prof.his_call, "MEMHIS");
}

TEST_F(ProfileTest, FortyByteFileReplacesTheFieldsUpToTheSelcal) {
    const ProfileRecord saved = saved_record();
    // 40 bytes are the 17 words (34) plus the 6 of my_selcal. my_call starts at 40, so it and
    // everything after it must keep the values in memory.
    write_bytes(kProfileFileName, image_of(saved).substr(0, 40));
    memory_before_load();
    profile_load();
    EXPECT_EQ(ts.prof.cw_wpm, 35);
    EXPECT_EQ(ts.prof.rtty_baud, 75);
    EXPECT_EQ(ts.prof.printer_on, 1);
    EXPECT_EQ(ts.prof.auto_cr, 0);
    EXPECT_EQ(ts.prof.arq_link, 1);
    EXPECT_EQ(ts.prof.rx_color, 10);
    EXPECT_EQ(ts.prof.status_color, 5);
    EXPECT_EQ(ts.prof.tx_color, 3);
    EXPECT_STREQ(ts.prof.my_selcal, "FILE");
    EXPECT_STREQ(ts.prof.my_call, "MEMCALL");
    EXPECT_STREQ(ts.prof.my_qth, "MEMQTH");
    EXPECT_STREQ(ts.prof.his_call, "MEMHIS");
    // The entry would have sent the new selcal, as on a first start. Silence shows that a short
    // file is not taken for a missing one.
    EXPECT_TRUE(fake_com_sent.empty());  // no entry ran
}

TEST_F(ProfileTest, TwoHundredByteFileLoadsItsFirst166) {
    const ProfileRecord saved = saved_record();
    write_bytes(kProfileFileName, image_of(saved) + std::string(34, 'X'));
    memory_before_load();
    // A copy of the whole state, to show that the 34 surplus X bytes end up in none of the texts
    // kept beside the profile.
    const TermState before = ts;
    profile_load();
    EXPECT_EQ(image_of(ts.prof), image_of(saved));
    EXPECT_STREQ(ts.cw_wpm_text, before.cw_wpm_text);
    EXPECT_STREQ(ts.capture_name, "RCVDAUTO.TXT");
    EXPECT_STREQ(ts.txfile_name, "TRANSMIT.TXT");
}

// A field the file covers only in part keeps its uncovered bytes.
TEST_F(ProfileTest, PartlyCoveredFieldKeepsItsUncoveredBytes) {
    // The single file byte 07 replaces only the low byte: 0x0203 becomes 0x0207, and the next word
    // keeps its 45.
    ts.prof.cw_wpm = 0x0203;
    write_bytes(kProfileFileName, std::string(1, '\x07'));
    profile_load();
    EXPECT_EQ(ts.prof.cw_wpm, 0x0207);
    EXPECT_EQ(ts.prof.rtty_baud, 45);

    text_set(ts.prof.my_call, "ABCDEF");
    // 42 bytes reach two into my_call at 40, so the FI of FILECALL lands on ABCDEF and gives
    // FICDEF.
    write_bytes(kProfileFileName, image_of(saved_record()).substr(0, 42));
    profile_load();
    EXPECT_STREQ(ts.prof.my_call, "FICDEF");
}

TEST_F(ProfileTest, EmptyFileChangesNothing) {
    // The file exists but holds no bytes. That counts as a load of nothing, not as a first start,
    // so no question is asked and no key has to be queued.
    write_bytes(kProfileFileName, "");
    memory_before_load();
    const std::string before = image_of(ts.prof);
    profile_load();
    EXPECT_EQ(image_of(ts.prof), before);
    EXPECT_TRUE(fake_com_sent.empty());
}

// Restores a standard stream when the test ends, however it ends.
class StreamCapture {
   public:
    StreamCapture(int fd, const char* path) : fd_(fd) {
        // Empties the stdio buffers before the switch, or text printed earlier would land in the
        // capture file.
        std::fflush(nullptr);
        // Keeps a second descriptor to the real stream; dup2 closes the original one when it puts
        // the file in its place.
        saved_ = ::dup(fd);
        const int to = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(to, fd);
        ::close(to);
    }
    ~StreamCapture() {
        // Must come before the stream is put back: output still buffered would otherwise go to the
        // real stream and be missing from the file the test reads.
        std::fflush(nullptr);
        ::dup2(saved_, fd_);
        ::close(saved_);
    }

   private:
    int fd_;
    int saved_;
};

// Handles and flags saved by another run point at that run's files: loaded,
// they must never lead a byte to this run's standard streams or files.
TEST_F(ProfileTest, ForeignHandlesAndFlagsNeverReachAnotherFile) {
    ProfileRecord foreign = saved_record();
    foreign.printer_on = 1;
    foreign.capture_on = 1;
    // Descriptor 1 is standard output and 2 standard error, so a handle taken over from the file
    // would write where the test can see it.
    foreign.printer_fd = 1;
    foreign.capture_fd = 1;
    foreign.txfile_fd = 2;
    foreign.word_len = -1;  // 65535
    write_bytes(kProfileFileName, image_of(foreign));
    // Two letters of a word are already typed when the load comes. They must outlast it and go out
    // with the C and the space as "ABC ", while the stored length 65535 must never be used as a
    // position in word_buf.
    ts.prof.word_len = 2;
    ts.word_buf[0] = 'A';
    ts.word_buf[1] = 'B';

    {
        // The block ends before the checks, so the file is flushed when it is read and
        // GoogleTest's own messages go to the real output.
        StreamCapture out(1, "stdout.txt");
        profile_load();
        fake_com_receive("HELLO\r\n");
        for (int i = 0; i < 7; ++i) rx_poll();
        ins_key();
        ts.cur_char = 'C';
        tx_type();
        ts.cur_char = ' ';
        tx_type();
    }
    EXPECT_EQ(file_bytes("stdout.txt"), "");
    // capture_on belongs with its handle: this run had no capture open, so the switch in the file
    // must not turn one on.
    EXPECT_EQ(ts.prof.capture_on, 0);
    EXPECT_EQ(ts.prof.capture_fd, 0);
    EXPECT_EQ(ts.prof.printer_fd, 0);
    EXPECT_EQ(ts.prof.txfile_fd, 0);
    EXPECT_EQ(ts.prof.printer_on, 1);  // an operator switch, taken from the file
    EXPECT_EQ(ts.prof.word_len, 0);
    EXPECT_EQ(fake_com_sent_text(), "ABC ");
}

// The run's own open capture file survives a reload (Alt-F7 while capturing).
TEST_F(ProfileTest, ReloadKeepsTheRunsOwnCapture) {
    // The other side of the rule for handles: what the running program holds wins over the file.
    // The -1 and 7 below must come back unchanged, so the load may not simply reset the handles to
    // 0 either.
    write_bytes(kProfileFileName, image_of(ProfileRecord{}));
    ts.prof.capture_on = 1;
    ts.prof.capture_fd = static_cast<int16_t>(file_create("CAP.TXT"));
    ts.prof.printer_fd = -1;
    ts.prof.txfile_fd = 7;
    profile_load();
    EXPECT_EQ(ts.prof.capture_on, 1);
    EXPECT_TRUE(file_is_open(ts.prof.capture_fd));
    EXPECT_EQ(ts.prof.printer_fd, -1);
    EXPECT_EQ(ts.prof.txfile_fd, 7);
    fake_com_receive("Z");
    rx_poll();
    // Read while the capture is still open, so the byte has to be in the file by the time rx_poll
    // returns.
    EXPECT_EQ(file_bytes("CAP.TXT"), "Z");
}

struct DamagedCase {
    const char* name;
    // A std::string because the bytes include NULs, at which a plain C string would end.
    std::string bytes;
};

void PrintTo(const DamagedCase& c, std::ostream* os) {
    *os << c.name;
}

class DamagedFile : public ProfileTest, public ::testing::WithParamInterface<DamagedCase> {};

// Whatever the file holds, the texts end inside their fields, the colours are
// PC colours, and the program goes on working with the result.
TEST_P(DamagedFile, LoadsIntoASoundRecord) {
    write_bytes(kProfileFileName, GetParam().bytes);
    profile_load();
    for (char end : text_ends(ts.prof)) EXPECT_EQ(end, '\0');
    EXPECT_GE(ts.prof.rx_color, 0);
    EXPECT_LE(ts.prof.rx_color, 15);
    EXPECT_GE(ts.prof.status_color, 0);
    // The status colour is used as a background, 16 times its value in the attribute byte, so it
    // has room for 0-7 only; the receive colour may use all of 0-15.
    EXPECT_LE(ts.prof.status_color, 7);
    EXPECT_GE(ts.prof.tx_color, 0);
    EXPECT_LE(ts.prof.tx_color, 7);
    EXPECT_EQ(ts.prof.word_len, 0);
    EXPECT_EQ(ts.prof.capture_on, 0);

    // From here the damaged record is put to use: six received bytes, typing, the ID, the time
    // stamp, the log and a new entry. An overrun that the field checks miss can still show in one
    // of these.
    ts.mode_amtor = 1;
    fake_com_receive("RX\x27\x07\r\n");
    for (int i = 0; i < 6; ++i) rx_poll();
    for (char c : std::string("AB<CD \r")) {
        ts.cur_char = static_cast<uint8_t>(c);
        tx_type();
    }
    tu_send_id();
    time_stamp_send();
    log_write();
    fake_keys_push("\r\r\r\rN");
    profile_entry();
    EXPECT_EQ(file_bytes(kProfileFileName).size(), 166u);
}

std::string long_texts() {
    std::string b = image_of(ProfileRecord{});
    // Byte 34 is the first text byte. With A in all 132 bytes no text has an end of its own, and
    // the load must put a NUL in the last byte of each field.
    for (int i = 34; i < kProfileSize; ++i) b[i] = 'A';
    return b;
}

std::string colors_out_of_range() {
    ProfileRecord r;
    r.rx_color = 300;
    r.status_color = -1;
    r.tx_color = 8;
    return image_of(r);
}

// The sizes hit different edges: 166 is a full image, 300 runs past it, 37 stops three bytes into
// my_selcal, and 1 changes only the low byte of cw_wpm, so a 29 in memory becomes 0x0080, or 128.
INSTANTIATE_TEST_SUITE_P(Profile, DamagedFile,
                         ::testing::Values(DamagedCase{"AllOnes", std::string(166, '\xFF')},
                                           DamagedCase{"LongAllOnes", std::string(300, '\xFF')},
                                           DamagedCase{"Short", std::string(37, '\xFF')},
                                           DamagedCase{"OneByte", std::string(1, '\x80')},
                                           DamagedCase{"TextsWithoutNul", long_texts()},
                                           DamagedCase{"ColorsOutOfRange", colors_out_of_range()}),
                         [](const ::testing::TestParamInfo<DamagedCase>& info) {
                             return info.param.name;
                         });

// A text field as the load leaves it.
std::string loaded_text(int offset) {
    // The offsets are those of the file image; 154, his_call, is the default. Each return builds a
    // string up to the NUL, so it relies on the load having ended the text.
    switch (offset) {
        case 34:
            return ts.prof.my_selcal;
        case 40:
            return ts.prof.my_call;
        case 52:
            return ts.prof.my_qth;
        case 112:
            return ts.prof.my_name;
        case 124:
            return ts.prof.time_text;
        case 136:
            return ts.prof.date_text;
        case 148:
            return ts.prof.his_selcal;
        default:
            return ts.prof.his_call;
    }
}

struct ControlCase {
    int offset;          // of the text field in the file
    std::string stored;  // its bytes in the file, without the NUL
    std::string loaded;  // the text after the load
};

// A control byte in a text field would be acted on where the text is shown
// (a form feed blanks the screen): the load ends each text at its first one.
TEST_F(ProfileTest, TextsEndAtTheirFirstControlByte) {
    // The border lies between 0x1F, which ends a text, and 0x20. The last case guards the upper
    // half: compared as signed chars, 0x80 and 0xFF would be negative and look like control bytes.
    // A control byte in first place leaves an empty text.
    const ControlCase cases[] = {
        {34, "AB\x0c", "AB"},
        {40, "DL\n1ABC", "DL"},
        {52, "\rHAMBURG", ""},
        {112, "KARL\x1b[2J", "KARL"},
        {124, "9:5\x07", "9:5"},
        {136, "1.2\x08", "1.2"},
        {148, "XY\x01", "XY"},
        {154, "DL2\x1fXYZ", "DL2"},
        // Not control bytes: the house glyph and the upper half of CP437.
        {154, "DL\x7f\x80\xff", "DL\x7f\x80\xff"},
    };
    for (const ControlCase& c : cases) {
        std::string file = image_of(ProfileRecord{});
        // Overwrites as many bytes as it inserts, so the file stays 166 bytes long and the later
        // fields do not shift.
        file.replace(c.offset, c.stored.size(), c.stored);
        write_bytes(kProfileFileName, file);
        profile_load();
        EXPECT_EQ(loaded_text(c.offset), c.loaded) << "field at offset " << c.offset;
        EXPECT_EQ(file_bytes(kProfileFileName), file) << "the load changed the file";
    }
}

TEST_F(ProfileTest, OutOfRangeColorsKeepTheirAttributeBits) {
    write_bytes(kProfileFileName, colors_out_of_range());
    profile_load();
    // The low bits are kept rather than a default put in: 300 & 15 is 12, -1 & 7 is 7 and 8 & 7 is
    // 0.
    EXPECT_EQ(ts.prof.rx_color, 300 & 15);
    EXPECT_EQ(ts.prof.status_color, 7);
    EXPECT_EQ(ts.prof.tx_color, 0);
}

// Keeps files from growing past `bytes` for as long as it lives: the disk is
// "full" for the program.
class FileSizeLimit {
   public:
    explicit FileSizeLimit(rlim_t bytes) {
        // Writing past the limit raises SIGXFSZ, which by default ends the process. Ignored, it
        // lets the write fail with an error the program can handle.
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        // Lowers the soft limit only. The hard limit stays, so the destructor can raise the soft
        // one again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // Put back after the limit, so that no write can meet the low limit with the default
        // action in force.
        std::signal(SIGXFSZ, old_handler_);
    }

   private:
    rlimit saved_{};
    void (*old_handler_)(int) = nullptr;
};

TEST_F(ProfileTest, FailedSaveKeepsTheOldFileAndTheNewValues) {
    const std::string old = image_of(saved_record());
    write_bytes(kProfileFileName, old);
    fake_keys_push("NEW\rNEWCALL\rNEWQTH\rNEWNAME\rN");
    {
        // 100 bytes are fewer than the 166 of an image, so the save cannot finish. The block lifts
        // the limit before the checks and the second save.
        FileSizeLimit full_disk(100);
        profile_entry();
    }
    // The old image survives only if the new one is not written straight over it. The values just
    // typed stay in memory all the same.
    EXPECT_EQ(file_bytes(kProfileFileName), old);
    EXPECT_STREQ(ts.prof.my_call, "NEWCALL");
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                            std::filesystem::directory_iterator()),
              1);
    // With room again the same dialog must save: a failed attempt may leave nothing behind that
    // blocks the next one.
    fake_keys_push("\r\r\r\rN");
    profile_entry();
    EXPECT_EQ(file_bytes(kProfileFileName), image_of(ts.prof));
}

}  // namespace
