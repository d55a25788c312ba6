// Loads the software TU's module (qsobench-softtu.so) when --soft-tu asks for
// it: from beside the program's own binary (a build tree), else from the
// folder it was installed to. The module holds the TU and its libraries
// (ALSA, Hamlib, liquid-dsp), which the program otherwise never loads.
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "host/posix/posix_host.h"
#include "softtu/host/softtu_host.h"

namespace {

constexpr char kModuleName[] = "qsobench-softtu.so";

std::string own_folder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    const std::string exe(path, static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "" : exe.substr(0, slash);
}

void* open_module(std::string& error) {
    const std::string beside = own_folder() + "/" + kModuleName;
    const std::string installed = std::string(QSB_SOFTTU_MODULE_DIR) + "/" + kModuleName;
    for (const std::string& path : {beside, installed}) {
        if (access(path.c_str(), R_OK) != 0) continue;
        if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
        error = std::string("cannot load ") + path + ": " + dlerror();
        return nullptr;
    }
    error = std::string("its module ") + kModuleName + " is neither beside the program nor in " +
            QSB_SOFTTU_MODULE_DIR;
    return nullptr;
}

using Notice = bool (*)(char*, size_t);
using DropKey = bool (*)();
using EmergencyUnkey = void (*)();
Notice module_notice = nullptr;
DropKey module_drop_key = nullptr;
// Read by a fatal signal's handler.
volatile EmergencyUnkey module_emergency_unkey = nullptr;

}  // namespace

bool softtu_module_notice(std::string& line) {
    char text[256];
    if (module_notice == nullptr || !module_notice(text, sizeof text)) return false;
    line = text;
    return true;
}

bool softtu_module_drop_key() {
    return module_drop_key != nullptr && module_drop_key();
}

void softtu_module_emergency_unkey() {
    if (module_emergency_unkey != nullptr) module_emergency_unkey();
}

bool softtu_load_and_start(const SoftTuOptions& options, std::string& slave, std::string& error) {
    void* module = open_module(error);
    if (!module) return false;
    using Start = bool (*)(QsbSoftTuStart*);
    auto start = reinterpret_cast<Start>(dlsym(module, "qsb_softtu_module_start"));
    if (!start) {
        error = std::string(kModuleName) + " has no entry point: " + dlerror();
        return false;
    }
    // The module stays loaded: its thread serves the TU until the program ends.
    QsbSoftTuStart args{options.audio.c_str(),
                        options.audio_in.c_str(),
                        options.audio_out.c_str(),
                        options.ptt.c_str(),
                        options.tx_timeout_s,
                        host_wake_write_fd(),
                        options.amtor_reverse ? 1 : 0,
                        options.ptt_lead_ms,
                        {},
                        {}};
    module_notice = reinterpret_cast<Notice>(dlsym(module, "qsb_softtu_module_notice"));
    module_drop_key = reinterpret_cast<DropKey>(dlsym(module, "qsb_softtu_module_drop_key"));
    module_emergency_unkey =
        reinterpret_cast<EmergencyUnkey>(dlsym(module, "qsb_softtu_module_emergency_unkey"));
    const bool ok = start(&args);
    slave = args.slave;
    error = args.error;
    return ok;
}
