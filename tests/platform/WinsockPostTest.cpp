// The Windows score post (Winsock) against a real server on the loopback
// interface: the Windows probe program posts under Wine, this Linux test holds
// the server and compares the wire with the core's request bytes.
#include "LoopbackServer.h"
#include "SilentNameServer.h"
#include "ScoreRequest.h"
#include "ScoreSettings.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

// The probe gets these bytes through hex() and expectedRequest() gets them through
// scoreSettings(), so both sides of the comparison start from one secret in UTF-8.
const std::string SecretUtf8 = "Gehe1m§x€Z";
// One byte for each character, the euro sign being \x80. The r after \xF6 is no hex digit, so the
// escape ends there and needs no split literal.
const std::string NameCp1252 = "J\xF6rg \x80"; // "Jörg €"

// Writes two lower-case digits for each byte, the high half first: "OK" becomes "4f4b". It serves
// both the probe's arguments and the expected verdicts, so its digits must match what the probe
// reads and prints.
std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // Unsigned, because a signed char holding 0xF6 would be negative and c >> 4 would index before
    // the table.
    for (const unsigned char c : bytes) {
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

// The probe's verdict: "accepted <body hex>" or "refused <reason>".
struct Outcome {
    // Stays -1 when the probe could not be started or did not exit by itself, which matches
    // neither 0 (accepted) nor 1 (refused).
    int status = -1;
    std::string line;
};

// One Wine prefix for the whole suite; its Wine processes end with the suite.
class WinsockPost : public testing::Test {
protected:
    // The variables set here reach Wine by inheritance: system() and popen() start their shells
    // with this process's environment. They must therefore be set before the first start.
    static void SetUpTestSuite()
    {
        // A writable array, since mkdtemp() replaces the X's in place.
        char folder[] = "/tmp/duplora-wine.XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        prefix_ = folder;
        ::setenv("WINEPREFIX", folder, 1);
        ::setenv("WINEDLLOVERRIDES", "winemenubuilder.exe=d", 1);
        ::setenv("WINEDEBUG", "-all", 1);
        ::unsetenv("DISPLAY");
        // Wine makes the prefix at its first start; the tests time what follows.
        // The probe has nothing to post here, so how it ends says nothing.
        [[maybe_unused]] const int started =
            std::system("\"" DUPLORA_WINE "\" \"" DUPLORA_SCORE_POST_PROBE "\" >/dev/null 2>&1");
    }
    // First -k ends the prefix's Wine processes, then -w waits until the wineserver is gone. Only
    // then is the folder removed, as a running process could still write into it.
    static void TearDownTestSuite()
    {
        // No wineserver left running is as good as one stopped.
        [[maybe_unused]] const int stopped =
            std::system("\"" DUPLORA_WINESERVER "\" -k 2>/dev/null; \"" DUPLORA_WINESERVER "\" -w 2>/dev/null");
        std::filesystem::remove_all(prefix_);
    }

    // Runs the probe once and waits for its end. The two bounds go to the probe as plain
    // millisecond counts, so the defaults arrive as 10000 and 30000.
    static Outcome post(const std::string &baseAddress, std::chrono::milliseconds connect = 10s,
                        std::chrono::milliseconds total = 30s)
    {
        // The shell parses this line: the single quotes keep the address in one piece, so it must
        // not contain one itself. The hex arguments need no quoting. 40 and 95 must stay the same
        // as in expectedRequest().
        const std::string command = "\"" DUPLORA_WINE "\" \"" DUPLORA_SCORE_POST_PROBE "\" '" + baseAddress
                                    + "' 40 95 " + hex(NameCp1252) + " " + hex(SecretUtf8) + " "
                                    + std::to_string(connect.count()) + " " + std::to_string(total.count());
        Outcome outcome;
        FILE *pipe = ::popen(command.c_str(), "r");
        if (!pipe)
            return outcome;
        std::array<char, 4096> buffer;
        // One fgets() call yields at most 4095 characters, so a long verdict comes in pieces: a
        // body of 64 KiB alone makes 131072 hex digits.
        while (std::fgets(buffer.data(), buffer.size(), pipe))
            outcome.line += buffer.data();
        // Waits for the probe to end. The output is read to its end first, since a probe writing
        // into a full pipe would block.
        const int status = ::pclose(pipe);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        // Takes off "\n" as well as "\r\n", so that the tests compare the verdict alone.
        while (!outcome.line.empty() && (outcome.line.back() == '\n' || outcome.line.back() == '\r'))
            outcome.line.pop_back();
        return outcome;
    }

    // Builds the bytes the server should have received, with the core's own code and the same
    // score, name and secret that post() hands to the probe. The address must be one that
    // readSettings() accepts, because scoreAddress is dereferenced unchecked.
    static std::string expectedRequest(const std::string &baseAddress)
    {
        const Settings settings = scoreSettings(baseAddress, SecretUtf8);
        return scoreRequest(*settings.scoreAddress, 40, 95, NameCp1252, settings.ScoreCheckSecret).bytes();
    }

private:
    static inline std::string prefix_;
};

} // namespace

TEST_F(WinsockPost, sendsTheRequestsBytesAndReadsTheAnswerByTheRule)
{
    const std::string body = "Danke, J\xF6rg! 40 Versuche in 01:35: Platz 3 von 120.";
    // 65536 bytes, the length the "exactly 64 KiB" case announces; the case after it appends one
    // more byte and expects a refusal.
    const std::string cap(64 * 1024, 'm');
    const struct {
        const char *what;
        LoopbackServer::Script script;
        std::optional<std::string> body; // accepted with this body, or refused
    } cases[] = {
        {"200 with a body", {"HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
         body},
        {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHallo\r\n6\r\n Welt!\r\n0\r\n\r\n"},
         "Hallo Welt!"},
        {"body until close", {"HTTP/1.0 200 OK\r\n\r\nbis zum Ende"}, "bis zum Ende"},
        {"kept open after its length", {.answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nja!", .closeAfterAnswer = false},
         "ja!"},
        {"after a short wait", {.answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK", .delay = 200ms}, "OK"},
        {"body of exactly 64 KiB", {"HTTP/1.0 200 OK\r\nContent-Length: 65536\r\n\r\n" + cap}, cap},
        {"body until close one byte over 64 KiB", {"HTTP/1.0 200 OK\r\n\r\n" + cap + "m"}, std::nullopt},
        {"404", {"HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno"}, std::nullopt},
        {"302", {"HTTP/1.0 302 Found\r\nLocation: /neu/\r\nContent-Length: 0\r\n\r\n"}, std::nullopt},
        {"no answer, connection closed", {""}, std::nullopt},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const LoopbackServer server(c.script);
        const Outcome outcome = post(server.baseAddress("/scores/"));
        if (c.body) {
            EXPECT_EQ(outcome.status, 0);
            EXPECT_EQ(outcome.line, "accepted " + hex(*c.body));
        } else {
            EXPECT_EQ(outcome.status, 1);
            EXPECT_TRUE(outcome.line.starts_with("refused ")) << outcome.line;
        }
        // Checked for refused answers too. The list holds exactly one request, so a post repeated
        // after the 404, or a redirect followed back to this server, would fail here.
        EXPECT_EQ(server.received(), std::vector<std::string>{expectedRequest(server.baseAddress("/scores/"))});
    }
}

TEST_F(WinsockPost, failuresOnTheWayAreRefusalsWithinTheirBounds)
{
    const LoopbackServer silent(LoopbackServer::Script{.neverAnswer = true});
    const LoopbackServer closing(LoopbackServer::Script{.closeOnAccept = true});
    const std::string closedPort = "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/";
    const struct {
        const char *what;
        std::string baseAddress;
        std::chrono::milliseconds total;
        // Compared as a prefix: "refused " alone accepts whatever reason the probe gives.
        std::string reason;
    } cases[] = {
        {"a server that never answers", silent.baseAddress(), 1500ms, "refused the score server did not answer in time"},
        {"a server that closes at once", closing.baseAddress(), 30s, "refused "},
        {"nobody listening", closedPort, 30s, "refused the score server could not be reached: connection refused"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // For the silent server the total of 1500 ms is shorter than the connect bound of 10 s, so
        // the total is what ends the wait.
        const Outcome outcome = post(c.baseAddress, 10s, c.total);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.line.starts_with(c.reason)) << outcome.line;
    }
}

TEST_F(WinsockPost, postsToAnIpv6Literal)
{
    if (!LoopbackServer::hasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    const LoopbackServer server(LoopbackServer::play({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK"}),
                                LoopbackServer::Family::Ipv6);
    const Outcome outcome = post(server.baseAddress());
    EXPECT_EQ(outcome.line, "accepted " + hex("OK"));
    EXPECT_EQ(server.received(), std::vector<std::string>{expectedRequest(server.baseAddress())});
}

// Wine hands the name lookup to the Linux resolver, which would wait 30 s twice
// for this silent name server (silent-name-server.sh makes it the only one):
// the post abandons the lookup at its bound.
using WinsockPostWithSilentNameServer = WinsockPost;
// The alias gives these tests a suite name of their own on the same fixture. GoogleTest runs
// SetUpTestSuite() once for each suite, so they also get a fresh Wine prefix.
TEST_F(WinsockPostWithSilentNameServer, failsWithinItsBounds)
{
    const char *address = std::getenv("DUPLORA_TEST_SILENT_NAME_SERVER");
    if (!address)
        GTEST_SKIP() << "runs under silent-name-server.sh, which gives it a resolver of its own";
    SilentNameServer nameServer(address);
    const struct {
        const char *what;
        // The bound is the smaller of the other two: 2 s of 2 s and 30 s, then 2 s of 10 s and 2
        // s.
        std::chrono::milliseconds connect, total, bound;
    } cases[] = {
        {"the connect bound", 2s, 30s, 2s},
        {"the total bound, shorter than the connect bound", 10s, 2s, 2s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The measured time covers the whole probe run, Wine's start included, hence the 10 s
        // allowed on top of the bound below.
        const auto start = std::chrono::steady_clock::now();
        const Outcome outcome = post("http://score.duplora.example/", c.connect, c.total);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::printf("%s: failed after %lld ms\n", c.what, static_cast<long long>(elapsed.count()));
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(outcome.line.starts_with("refused the score server could not be reached in time")) << outcome.line;
        // Generous: the bound, Wine's start and a busy machine; the resolver alone would take 60 s.
        EXPECT_LT(elapsed, c.bound + 10s);
        EXPECT_GE(nameServer.queries(), 1) << "the resolver never asked the silent name server";
    }
}
