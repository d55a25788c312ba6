// The real ser2net for tests of network ports: each test starts its own on a
// free loopback port with a generated YAML file whose connector is a device
// the test holds (the TU's pseudo-terminal), and stops it when done. The
// Debian package's own service (ports 2000-3001) is never used or needed.
//
//   Ser2net server;                            // telnet(rfc2217), 9600n82,rtscts,xonxoff
//   options.args = {"--port", server.url()};  // rfc2217://127.0.0.1:PORT
//   Session s(options);
//   ASSERT_TRUE(server.start(s.dir(), s.port_path()));
//   server.stop(); server.start();             // same port and device again
//
// A Relay sits between the program and a server, passing bytes both ways and
// keeping what the program sent, so a test can read the telnet layer on the
// wire.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

namespace e2e {

// A TCP port on 127.0.0.1 that nothing listens on just now, outside the
// Debian service's 2000-3001.
int free_loopback_port();
// True when something listens on 127.0.0.1:port (from /proc/net/tcp, without
// connecting, since a connection to ser2net opens its device).
bool loopback_listening(int port);
// True when the ser2net binary is installed.
bool ser2net_installed();

struct Ser2netConfig {
    std::string accepter = "telnet(rfc2217)";  // or "telnet", "tcp"
    std::string settings = "9600n82,rtscts,xonxoff,local";
    bool kick_old_user = false;  // as README's configuration: a second client is refused
};

class Ser2net {
   public:
    explicit Ser2net(Ser2netConfig config = {});
    ~Ser2net();
    Ser2net(const Ser2net&) = delete;
    Ser2net& operator=(const Ser2net&) = delete;

    // Starts ser2net on `device`, its files in `dir`, and waits until it
    // listens; start() again after a stop: the same port, folder and device.
    // False, with a gtest failure showing its log, if it did not.
    bool start(const std::string& dir, const std::string& device);
    bool start();
    // SIGTERM and reap; harmless when stopped.
    void stop();
    bool running() const { return pid_ > 0; }
    int port() const { return port_; }
    // rfc2217://127.0.0.1:PORT for a telnet accepter, tcp://127.0.0.1:PORT
    // for a raw one.
    std::string url() const;
    std::string log() const;

   private:
    std::string dir_;
    std::string device_;
    Ser2netConfig config_;
    int port_;
    int pid_ = -1;
};

class Relay {
   public:
    explicit Relay(int target_port);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;
    int port() const { return port_; }
    // Everything the clients sent towards the server so far.
    std::string from_client();
    void clear();
    int connections() const { return connections_; }

   private:
    void run();
    void pass(int client);

    int target_port_;
    int port_ = -1;
    int listen_fd_ = -1;
    int stop_[2] = {-1, -1};
    std::mutex mu_;
    std::string from_client_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

}  // namespace e2e
