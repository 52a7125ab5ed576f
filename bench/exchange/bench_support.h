// What the exchange benchmarks share: a Chrome list, a measurement run in a fresh child process,
// and the process's resident memory figures.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace ob::bench {

// A Chrome list (UTF-8) of rows random 16-character passwords and a Chinese note, the same for
// every run: `rows` rows, or as many as fit in `max_bytes`, whichever comes first.
inline std::string ChromeList(std::size_t rows, std::size_t max_bytes) {
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> ch('!', '~');
    std::string csv = "name,url,username,password,note\n";
    for (std::size_t i = 0; i < rows && csv.size() < max_bytes - 200; ++i) {
        std::string pw(16, ' ');
        for (char& c : pw) {
            c = static_cast<char>(ch(rng));
            if (c == '"' || c == ',') {
                c = 'x';
            }
        }
        const std::string n = std::to_string(i);
        csv += "site" + n + ",https://site" + n + ".example.com/login,user" + n + "@mail.example," +
               pw + ",\"\xE5\xA4\x87\xE6\xB3\xA8 note, " + n + "\"\n";
    }
    return csv;
}

// A figure of /proc/self/status ("VmRSS:", "VmHWM:") in KiB; -1 when missing.
inline long StatusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::atol(line.c_str() + std::string(key).size());
        }
    }
    return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
inline void ResetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs measure() in a fresh child process and gives back what it returned (a plain struct).
template <class Figures, class Measure>
Figures RunInChild(Measure measure) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::abort();
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const Figures f = measure();
        _exit(write(fds[1], &f, sizeof f) == sizeof f ? 0 : 1);
    }
    close(fds[1]);
    Figures f{};
    if (read(fds[0], &f, sizeof f) != sizeof f) {
        std::abort();
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return f;
}

}  // namespace ob::bench
