#pragma once

#include "ScoreAnswer.h"
#include "ScorePost.h"

#include <array>
#include <cstddef>
#include <string>

// Reads the score server's answer through receive(buffer, size), which gives
// how many bytes came (0 once the server has closed the connection) and keeps
// the time bound itself, until the answer rule has decided: the body, or
// ScorePostError with the rule's reason. The transports of both platforms
// read this way.
template <class Receive>
std::string readScoreAnswer(std::size_t maxAnswerBytes, Receive &&receive)
{
    ScoreAnswer answer(maxAnswerBytes);
    std::array<char, 16 * 1024> buffer;
    while (answer.state() == ScoreAnswer::State::Reading) {
        const std::size_t received = receive(buffer.data(), buffer.size());
        if (received == 0)
            answer.takeEnd();
        else
            answer.take({buffer.data(), received});
    }
    if (answer.state() == ScoreAnswer::State::Refused)
        throw ScorePostError(answer.reason());
    return answer.body();
}
