#pragma once

#include <chrono>
#include <thread>

// Asks `holds` again and again until it is true, for at most `patience`: a
// test waits for the state it checks. The patience is only for a test that
// would otherwise hang; a busy machine passes well within it.
template <typename Predicate>
bool eventually(Predicate holds, std::chrono::milliseconds patience = std::chrono::minutes(2))
{
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
