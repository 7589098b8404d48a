#pragma once

#include <cstdio>
#include <cstdlib>

// A broken promise is a finding: say which one, then crash for libFuzzer.
#define REQUIRE(condition)                                                                                             \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "broken: %s (line %d)\n", #condition, __LINE__);                                      \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
