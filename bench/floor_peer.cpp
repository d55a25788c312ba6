// The floor of the peers benchmark: the least a program can do that shows
// the TU's text the way QSOBENCH does. It makes QSOBENCH's system calls and
// nothing else: one poll over the terminal, a wake-up pipe and the port, one
// read of the port, one write through its own non-blocking descriptor of the
// terminal. Each write puts the text received at its place in a receive
// region of 18 rows and takes the cursor back to the typing line, as
// QSOBENCH's cursor stays where the operator types. It keeps no screen,
// clock or log; typed keys go to the port as they come.
//
// What QSOBENCH costs above this floor is its own work; what the floor costs
// above picocom (which writes each byte where its cursor stands) is the
// price of showing the text in a region while the cursor stays in another.
//
//   floor_peer PORT
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kRegionRows = 18;
constexpr int kCols = 80;
constexpr int kTypingRow = 22;  // 1-based, as the cursor moves are

// The cursor moves, made once: "\e[ROW;COLH" for every cell of the region.
std::string moves[kRegionRows][kCols];
const std::string kToTyping = "\033[" + std::to_string(kTypingRow) + ";1H";

void make_moves() {
    for (int r = 0; r < kRegionRows; ++r)
        for (int c = 0; c < kCols; ++c)
            moves[r][c] = "\033[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
}

// Raw both ways, as QSOBENCH takes its terminal: output processing on, no
// newline translation.
void take_terminal() {
    termios t{};
    tcgetattr(STDIN_FILENO, &t);
    cfmakeraw(&t);
    t.c_oflag |= OPOST;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
}

int open_port(const char* name) {
    const int fd = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B110);
    cfsetospeed(&t, B110);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// Waits for room when the terminal has none, as a blocking write would.
void write_all(int fd, const std::string& s) {
    for (size_t at = 0; at < s.size();) {
        const ssize_t n = write(fd, s.data() + at, s.size() - at);
        if (n > 0) {
            at += static_cast<size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd room{fd, POLLOUT, 0};
            poll(&room, 1, -1);
        } else if (n < 0 && errno != EINTR) {
            return;
        }
    }
}

struct Region {
    int row = 0;
    int col = 0;
};

// Received bytes into one write: the move to where they go, the printable
// ones, a new move after each line end, and the move back to typing.
void show(const unsigned char* bytes, ssize_t n, Region& at, std::string& out) {
    out = moves[at.row][at.col];
    for (ssize_t i = 0; i < n; ++i) {
        const unsigned char b = bytes[i];
        if (b == '\r') {
            at.col = 0;
        } else if (b == '\n') {
            at.row = (at.row + 1) % kRegionRows;
        } else {
            out += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
            if (++at.col < kCols) continue;
            at.col = 0;
            at.row = (at.row + 1) % kRegionRows;
        }
        out += moves[at.row][at.col];
    }
    out += kToTyping;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: floor_peer PORT\n");
        return 2;
    }
    const int port = open_port(argv[1]);
    if (port < 0) {
        std::perror(argv[1]);
        return 1;
    }
    const int term = open(ttyname(STDOUT_FILENO), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    int wake[2];
    if (term < 0 || pipe(wake) != 0) return 1;
    make_moves();
    take_terminal();
    write_all(term, "\033[2J" + moves[0][0] + "floor ready" + kToTyping);
    Region at;
    at.row = 1;
    std::string out;
    for (;;) {
        pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0}, {wake[0], POLLIN, 0}, {port, POLLIN, 0}};
        if (poll(fds, 3, -1) < 0) continue;
        unsigned char buf[256];
        if (fds[0].revents != 0) {
            const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0) return 0;
            if (write(port, buf, static_cast<size_t>(n)) < 0) return 1;
        }
        if (fds[2].revents != 0) {
            const ssize_t n = read(port, buf, sizeof buf);
            if (n < 0 && errno != EAGAIN && errno != EINTR) return 1;
            if (n <= 0) continue;
            show(buf, n, at, out);
            write_all(term, out);
        }
    }
}
