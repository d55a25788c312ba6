// The ser2net fixture and the relay (see ser2net.h).
#include "ser2net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

// Runs a real ser2net process and a TCP relay that records what clients send. Ser2net picks its
// port once at construction, so url() and every restart share it; start() writes the YAML, spawns
// the child and polls the kernel's socket table until the port listens or the child exits. The
// start() taking a folder and device has to come first, since the other start() and log() build
// their paths from them. Relay's thread accepts and forwards, sharing from_client_ with the test
// under mu_, until a byte in the stop_ pipe ends it.
extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Returns a descriptor the caller must close, or -1. Listening on port 0 lets the kernel choose,
// and bound_port then reads the choice back.
int loopback_socket(int port, bool listening) {
    // Close-on-exec keeps a spawned ser2net from inheriting the socket and holding it open after
    // the test closes it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    const sockaddr* sa = reinterpret_cast<const sockaddr*>(&a);
    const bool ok = listening ? bind(fd, sa, sizeof a) == 0 && listen(fd, 8) == 0
                              : connect(fd, sa, sizeof a) == 0;
    if (!ok) {
        close(fd);
        return -1;
    }
    return fd;
}

int bound_port(int fd) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

// A stream socket may accept only part of a buffer: of 4096 bytes, 1000 may go first and the loop
// sends the other 3096.
bool write_all(int fd, const char* data, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, data, n);
        if (w <= 0) return false;
        data += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

int free_loopback_port() {
    for (;;) {
        const int fd = loopback_socket(0, true);  // the kernel picks from its ephemeral range
        if (fd < 0) return -1;
        const int port = bound_port(fd);
        close(fd);
        if (port < 2000 || port > 3001) return port;
    }
}

bool loopback_listening(int port) {
    std::ifstream tcp("/proc/net/tcp");
    std::string line;
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // Connected sockets can carry the same local address and port, so the state has to be
        // compared too.
        if (local == wanted && state == "0A") return true;  // TCP_LISTEN
    }
    return false;
}

bool ser2net_installed() {
    return access("/usr/sbin/ser2net", X_OK) == 0 || access("/usr/bin/ser2net", X_OK) == 0;
}

Ser2net::Ser2net(Ser2netConfig config) : config_(std::move(config)) {
    port_ = free_loopback_port();
}

bool Ser2net::start(const std::string& dir, const std::string& device) {
    dir_ = dir;
    device_ = device;
    return start();
}

Ser2net::~Ser2net() {
    stop();
}

std::string Ser2net::url() const {
    const bool raw = config_.accepter == "tcp";
    return std::string(raw ? "tcp" : "rfc2217") + "://127.0.0.1:" + std::to_string(port_);
}

std::string Ser2net::log() const {
    std::ifstream in(dir_ + "/ser2net.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool Ser2net::start() {
    // Makes start() on a running server a restart; otherwise pid_ would be overwritten and the old
    // child never reaped.
    stop();
    const std::string yaml = dir_ + "/ser2net.yaml";
    {
        // The stream's scope ends before the spawn, so the file is flushed and closed when ser2net
        // reads it.
        std::ofstream out(yaml);
        out << "connection: &tu\n"
            << "  accepter: " << config_.accepter << (config_.accepter == "tcp" ? "" : ",tcp")
            << ",127.0.0.1," << port_ << "\n"
            << "  connector: serialdev," << device_ << "," << config_.settings << "\n"
            << "  options:\n"
            << "    kickolduser: " << (config_.kick_old_user ? "true" : "false") << "\n";
    }
    const std::string log = dir_ + "/ser2net.log";
    const std::string pid_file = dir_ + "/ser2net.pid";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child performs these actions in order: stdout opens the log, then stderr is duplicated
    // from it. Appending keeps the output of earlier runs across a restart.
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // -n: in the foreground, so the test can stop it; -u: no UUCP lock on the
    // test's pty; its own pid file, so instances never share one.
    const char* argv[] = {"ser2net",        "-n",   "-u", "-c", yaml.c_str(), "-P",
                          pid_file.c_str(), nullptr};
    pid_t pid = -1;
    const int rc =
        posix_spawnp(&pid, "ser2net", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start ser2net: " << std::strerror(rc);
        return false;
    }
    pid_ = pid;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
        if (loopback_listening(port_)) return true;
        int status = 0;
        // A child that exits early, say over a bad configuration, ends the wait at once. It is
        // reaped here, so clearing pid_ keeps stop() from signalling a number that may be reused.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
        usleep(5000);
    }
    ADD_FAILURE() << "ser2net does not listen on 127.0.0.1:" << port_ << "; its log:\n"
                  << this->log();
    stop();
    return false;
}

void Ser2net::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Zero means the child still runs; its pid or an error ends the loop.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        usleep(2000);
    }
    pid_ = -1;
    // The port is free again once nothing listens there.
    const auto free_by = Clock::now() + std::chrono::seconds(5);
    while (loopback_listening(port_) && Clock::now() < free_by) usleep(2000);
}

Relay::Relay(int target_port) : target_port_(target_port) {
    listen_fd_ = loopback_socket(0, true);
    port_ = listen_fd_ >= 0 ? bound_port(listen_fd_) : -1;
    if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    // Started last, because run() uses listen_fd_ and stop_ without a lock.
    thread_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    // The byte is never read, so the pipe stays readable and wakes both pass() and then run().
    if (stop_[1] >= 0) (void)!write(stop_[1], "x", 1);
    // Joined before the descriptors close, since the thread still polls them.
    if (thread_.joinable()) thread_.join();
    for (int fd : {listen_fd_, stop_[0], stop_[1]})
        if (fd >= 0) close(fd);
}

std::string Relay::from_client() {
    std::lock_guard<std::mutex> lock(mu_);
    return from_client_;
}

void Relay::clear() {
    std::lock_guard<std::mutex> lock(mu_);
    from_client_.clear();
}

// One client at a time, each passed to a fresh connection to the target.
void Relay::run() {
    for (;;) {
        pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        if (p[1].revents) return;
        const int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ++connections_;
        pass(client);
        close(client);
        if (p[1].revents) return;
    }
}

// Forwards until either side closes, a write fails or the relay stops. The server socket is closed
// here; the client remains run()'s to close.
void Relay::pass(int client) {
    const int server = loopback_socket(target_port_, false);
    if (server < 0) return;
    for (;;) {
        pollfd p[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(p, 3, -1) < 0) continue;
        if (p[2].revents) break;
        char buf[4096];
        // Tests any event, not just POLLIN: a hangup or error then reaches read(), which ends the
        // loop instead of letting poll() return endlessly.
        if (p[0].revents) {
            const ssize_t n = read(client, buf, sizeof buf);
            if (n <= 0) break;
            {
                // Recorded before forwarding, so bytes the server has reacted to are already in
                // from_client(). The lock is released before the write, which may block.
                std::lock_guard<std::mutex> lock(mu_);
                from_client_.append(buf, static_cast<size_t>(n));
            }
            if (!write_all(server, buf, static_cast<size_t>(n))) break;
        }
        if (p[1].revents) {
            const ssize_t n = read(server, buf, sizeof buf);
            if (n <= 0 || !write_all(client, buf, static_cast<size_t>(n))) break;
        }
    }
    close(server);
}

}  // namespace e2e
