// The score post against servers that misbehave on purpose: every answer ends in
// the right path (a body or a ScorePostError) within the time bound we pass,
// with bounded memory, and no error message holds the secret.
#include "LoopbackServer.h"
#include "PeakMemory.h"
#include "ScoreSettings.h"
#include "ScorePost.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>

using namespace std::chrono_literals;

namespace {

const std::string Secret = "Gehe1m-42!";

Settings settingsFor(const std::string &baseAddress)
{
    return scoreSettings(baseAddress, Secret);
}

struct Outcome {
    std::optional<std::string> body;
    std::string error;
};

Outcome post(const std::string &baseAddress, const PostLimits &limits)
{
    try {
        return {postScore(settingsFor(baseAddress), 40, 95, "Max", limits), {}};
    } catch (const ScorePostError &e) {
        return {std::nullopt, e.what()};
    }
}

const std::string OkAnswer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK";
constexpr std::size_t MiB = 1024 * 1024;

// Reads the request, then sends head, repeat until total bytes of it have
// gone, and tail; it stops early when the client goes away.
LoopbackServer::Behaviour answer(std::string head, std::string repeat = {}, std::size_t total = 0,
                                std::string tail = {})
{
    return [=](LoopbackServer::Peer &peer) {
        if (peer.readRequest() && peer.send(head) && peer.sendRepeated(repeat, total))
            peer.send(tail);
    };
}

std::string manyHeaderLines(int count)
{
    std::string lines;
    for (int i = 0; i < count; ++i)
        lines += "X-Line-" + std::to_string(i) + ": v\r\n";
    return lines;
}

struct Case {
    const char *name;
    LoopbackServer::Family family;
    LoopbackServer::Behaviour behaviour;
    PostLimits limits;
    std::optional<std::string> body;  // accepted with this body; nothing: refused
    std::string errorPart = {};       // when refused, the message holds this
};

std::string caseName(const testing::TestParamInfo<Case> &info)
{
    std::string name;
    for (const char c : std::string(info.param.name))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Test names and failure messages show the case's name, not its bytes.
void PrintTo(const Case &c, std::ostream *out) { *out << c.name; }

using Peer = LoopbackServer::Peer;
constexpr auto V4 = LoopbackServer::Family::Ipv4;
constexpr auto V6 = LoopbackServer::Family::Ipv6;
const PostLimits Quick{2s, 5s};
const std::string Chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

const Case cases[] = {
    {"header line of 1 MiB", V4,
     answer("HTTP/1.0 200 OK\r\nX-Filler: ", "abcdefgh", MiB, "\r\nContent-Length: 2\r\n\r\nOK"), Quick,
     std::nullopt},
    // 10,000 short lines are within what a client must read: the answer stands.
    {"10,000 header lines", V4,
     answer("HTTP/1.0 200 OK\r\n" + manyHeaderLines(10'000) + "Content-Length: 2\r\n\r\nOK"), Quick, "OK"},
    {"status line that never ends", V4, answer("HTTP/1.0 200 OK", "x", 64 * MiB), Quick, std::nullopt},
    {"one byte a second", V4,
     [](Peer &peer) {
         if (!peer.readRequest())
             return;
         for (const char c : OkAnswer) {
             if (!peer.send(std::string(1, c)) || !peer.pause(1s))
                 return;
         }
     },
     {1s, 2s}, std::nullopt, "did not answer in time"},
    {"body of 100 MiB", V4,
     answer("HTTP/1.0 200 OK\r\nContent-Length: 104857600\r\n\r\n", std::string(64 * 1024, 'b'), 100 * MiB),
     Quick, std::nullopt, "longer than 65536 bytes"},
    {"endless chunked body", V4, answer(Chunked, "10\r\n0123456789abcdef\r\n", 100 * MiB), Quick, std::nullopt,
     "longer than 65536 bytes"},
    // The worst answer that is accepted: as many lines as the cap allows.
    {"line feeds up to the cap", V4, answer("HTTP/1.0 200 OK\r\nContent-Length: 65536\r\n\r\n" + std::string(64 * 1024, '\n')),
     Quick, std::string(64 * 1024, '\n')},
    {"line feeds past the cap, until close", V4, answer("HTTP/1.0 200 OK\r\n\r\n", std::string(4096, '\n'), MiB), Quick,
     std::nullopt, "longer than 65536 bytes"},
    {"chunk size that is not hex", V4, answer(Chunked + "zz\r\nHallo\r\n0\r\n\r\n"), Quick, std::nullopt},
    {"chunk size with a sign", V4, answer(Chunked + "-5\r\nHallo\r\n0\r\n\r\n"), Quick, std::nullopt},
    {"chunk size past 64 bits", V4, answer(Chunked + "1FFFFFFFFFFFFFFFF\r\nHallo\r\n0\r\n\r\n"), Quick,
     std::nullopt},
    // Read as a length the server did not keep, or as no length at all: either
    // way the body is what came until the server closed.
    {"Content-Length past 64 bits", V4,
     answer("HTTP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nOK"), Quick, "OK"},
    {"reset in the middle of the head", V4,
     [](Peer &peer) {
         if (peer.readRequest() && peer.send("HTTP/1.0 200 OK\r\nContent-Le") && peer.pause(100ms))
             peer.reset();
     },
     Quick, std::nullopt},
    {"reset right after the request", V4,
     [](Peer &peer) {
         if (peer.readRequest())
             peer.reset();
     },
     Quick, std::nullopt},
    {"close right after accept", V4, [](Peer &) {}, Quick, std::nullopt},
    {"IPv6 loopback", V6, answer(OkAnswer), Quick, "OK"},
};

class HostileScoreServer : public testing::TestWithParam<Case> {};

} // namespace

TEST_P(HostileScoreServer, endsInTheRightPathWithinItsBounds)
{
    const Case &c = GetParam();
    if (c.family == V6 && !LoopbackServer::hasIpv6Loopback())
        GTEST_SKIP() << "this machine has no IPv6 loopback";
    const LoopbackServer server(c.behaviour, c.family);
    const PeakMemory memory;
    const auto start = std::chrono::steady_clock::now();

    const Outcome outcome = post(server.baseAddress(), c.limits);

    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(outcome.body.has_value(), c.body.has_value()) << outcome.error;
    if (c.body) {
        EXPECT_EQ(*outcome.body, *c.body);
    } else {
        EXPECT_NE(outcome.error.find(c.errorPart), std::string::npos) << outcome.error;
        EXPECT_EQ(outcome.error.find(Secret), std::string::npos) << outcome.error;
    }
    // postScore enforces limits.total; the slack is for a slow machine.
    EXPECT_LT(elapsed, c.limits.total + 10s);
    // The answer's bytes are never all kept: 64 KiB of body at most, a head line
    // of 64 KiB, buffers, and libcurl loaded at the first post (about 6 MiB).
    EXPECT_LT(memory.growthKiB(), 16 * 1024) << "KiB of peak growth";
}

INSTANTIATE_TEST_SUITE_P(Answers, HostileScoreServer, testing::ValuesIn(cases), caseName);
