#pragma once

#include <ctime>
#include <fstream>
#include <malloc.h>
#include <string>

// What the benchmarks measure a stretch and the process's memory by.
namespace stovrin::bench {

// The calling thread's processor time in milliseconds: the GUI thread's own work, whatever else the machine does.
inline double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// A field of /proc/self/status ("VmHWM:", "VmRSS:") in MiB, or -1 where it cannot be read.
inline double status_mib(const char* field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field, 0) == 0) {
            return std::stod(line.substr(std::string(field).size())) / 1024.0; // kB
        }
    }
    return -1;
}

// Frees what the heap holds unused and makes the current resident size the peak, so that the next VmHWM is the
// measured run's own.
inline bool reset_peak() {
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.close();
    return !clear.fail();
}

} // namespace stovrin::bench
