#pragma once

#include <sys/resource.h>

#include <fstream>
#include <string>

// How much the resident size of this process grew at its peak while a piece of
// code ran, so that a test can show its memory stays bounded.
class PeakMemory {
public:
    // Starts a measurement: the peak starts again from the resident size now
    // (writing "5" to clear_refs, Linux 4.0 and later).
    PeakMemory()
    {
        std::ofstream clearRefs("/proc/self/clear_refs");
        clearRefs << "5";
        clearRefs.close();
        peakResets_ = clearRefs.good();
        residentAtStart_ = statusKiB("VmRSS");
    }

    // KiB the peak lies above the resident size at the start. Where the peak
    // cannot be reset, the process's lifetime peak stands in, which only errs high.
    long growthKiB() const
    {
        if (peakResets_)
            return statusKiB("VmHWM") - residentAtStart_;
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_maxrss - residentAtStart_;
    }

private:
    // A field of /proc/self/status in KiB, e.g. "VmHWM" (the peak) or "VmRSS".
    static long statusKiB(const std::string &field)
    {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind(field + ":", 0) == 0)
                return std::stol(line.substr(field.size() + 1));
        }
        return 0;
    }

    bool peakResets_ = false;
    long residentAtStart_ = 0;
};
