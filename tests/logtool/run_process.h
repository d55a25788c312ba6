// Runs a program to completion for a test: its standard output and error
// collected, its exit status, and a time limit after which it is killed.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int status = -1;  // exit status; -1 when it was killed or did not exit
    std::string out;
    std::string err;
};

// Runs argv[0] (a path, or a name looked up in PATH) in the folder `dir`.
ProcessResult run_process(const std::vector<std::string>& argv, const std::string& dir,
                          int timeout_ms = 30000);

// The full path of an executable found in PATH; "" when there is none.
std::string find_in_path(const std::string& name);
