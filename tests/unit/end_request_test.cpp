// Ctrl-C ends the program from whatever key read it reaches, as the end
// request of SIGINT does: the orderly end, status 0, the port given back,
// nothing more sent to the TU and no file written by the dialog it ended. A
// transmit file stopped by it still tells the TU to drop what it holds.
#include <signal.h>

#include <ostream>
#include <string>

#include "records/records.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {

class EndRequest : public SystemTest {
   protected:
    void SetUp() override {
        SystemTest::SetUp();
        tu_commands_fill();
    }
};

// Runs `run`, which must end the program; false (with a failure) otherwise.
template <typename Run>
bool ends_with_status_zero(Run run) {
    try {
        run();
    } catch (const HostExit& e) {
        EXPECT_EQ(e.status, 0);
        EXPECT_TRUE(fake_com_removed) << "the port was not given back";
        return true;
    }
    ADD_FAILURE() << "the program went on";
    return false;
}

// A command key, the keys that lead to one of its key reads, then Ctrl-C.
struct DialogCase {
    const char* name;
    uint8_t key_code;
    std::string keys;  // typed before the Ctrl-C
    std::string tu;    // everything the TU receives
};

void PrintTo(const DialogCase& c, std::ostream* os) {
    *os << c.name;
}

class CtrlCInADialog : public EndRequest, public ::testing::WithParamInterface<DialogCase> {};

TEST_P(CtrlCInADialog, EndsTheProgramThere) {
    const DialogCase& c = GetParam();
    fake_keys_push_ext(c.key_code);
    fake_keys_push(c.keys);
    fake_keys_push_ctrl_c();
    fake_keys_push("x ");  // typed after the end: never read
    ASSERT_TRUE(ends_with_status_zero([] {
        for (int turn = 0; turn < 3; ++turn) inner_loop_turn();
    }));
    EXPECT_EQ(fake_com_sent_text(), c.tu);
    for (const char* name : {kProfileFileName, kLogFileName, "RCVDAUTO.TXT"}) {
        EXPECT_EQ(file_bytes(name), "") << name << " was written";
    }
    EXPECT_EQ(ts.prof.word_len, 0) << "a key was typed";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, CtrlCInADialog,
    ::testing::Values(DialogCase{"Help", kKeyF1, "", ""}, DialogCase{"LogBand", kKeyF2, "14", ""},
                      DialogCase{"LogRst", kKeyF2, "14\r", ""},
                      DialogCase{"CaptureName", kKeyF5, "", ""},
                      DialogCase{"CaptureYesNo", kKeyF5, "\r", ""},
                      DialogCase{"TransmitFileName", kKeyF6, "AB", ""},
                      DialogCase{"RttyDialog", kKeyAltF5, " ", ""},
                      DialogCase{"CwDialog", kKeyAltF6, " ", ""},
                      DialogCase{"ProfileSelcal", kKeyAltF7, "AB", ""},
                      DialogCase{"ProfileName", kKeyAltF7, "AB\rDK1AB\rHAMBURG\r", "\x1bIAB\r\n"},
                      DialogCase{"ProfileColourYesNo", kKeyAltF7, "AB\r\r\r\r", "\x1bIAB\r\n"},
                      DialogCase{"ProfileColour", kKeyAltF7, "AB\r\r\r\rY", "\x1bIAB\r\n"},
                      DialogCase{"HisCall", kKeyAltF8, "DL", ""},
                      DialogCase{"ArqCallHisCall", kKeyAltF2, "",
                                 "\x1b"
                                 "A\x01"}),
    [](const ::testing::TestParamInfo<DialogCase>& info) { return info.param.name; });

TEST_F(EndRequest, CtrlCAtTheSplashEndsBeforeAnyKeyIsTyped) {
    fake_keys_push_ctrl_c();
    fake_keys_push("x ");
    ASSERT_TRUE(ends_with_status_zero([] { splash_show(); }));
    EXPECT_EQ(fake_com_sent_text(), "");
}

TEST_F(EndRequest, CtrlCAtTheFirstStartEndsWithoutSavingAProfile) {
    fake_keys_push("AB");
    fake_keys_push_ctrl_c();
    ASSERT_TRUE(ends_with_status_zero([] { profile_load(); }));
    EXPECT_EQ(fake_com_sent_text(), "");
    EXPECT_EQ(file_bytes(kProfileFileName), "");
}

// Home at a key read that is not the main loop's is read whole: at a yes/no
// question it is "no", and nothing of it is left to be typed (its code 71
// would be "G"). (Pressed there: typed ahead with the keys before it, it
// would overtake them.)
TEST_F(EndRequest, HomeAtAYesNoQuestionIsNoAndLeavesNothing) {
    fake_keys_push_ext(kKeyF5);
    fake_keys_push("\r");
    fake_keys_push_after_polls(4, std::string{0, static_cast<char>(kKeyHome)});
    inner_loop_turn();
    EXPECT_EQ(fake_keys_left(), 0u);
    inner_loop_turn();
    EXPECT_EQ(std::string(ts.word_buf, ts.prof.word_len), "");
}

// The end request stops a transmit file as a key does: the cancel byte goes
// out after what was sent, then the program ends and sends nothing more,
// whatever the file's last byte was (here often a "<", which the main loop
// would otherwise send once more).
struct FileCase {
    const char* name;
    int signal;  // Ctrl-C makes the request of SIGINT
};

void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class EndDuringTransmitFile : public EndRequest, public ::testing::WithParamInterface<FileCase> {};

TEST_P(EndDuringTransmitFile, SendsTheCancelThenNothingMore) {
    const std::string text = "A< B< C< D< E< F< G< H< I< J< ";
    for (int polls = 4; polls < 20; ++polls) {
        SCOPED_TRACE("after " + std::to_string(polls) + " polls");
        reset_all();
        tu_commands_fill();
        write_bytes("TRANSMIT.TXT", text);
        fake_keys_push_ext(kKeyF6);
        fake_keys_push("\r");
        fake_quit_signal_after_polls(polls, GetParam().signal);
        ASSERT_TRUE(ends_with_status_zero([] {
            for (int turn = 0; turn < 3; ++turn) inner_loop_turn();
        }));
        const std::string sent = fake_com_sent_text();
        ASSERT_FALSE(sent.empty());
        EXPECT_EQ(sent.find('\x18'), sent.size() - 1) << "nothing may follow the cancel: " << sent;
        const std::string typed = sent.substr(0, sent.size() - 1);
        EXPECT_EQ(text.substr(0, typed.size()), typed);
        EXPECT_LT(typed.size(), text.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, EndDuringTransmitFile,
                         ::testing::Values(FileCase{"CtrlC", SIGINT}, FileCase{"Sigterm", SIGTERM},
                                           FileCase{"Sighup", SIGHUP}),
                         [](const ::testing::TestParamInfo<FileCase>& info) {
                             return info.param.name;
                         });

}  // namespace
