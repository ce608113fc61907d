#include "base/processors.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>

namespace kovix {
namespace {

/// The processors' worth of time that a quota of `quota` microseconds in each `period` gives.
std::optional<int> processors_of_quota(double quota, double period) {
    if (quota <= 0 || period <= 0) return std::nullopt;
    return std::max(1, static_cast<int>(std::ceil(quota / period)));
}

/// cgroup v2: "QUOTA PERIOD" in cpu.max, or "max PERIOD" for none.
std::optional<int> quota_v2(const std::string& group) {
    std::ifstream file("/sys/fs/cgroup" + group + "/cpu.max");
    std::string quota;
    double period = 0;
    if (!(file >> quota >> period) || quota == "max") return std::nullopt;
    return processors_of_quota(std::stod(quota), period);
}

/// cgroup v1: two files, with a quota of -1 for none.
std::optional<int> quota_v1(const std::string& group) {
    for (const char* mount : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
        std::ifstream quota_file(mount + group + "/cpu.cfs_quota_us");
        std::ifstream period_file(mount + group + "/cpu.cfs_period_us");
        double quota = 0, period = 0;
        if (quota_file >> quota && period_file >> period) return processors_of_quota(quota, period);
    }
    return std::nullopt;
}

/// The quota of the process's own control group, read from /proc/self/cgroup ("ID:CONTROLLERS:PATH" lines).
std::optional<int> quota_processors() {
    std::ifstream groups("/proc/self/cgroup");
    for (std::string line; std::getline(groups, line);) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1) == "/" ? "" : line.substr(second + 1);
        if (controllers.empty()) {
            if (auto processors = quota_v2(path)) return processors;
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
            if (auto processors = quota_v1(path)) return processors;
        }
    }
    return std::nullopt;
}

}  // namespace

int usable_processor_count() {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    int processors = sched_getaffinity(0, sizeof mask, &mask) == 0 ? CPU_COUNT(&mask) : 0;
    if (processors < 1) processors = 1;
    if (const auto quota = quota_processors()) processors = std::min(processors, *quota);
    return processors;
}

}  // namespace kovix
