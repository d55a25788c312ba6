/*
 * Runs a private fldigi with its own sound daemon and X display, and drives it by XML-RPC over
 * loopback HTTP. Start-up has an order: the sound daemon makes the FIFO, the feeder thread opens
 * it, Xvfb gives the display number, then fldigi starts. Commands go through call(), which posts a
 * request and turns the reply into text. Audio for fldigi passes to the feeder thread through
 * pending_ under mutex_, with fed_ signalling when it is used up; audio from fldigi comes back as
 * a WAV file recorded by parec.
 */
#include "support/fldigi.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "softtu/softtu.h"
#include "support/loopback.h"
#include "support/pulse.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kStartSeconds = 60;  // for each program to come up (a loaded machine)
constexpr double kQuietSeconds = 2;   // fldigi's text unchanged this long: it is done

void sleep_s(double s) {
    std::this_thread::sleep_for(std::chrono::duration<double>(s));
}

// Works in one pass over the input, so the ampersands it puts in are not escaped again. Quotes
// pass unchanged: the result goes into element text, not into attributes.
std::string xml_escape(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else
            out.push_back(c);
    }
    return out;
}

// One pass from left to right, so text that an entity produces is not read again: an escaped
// ampersand followed by "lt;" stays those four characters and does not become a less-than sign.
std::string xml_unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '&') {
            out.push_back(s[i]);
            continue;
        }
        size_t end = s.find(';', i);
        std::string entity = s.substr(i + 1, end - i - 1);
        if (entity == "lt") out.push_back('<');
        if (entity == "gt") out.push_back('>');
        if (entity == "amp") out.push_back('&');
        if (entity == "quot") out.push_back('"');
        if (entity == "apos") out.push_back('\'');
        // A numeric entity is hexadecimal after "#x" and decimal after "#": "#x41" and "#65" both
        // give 65, the letter A. The number is cut to one byte.
        if (entity.size() > 1 && entity[0] == '#')
            out.push_back(static_cast<char>(entity[1] == 'x'
                                                ? std::stoi(entity.substr(2), nullptr, 16)
                                                : std::stoi(entity.substr(1))));
        i = end;
    }
    return out;
}

// Gathers six bits a character and emits a byte once eight are there. "QUI=" gives 16, 20 and 8:
// after the second, 12 bits hold 1044, and 1044 >> 4 is 65 (A); after the third, the byte above
// the lowest two bits is 66 (B). Padding and line breaks are skipped, and leftover bits are
// dropped.
std::string base64_decode(const std::string& s) {
    std::string out;
    int bits = 0, value = 0;
    for (char c : s) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else
            continue;
        value = (value << 6) | v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((value >> bits) & 0xFF));
        }
    }
    return out;
}

// An empty string stands for a missing marker as well as for nothing between the two; a start
// position of npos also finds nothing.
std::string between(const std::string& s, const std::string& open, const std::string& close,
                    size_t from = 0) {
    size_t a = s.find(open, from);
    if (a == std::string::npos) return "";
    a += open.size();
    size_t b = s.find(close, a);
    return b == std::string::npos ? "" : s.substr(a, b - a);
}

// The text of the first value of a method response.
std::string response_value(const std::string& body) {
    // Searching from the params element passes over the HTTP headers, which are still in the body.
    // An i4 element holding 42 gives the text "42".
    std::string v = between(body, "<value>", "</value>", body.find("<params>"));
    for (const char* type : {"string", "i4", "int", "boolean", "double"}) {
        std::string open = std::string("<") + type + ">";
        if (v.starts_with(open))
            return xml_unescape(between(v, open, std::string("</") + type + ">"));
    }
    if (v.starts_with("<base64>")) return base64_decode(between(v, "<base64>", "</base64>"));
    if (v.starts_with("<string/>") || v.starts_with("<base64/>")) return "";
    // XML-RPC takes a value without a type element as a string.
    return xml_unescape(v);
}

// The response keeps its status line and headers, and the status is not looked at: success means
// that something came back.
bool http_post(int port, const std::string& body, std::string& response) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return false;
    }
    std::string request =
        "POST /RPC2 HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    for (size_t sent = 0; sent < request.size();) {
        // send may take only a part of the request, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the peer into an error return, where SIGPIPE would end the test.
        ssize_t n = send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            close(s);
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    response.clear();
    char buf[8192];
    // HTTP/1.0 without keep-alive: the server closes the connection after its answer, so the end
    // of the stream marks the end of the response.
    for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;)
        response.append(buf, static_cast<size_t>(n));
    close(s);
    return !response.empty();
}

}  // namespace

std::string Fldigi::param(const std::string& s) {
    return "<param><value><string>" + xml_escape(s) + "</string></value></param>";
}
std::string Fldigi::param(int v) {
    return "<param><value><i4>" + std::to_string(v) + "</i4></value></param>";
}
std::string Fldigi::param_bool(bool v) {
    return std::string("<param><value><boolean>") + (v ? "1" : "0") + "</boolean></value></param>";
}

// argv[0] must be a full path, since execv does not search PATH. A program that cannot be executed
// shows up as a child that exits with 127, not as a failure here.
pid_t Fldigi::spawn(const std::vector<std::string>& argv, const std::string& log) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::string home = dir_ + "/home";
    std::string display = ":" + std::to_string(display_);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        if (!pulse_server_.empty()) setenv("PULSE_SERVER", pulse_server_.c_str(), 1);
        if (display_ >= 0) setenv("DISPLAY", display.c_str(), 1);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

bool Fldigi::start(const FldigiOptions& options) {
    for (const char* program : {"fldigi", "Xvfb", "pulseaudio", "parec"}) {
        if (support_find_program(program).empty()) {
            error_ = std::string(program) + " is not installed (scripts/install-deps)";
            return false;
        }
    }
    rate_ = options.rate;
    config_ = options.config;
    char name[] = "/tmp/qsb_fldigi_XXXXXX";
    if (mkdtemp(name) == nullptr) {
        error_ = "no folder for fldigi";
        return false;
    }
    dir_ = name;
    std::filesystem::create_directories(dir_ + "/home/.fldigi");
    bool ok = start_pulseaudio();
    // The feeder starts before fldigi, because fldigi's loop waits for audio, and after the
    // daemon, because the FIFO must have a reader when it is opened.
    if (ok) feeder_ = std::thread(&Fldigi::feeder, this);
    ok = ok && start_xvfb() && start_fldigi();
    // stop() takes down whatever part came up and leaves error_ as the failing step set it.
    if (!ok) stop();
    return ok;
}

bool Fldigi::start_pulseaudio() {
    auto rate = std::to_string(static_cast<int>(rate_));
    std::ostringstream script;
    // Both sides are mono at rate_, to match the feeder's samples and parec's recording. The
    // defaults lead a client that names no device to these two.
    script << "load-module module-null-sink sink_name=out rate=" << rate << " channels=1\n"
           << "load-module module-pipe-source source_name=in file=" << dir_
           << "/feed format=s16le rate=" << rate << " channels=1\n"
           << "set-default-sink out\nset-default-source in\n";
    if (!pulse_.start(script.str(), dir_)) {
        error_ = pulse_.error();
        return false;
    }
    pulse_server_ = pulse_.server();
    return true;
}

bool Fldigi::start_xvfb() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string fd = std::to_string(fds[1]);
    xvfb_ = spawn({support_find_program("Xvfb"), "-displayfd", fd, "-nolisten", "tcp", "-screen",
                   "0", "1024x768x24"},
                  dir_ + "/xvfb.log");
    // The parent's copy of the write end must be closed: with it open, the read below would never
    // see the end of the pipe if Xvfb exits without writing a number.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) {
        error_ = "Xvfb did not start (" + dir_ + "/xvfb.log)";
        return false;
    }
    display_ = std::stoi(number);
    return true;
}

bool Fldigi::start_fldigi() {
    std::string config = dir_ + "/home/.fldigi";
    {
        // The block closes the file before fldigi is started, so the settings are written out when
        // it reads them.
        std::ofstream def(config + "/fldigi_def.xml");
        def << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<FLDIGI_DEFS>\n"
            << "<AUDIOIO>2</AUDIOIO>\n<PULSESERVER>" << pulse_server_ << "</PULSESERVER>\n"
            << "<CONFIRMEXIT>0</CONFIRMEXIT>\n";
        // Names and values go in unescaped, so an option must already be valid XML text.
        for (const auto& [key, value] : config_)
            def << "<" << key << ">" << value << "</" << key << ">\n";
        def << "</FLDIGI_DEFS>\n";
    }
    port_ = free_loopback_port();
    // The two keys come from ranges that do not meet, 0x4000 to 0x6FFF and 0x7000 to 0x9FFF.
    // Process id 20000 leaves 7712 modulo 0x3000, which gives 24096 and 36384.
    auto key = std::to_string(0x4000 + getpid() % 0x3000);
    auto key2 = std::to_string(0x7000 + getpid() % 0x3000);
    fldigi_ = spawn({support_find_program("fldigi"),
                     "--home-dir",
                     dir_ + "/home/",
                     "--config-dir",
                     config + "/",
                     "--xmlrpc-server-address",
                     "127.0.0.1",
                     "--xmlrpc-server-port",
                     std::to_string(port_),
                     "--arq-server-address",
                     "127.0.0.1",
                     "--arq-server-port",
                     std::to_string(free_loopback_port()),
                     "--kiss-server-address",
                     "127.0.0.1",
                     "--kiss-server-port-io",
                     std::to_string(free_loopback_port()),
                     "--kiss-server-port-o",
                     std::to_string(free_loopback_port()),
                     "--rx-ipc-key",
                     key,
                     "--tx-ipc-key",
                     key2},
                    dir_ + "/fldigi.log");
    std::string version;
    // A process that has exited ends the wait early. Failed tries set error_, which is replaced
    // below.
    for (auto until = Clock::now() + std::chrono::duration<double>(kStartSeconds);
         Clock::now() < until && support_alive(fldigi_); sleep_s(0.2)) {
        if (call("fldigi.version", "", &version)) return true;
    }
    error_ = "fldigi did not answer on XML-RPC (" + dir_ + "/fldigi.log)";
    return false;
}

// The feeder is joined while the daemon still runs, so a write held up by a full FIFO can finish
// and the thread can see stopping_. A second call, as from the destructor after a failed start,
// finds the process ids at -1 and dir_ empty.
void Fldigi::stop() {
    support_end_process(fldigi_);
    if (feeder_.joinable()) {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        feeder_.join();
    }
    support_end_process(xvfb_);
    pulse_.stop();
    if (!dir_.empty() && std::getenv("QSB_KEEP_FLDIGI") == nullptr) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
    dir_.clear();
}

Fldigi::~Fldigi() {
    stop();
}

// The parameters are put in as they stand, so their text must have been escaped by param(). The
// result is written only on success and may be null.
bool Fldigi::call(const std::string& method, const std::string& params, std::string* result) {
    std::string body = "<?xml version=\"1.0\"?><methodCall><methodName>" + method +
                       "</methodName><params>" + params + "</params></methodCall>";
    std::string response;
    if (!http_post(port_, body, response)) {
        error_ = method + ": no answer from fldigi";
        return false;
    }
    if (response.find("<fault>") != std::string::npos) {
        error_ = method + ": " + xml_unescape(between(response, "<string>", "</string>"));
        return false;
    }
    if (result != nullptr) *result = response_value(response);
    return true;
}

// fldigi changes its modem in its own time: the name is read back.
bool Fldigi::set_modem(const std::string& name) {
    std::string now;
    // Each try sets the name again and waits 0.1 s before reading it, so it takes at least 10 s to
    // give up. The name must match fldigi's own spelling exactly.
    for (int tries = 0; tries < 100; ++tries) {
        if (!call("modem.set_by_name", param(name))) return false;
        sleep_s(0.1);
        if (call("modem.get_name", "", &now) && now == name) return true;
    }
    error_ = "fldigi's modem stays " + now;
    return false;
}

// A new modem puts the carrier where that modem last had it, in its own
// time: the carrier is set until it reads back.
bool Fldigi::set_carrier(int hz) {
    std::string now;
    for (int tries = 0; tries < 50; ++tries) {
        if (!call("modem.set_carrier", param(hz))) return false;
        sleep_s(0.1);
        if (call("modem.get_carrier", "", &now) && now == std::to_string(hz)) return true;
    }
    error_ = "fldigi's carrier stays at " + now;
    return false;
}

bool Fldigi::set_reverse(bool on) {
    return call("main.set_reverse", param_bool(on));
}

std::string Fldigi::received() {
    std::string length, text;
    // Both an empty text and a failed call give an empty string.
    if (!call("text.get_rx_length", "", &length) || length == "0") return "";
    call("text.get_rx", param(0) + param(std::stoi(length)), &text);
    return text;
}

bool Fldigi::clear_received() {
    return call("text.clear_rx", "");
}

// True once the text has stayed the same for more than kQuietSeconds; a text that stays empty
// counts as settled too. kStartSeconds limits the whole wait, so text still growing after 60 s
// gives false.
bool Fldigi::wait_quiet() {
    std::string last = received();
    auto changed = Clock::now();
    for (auto until = Clock::now() + std::chrono::duration<double>(kStartSeconds);
         Clock::now() < until; sleep_s(0.25)) {
        std::string now = received();
        if (now != last) {
            last = now;
            changed = Clock::now();
        } else if (Clock::now() - changed > std::chrono::duration<double>(kQuietSeconds)) {
            return true;
        }
    }
    error_ = "fldigi's text never settled";
    return false;
}

// Every 20 ms: the audio owed at the feeding speed, or 20 ms of silence.
void Fldigi::feeder() {
    // A daemon gone makes the writes fail, not a SIGPIPE that ends the test.
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    // Without the non-blocking open a FIFO nobody reads would hold the thread.
    int fd = open((dir_ + "/feed").c_str(), O_WRONLY | O_NONBLOCK);
    // Back to blocking writes: a full FIFO then holds the thread until the daemon reads, where a
    // non-blocking write would fail and lose samples.
    if (fd >= 0) fcntl(fd, F_SETFL, 0);
    auto tick = static_cast<size_t>(rate_ / 50);
    auto next = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stopping_ && fd >= 0) {
        std::vector<float> block(tick, 0.0f);
        if (pending_at_ < pending_.size()) {
            // At 8000 samples a second a tick is 160 samples; with speed 8 a block is up to 1280,
            // which is 160 ms of audio every 20 ms. The last block may be shorter. The tick times
            // the speed must reach 1, or nothing is taken.
            size_t n = std::min(pending_.size() - pending_at_,
                                static_cast<size_t>(static_cast<double>(tick) * speed_));
            block.assign(pending_.begin() + static_cast<long>(pending_at_),
                         pending_.begin() + static_cast<long>(pending_at_ + n));
            pending_at_ += n;
            if (pending_at_ == pending_.size()) fed_.notify_all();
        }
        // The lock is released for the writing and the sleep, so feed() and stop() can get in.
        lock.unlock();
        std::string pcm;
        wav_pcm16(block.data(), block.size(), pcm);
        for (size_t sent = 0; sent < pcm.size();) {
            ssize_t n = write(fd, pcm.data() + sent, pcm.size() - sent);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        // The deadline moves on from the last deadline, not from now, so time lost in a slow write
        // is caught up.
        next += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(next);
        lock.lock();
    }
    if (fd < 0) feed_failed_ = true;
    fed_.notify_all();
    if (fd >= 0) close(fd);
}

bool Fldigi::feed(const std::vector<float>& audio, double speed) {
    {
        std::unique_lock lock(mutex_);
        pending_ = audio;
        pending_.resize(pending_.size() + static_cast<size_t>(rate_), 0.0f);  // a second to finish
        pending_at_ = 0;
        speed_ = speed;
        fed_.wait(lock,
                  [&] { return pending_at_ == pending_.size() || feed_failed_ || stopping_; });
        if (feed_failed_) {
            error_ = "the pipe source's FIFO cannot be opened";
            return false;
        }
    }
    // The lock is released by now, so the feeder can go on writing silence while fldigi decodes
    // what is left.
    return wait_quiet();
}

bool Fldigi::feed_wav(const std::string& path, double speed) {
    std::vector<float> audio;
    double rate = 0;
    if (!wav_read(path, audio, rate, error_)) return false;
    // Nothing here resamples, so the rates must be exactly equal.
    if (rate != rate_) {
        error_ = path + " is at " + std::to_string(rate) + " samples a second, fldigi's feed at " +
                 std::to_string(rate_);
        return false;
    }
    return feed(audio, speed);
}

bool Fldigi::transmit(const std::string& text, std::vector<float>& audio, double timeout_s) {
    std::string raw = dir_ + "/sent.raw";
    pid_t parec = spawn({support_find_program("parec"), "--device=out.monitor", "--format=s16le",
                         "--rate=" + std::to_string(static_cast<int>(rate_)), "--channels=1",
                         "--file-format=wav", raw + ".wav"},
                        dir_ + "/parec.log");
    sleep_s(0.5);  // the recording under way before the key goes down
    // "^r" in fldigi's transmit text returns it to receive once sent.
    bool ok =
        call("text.clear_tx", "") && call("text.add_tx", param(text + "^r")) && call("main.tx", "");
    // main.tx is taken in fldigi's own time: first the key goes down, then up.
    std::string state;
    bool keyed = false;
    for (auto until = Clock::now() + std::chrono::duration<double>(timeout_s);
         ok && Clock::now() < until; sleep_s(0.1)) {
        ok = call("main.get_trx_state", "", &state);
        // RX is also the state before the key goes down, so it counts as the end only after TX has
        // been seen.
        keyed = keyed || state == "TX";
        if (keyed && state == "RX") break;
    }
    if (ok && !(keyed && state == "RX")) {
        error_ = "fldigi did not send and return to receive within " +
                 std::to_string(static_cast<int>(timeout_s)) + " s";
        call("main.abort", "");
        ok = false;
    }
    // Leaves time for the end of the signal to reach the recording. The recorder is then ended
    // before wav_read, so the file is no longer being written.
    sleep_s(0.5);
    support_end_process(parec);
    double rate = 0;
    std::string error;
    if (ok && !wav_read(raw + ".wav", audio, rate, error)) {
        error_ = "the recording of fldigi: " + error;
        ok = false;
    }
    return ok;
}
