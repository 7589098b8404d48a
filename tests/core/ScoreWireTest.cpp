#include "ScoreWire.h"

#include <gtest/gtest.h>

#include <utility>

// The game's header clock and the service's answers and pages write a time alike.
TEST(ScoreWire, minutesAndSecondsPadToTwoDigits)
{
    const std::pair<std::int32_t, const char *> cases[] = {
        {0, "00:00"}, {9, "00:09"}, {73, "01:13"}, {599, "09:59"}, {600, "10:00"}, {6000, "100:00"}, {360000, "6000:00"}};
    for (const auto &[seconds, text] : cases)
        EXPECT_EQ(duplora::minutesAndSeconds(seconds), text);
}
