// The TU command strings and the string sender.
#include <string>

#include "test_support.h"
#include "tu/tu.h"

namespace {

class TuCommandsTest : public SystemTest {};

// `command` points into ts and is not a copy, so it shows what ts holds when it is read.
struct CommandCase {
    const char* name;
    const char* command;  // the string in ts
    std::string bytes;    // all three bytes, the NUL included
};

TEST_F(TuCommandsTest, FillGivesEachCommandItsThreeBytes) {
    tu_commands_fill();
    // Escapes followed by A, B, C or D are split into two literals, because those letters are hex
    // digits and would join the escape. The explicit length 2 leaves out the literal's own NUL,
    // and + '\0' adds it back as the third byte.
    const CommandCase cases[] = {
        {"amtor", ts.cmd_amtor,
         std::string("\x1b"
                     "A",
                     2) +
             '\0'},
        {"ascii", ts.cmd_ascii,
         std::string("\x1b"
                     "D",
                     2) +
             '\0'},
        {"rtty", ts.cmd_rtty, std::string("\x1bR", 2) + '\0'},
        {"cw", ts.cmd_cw,
         std::string("\x1b"
                     "C",
                     2) +
             '\0'},
        {"rtty baud", ts.cmd_rtty_baud,
         std::string("\x1b"
                     "B",
                     2) +
             '\0'},
        {"cw speed", ts.cmd_cw_speed, std::string("\x1bS", 2) + '\0'},
        {"crlf", ts.crlf, std::string("\r\n", 2) + '\0'},
    };
    for (const CommandCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Reads exactly three bytes, so a missing NUL fails the comparison instead of going
        // unnoticed.
        EXPECT_EQ(std::string(c.command, 3), c.bytes);
    }
}

TEST_F(TuCommandsTest, SendStringSendsEachByteUpToTheNul) {
    const struct {
        const char* name;
        std::string text;  // with an embedded NUL where one is wanted
        std::string sent;
    } cases[] = {
        {"plain", "DE", "DE"},
        {"empty", "", ""},
        {"stops at a NUL", std::string("AB\0CD", 5), "AB"},
        {"high bytes pass unchanged", "\xe8\xff\x7f", "\xe8\xff\x7f"},
        {"long", std::string(600, 'Q'), std::string(600, 'Q')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sent bytes pile up in the fake line, so each case starts from an empty record.
        fake_com_sent.clear();
        tu_send_string(c.text.c_str());
        EXPECT_EQ(fake_com_sent_text(), c.sent);
    }
}

}  // namespace
