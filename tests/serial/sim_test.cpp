// The simulated TU behind --sim, driven through the real serial path: the
// program's bytes go out through com_send, the simulation's echo and answers
// come back through the reader thread and the ring.
#include "sim/sim.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "serial/serial.h"
#include "serial_test_support.h"

namespace {

using serial_test::open_pty;
using serial_test::Pty;
using serial_test::scratch_folder;

using Clock = std::chrono::steady_clock;

// Runs the driver against the simulation: sim_start yields the slave's path, which must reach
// com_set_device before com_open.
class SimulatedTu : public ::testing::Test {
   protected:
    void SetUp() override {
        lock_dir = scratch_folder();
        ASSERT_FALSE(lock_dir.empty());
        com_set_lock_dir(lock_dir.c_str());
        com_ring_reset();
        ASSERT_EQ(com_set_line(110, 'N', '8', '1'), 0);
        std::string slave, error;
        ASSERT_TRUE(sim_start(slave, error)) << error;
        com_set_device(slave.c_str());
        ASSERT_TRUE(com_open(error)) << error;
    }
    void TearDown() override {
        // The port closes first, while the simulation still holds the other end of the line.
        com_remove();
        sim_stop();
        std::filesystem::remove_all(lock_dir);
    }
    static void send(const std::string& bytes) {
        for (char c : bytes) com_send(static_cast<uint8_t>(c));
    }
    // Takes received bytes until `text` has arrived or `limit_ms` have passed.
    void receive_until(const std::string& text, int limit_ms) {
        auto deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
        // The search covers everything received since the test began, so text that came earlier
        // ends the wait at once. A timeout is not reported here; callers compare `received`
        // afterwards.
        while (received.find(text) == std::string::npos && Clock::now() < deadline) {
            while (com_rx_count() > 0) received.push_back(static_cast<char>(com_rx_get()));
            // Short waits bring bytes into the ring and let the deadline be checked again.
            com_wait(50);
        }
        while (com_rx_count() > 0) received.push_back(static_cast<char>(com_rx_get()));
    }

    std::string lock_dir;
    std::string received;
};

TEST_F(SimulatedTu, EchoesTextAndAnswersACqCallWithAMarkedScriptedContact) {
    const std::string cq =
        "\r\nCQCQ CQCQ CQCQ DE TEST CQCQ CQCQ CQCQ DE TEST \r\nJO in TOWN SELCAL = TTST";
    send(cq);
    receive_until(cq, 5000);
    ASSERT_EQ(received, cq) << "the echo comes first, byte for byte";
    // The call itself has no "+?", so this match can only come from the answer. The callsign order
    // checked below, "TEST DE SIM1TU", is not in the echo either.
    receive_until("+?\r\n", 20000);
    EXPECT_NE(received.find("[SIMULATED TU]"), std::string::npos) << received;
    EXPECT_NE(received.find("TEST DE SIM1TU"), std::string::npos) << received;
    EXPECT_EQ(received.substr(received.size() - 2), "\r\n");
}

TEST_F(SimulatedTu, AnswersAnArqCallToTheCallingStation) {
    // Alt-F2: AMTOR mode, ARQ call, the other station's selcal, then the header.
    send(
        "\x1b"
        "A"
        "\x01"
        "SIMT\r\n");
    // Only this header may come back before the answer, which then turns the callsigns round:
    // "W1XYZ DE SIM1TU".
    const std::string header = "\r\nSIM1TU DE W1XYZ ANN in SOMEWHERE";
    send(header);
    receive_until(header, 5000);
    ASSERT_EQ(received, header) << "the ARQ command and selcal are not echoed";
    receive_until("+?\r\n", 20000);
    EXPECT_NE(received.find("[SIMULATED TU] ARQ"), std::string::npos) << received;
    EXPECT_NE(received.find("W1XYZ DE SIM1TU"), std::string::npos) << received;
}

TEST_F(SimulatedTu, SwallowsCommandSequencesAndControlBytes) {
    // The literals are split because a hex escape takes every hex digit after it: "\x1bD" would be
    // the single value 0x1bD, too big for a char.
    send(
        "\x1b"
        "D"
        "\x1b"
        "R"
        "\x1b"
        "C"
        "\x1b"
        "B"
        "45R"
        "\x1b"
        "B"
        "00R");
    send(
        "\x1b"
        "S"
        "5C"
        "\x1b"
        "S"
        "20C"
        "\x1b"
        "I"
        "KABC\r\n"
        "\x1b"
        "I"
        "\r\n");
    send(
        "\x1b"
        "N"
        "0"
        "\x1b"
        "N"
        "1");
    // Unlike the bell in the next text, none of these may come back.
    send("\x02\x03\x04\x06\x18\x7f");
    send("HI DE TEST 'OK'\x07\r\n");
    // A line end echoed from the commands above would end this wait early, and the exact
    // comparison would then fail on the stray bytes.
    receive_until("\r\n", 5000);
    EXPECT_EQ(received, "HI DE TEST 'OK'\x07\r\n");
}

TEST_F(SimulatedTu, StartAndStopAreIdempotent) {
    std::string again, error;
    ASSERT_TRUE(sim_start(again, error)) << error;
    EXPECT_EQ(again, com_device()) << "a running simulation keeps its pseudo-terminal";
    com_remove();
    sim_stop();
    sim_stop();
    std::string slave;
    // A restarted simulation may have another pseudo-terminal, so the driver is given the new path
    // before it opens.
    ASSERT_TRUE(sim_start(slave, error)) << error;
    com_set_device(slave.c_str());
    ASSERT_TRUE(com_open(error)) << error;
    send("AGAIN");
    receive_until("AGAIN", 5000);
    EXPECT_EQ(received, "AGAIN");
}

TEST_F(SimulatedTu, ProgramMayEndByExitWhileThePortAndTheSimulationRun) {
    // In this style the child runs the test program afresh, SetUp included, so it has a simulation
    // of its own. std::exit skips TearDown, which leaves the clean-up to what runs at exit.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            com_install();  // as the program starts: registers the clean-up at exit
            send("CQCQ CQCQ CQCQ DE TEST");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
