/*
 * Gives the serial tests a pseudo-terminal, a scratch folder and a driver in a known state.
 * Failures are recorded with ADD_FAILURE, since ASSERT macros need a void function; the caller
 * runs on and has to check what it got. fresh_driver sets the lock folder, ring and line but no
 * device, so com_set_device and com_open are left to the test.
 */
#include "serial_test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "host/host.h"
#include "serial/serial.h"

namespace serial_test {

Pty open_pty() {
    Pty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    char name[128] = {};
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0 ||
        ptsname_r(pty.master, name, sizeof name) != 0)
        ADD_FAILURE() << "cannot create a pseudo-terminal";
    pty.slave = name;
    return pty;
}

std::string scratch_folder() {
    // Made on the first call and removed by exit(). A child forked after that must end with
    // _exit(), or it would remove its parent's folder.
    static struct Root {
        std::string path;
        Root() {
            char tmpl[] = "/tmp/qsb-serial-XXXXXX";
            if (mkdtemp(tmpl)) path = tmpl;
        }
        ~Root() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } root;
    static int count = 0;
    if (root.path.empty()) return "";
    std::string folder = root.path + "/" + std::to_string(++count);
    std::error_code ec;
    return std::filesystem::create_directory(folder, ec) ? folder : "";
}

std::string fresh_driver() {
    const std::string dir = scratch_folder();
    if (dir.empty()) ADD_FAILURE() << "no scratch folder for the lock files";
    com_set_lock_dir(dir.c_str());
    com_ring_reset();
    if (com_set_line(110, 'N', '8', '1') != 0) ADD_FAILURE() << "110 8N1 refused";
    return dir;
}

std::string lock_name_of(const std::string& device) {
    // Drops the 5 characters of "/dev/"; substr throws on a shorter name.
    std::string name = device.substr(5);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

}  // namespace serial_test
