#include "LoopbackServer.h"
#include "ScoreSettings.h"
#include "ScorePost.h"
#include "ScoreRequest.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// "Gehe1m§x€Z": its UTF-8 form is what the environment holds, its Windows-1252
// bytes what the check value is made of.
const std::string SecretUtf8 = "Gehe1m§x€Z";
const std::string SecretBytes = "Gehe1m\xA7x\x80Z";

Settings settingsFor(const std::string &baseAddress, const std::string &secret = SecretUtf8)
{
    return scoreSettings(baseAddress, secret);
}

// What the wire must carry for 40 attempts in 95 seconds.
std::string expectedRequest(const Settings &settings, const std::string &name)
{
    const std::string body = requestBody(40, 95, name, settings.ScoreCheckSecret);
    return requestHead(*settings.scoreAddress, body.size()) + body;
}

// Posts 40 attempts in 95 seconds; the body, or nothing and the error's message.
struct Outcome {
    std::optional<std::string> body;
    std::string error;
};

Outcome post(const Settings &settings, const std::string &name = "Max", const PostLimits &limits = {})
{
    try {
        return {postScore(settings, 40, 95, name, limits), {}};
    } catch (const ScorePostError &e) {
        return {std::nullopt, e.what()};
    }
}

void expectNoSecret(const std::string &message)
{
    EXPECT_EQ(message.find(SecretBytes), std::string::npos) << message;
    EXPECT_EQ(message.find(SecretUtf8), std::string::npos) << message;
}

std::string byteRange(int first, int last)
{
    std::string bytes;
    for (int b = first; b <= last; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// Sets environment variables for one test and restores them afterwards.
class EnvironmentOverride {
public:
    void set(const char *name, const std::string &value)
    {
        const char *old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentOverride()
    {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first, it->second->c_str(), 1);
            else
                ::unsetenv(it->first);
        }
    }

private:
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

} // namespace

TEST(ScorePost, answerRule)
{
    const std::string oneMiB(1024 * 1024, 'm');
    const std::optional<std::string> Refused;
    const struct {
        const char *what;
        LoopbackServer::Script script;
        std::optional<std::string> body; // accepted with this body, or refused
    } cases[] = {
        {"200 with a body", {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: 2\r\n\r\nOK"}, "OK"},
        {"200 with Content-Length 0", {"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"}, ""},
        {"200 with an empty body until close", {"HTTP/1.0 200 OK\r\n\r\n"}, ""},
        {"204", {"HTTP/1.1 204 No Content\r\n\r\n"}, ""},
        {"204 on a connection kept open", {.answer = "HTTP/1.1 204 No Content\r\n\r\n", .closeAfterAnswer = false}, ""},
        {"100 before 200", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nHallo"}, "Hallo"},
        {"CR LF lines in the body", {"HTTP/1.0 200 OK\r\nContent-Length: 18\r\n\r\nline 1\r\nline 2\r\n\r\n"},
         "line 1\r\nline 2\r\n\r\n"},
        {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHallo\r\n6\r\n Welt!\r\n0\r\n\r\n"},
         "Hallo Welt!"},
        {"no Content-Length, body until close", {"HTTP/1.0 200 OK\r\n\r\nbis zum Ende\r\n"}, "bis zum Ende\r\n"},
        {"body shorter than its Content-Length", {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nnur zehn B"},
         "nur zehn B"},
        {"every byte value in the body", {"HTTP/1.0 200 OK\r\nContent-Length: 256\r\n\r\n" + byteRange(0, 255)},
         byteRange(0, 255)},
        {"HTTP/1.1 answer kept open",
         {.answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nja!", .closeAfterAnswer = false}, "ja!"},
        {"after a short wait", {.answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK", .delay = 100ms}, "OK"},
        {"body of exactly 1 MiB", {"HTTP/1.0 200 OK\r\nContent-Length: 1048576\r\n\r\n" + oneMiB}, oneMiB},
        {"body one byte over 1 MiB", {"HTTP/1.0 200 OK\r\nContent-Length: 1048577\r\n\r\n" + oneMiB + "m"}, Refused},
        {"200 with Location", {"HTTP/1.0 200 OK\r\nLocation: /danke/\r\nContent-Length: 2\r\n\r\nOK"}, Refused},
        {"301", {"HTTP/1.0 301 Moved Permanently\r\nLocation: /neu/vivara.php\r\nContent-Length: 0\r\n\r\n"}, Refused},
        {"302", {"HTTP/1.0 302 Found\r\nLocation: /neu/vivara.php\r\nContent-Length: 2\r\n\r\nOK"}, Refused},
        {"304", {"HTTP/1.0 304 Not Modified\r\n\r\n"}, Refused},
        {"401", {"HTTP/1.0 401 Unauthorized\r\nContent-Length: 2\r\n\r\nno"}, Refused},
        {"404", {"HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno"}, Refused},
        {"500", {"HTTP/1.0 500 Internal Server Error\r\n\r\nno"}, Refused},
        {"101 alone", {"HTTP/1.1 101 Switching Protocols\r\n\r\n"}, Refused},
        {"102 before 200", {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK"}, Refused},
        {"100 alone", {"HTTP/1.1 100 Continue\r\n\r\n"}, Refused},
        {"status without a number", {"HTTP/1.0 abc\r\nContent-Length: 2\r\n\r\nOK"}, Refused},
        {"four-digit status", {"HTTP/1.0 2000 OK\r\nContent-Length: 2\r\n\r\nOK"}, Refused},
        {"garbage instead of a status line", {"Hallo Welt\r\n\r\nOK"}, Refused},
        {"answer ends inside its header", {"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n"}, Refused},
        {"no answer, connection closed", {""}, Refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const LoopbackServer server(c.script);
        const Settings settings = settingsFor(server.baseAddress());

        const Outcome outcome = post(settings);

        EXPECT_EQ(outcome.body, c.body) << outcome.error;
        if (!c.body)
            expectNoSecret(outcome.error);
        // Exactly one request, complete, whatever the answer: no redirect is followed.
        EXPECT_EQ(server.received(), std::vector<std::string>{expectedRequest(settings, "Max")});
    }
}

TEST(ScorePost, refusedStatusIsNamedInTheMessage)
{
    const LoopbackServer server({"HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno"});
    const Outcome outcome = post(settingsFor(server.baseAddress()));
    EXPECT_NE(outcome.error.find("404"), std::string::npos) << outcome.error;
}

TEST(ScorePost, requestBytesOnTheWire)
{
    const struct {
        const char *path;
        std::string name;
    } cases[] = {
        {"/", "Max"},
        {"/", " Max "},
        {"/", "J\xF6rg & Anna"},
        {"/", "a=b%c+d"},
        {"/a/b/", "Zwanzig Zeichen lang"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LoopbackServer server({"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"});
        const Settings settings = settingsFor(server.baseAddress(c.path));

        EXPECT_EQ(post(settings, c.name).body, "");

        const auto received = server.received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], expectedRequest(settings, c.name));
    }
}

TEST(ScorePost, portAndNestedPathReachTheRequestLineAndHost)
{
    const LoopbackServer server({"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"});
    const std::string port = std::to_string(server.port());

    EXPECT_EQ(post(settingsFor(server.baseAddress("/a/b/"))).body, "");

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    const std::string body =
        "app=ZD%5FDuplora&versuche=40&zeit=95&username=Max&check=fe4a392531f5f416a68fab5f70a76a04&";
    EXPECT_EQ(received[0], "POST /a/b/vivara.php HTTP/1.0\r\n"
                           "Connection: keep-alive\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: 89\r\n"
                           "Host: 127.0.0.1:" + port + "\r\n"
                           "Accept: text/html, */*\r\n"
                           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                           "\r\n" + body);
    EXPECT_EQ(body.size(), 89u);
}

TEST(ScorePost, connectionFailures)
{
    const PostLimits quick{1000ms, 2000ms};
    const struct {
        const char *what;
        std::string baseAddress;
    } cases[] = {
        {"connection refused", "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/"},
        {"host that cannot be resolved", "http://score.invalid/"},
    };
    for (const auto &c : cases) {
        const Outcome outcome = post(settingsFor(c.baseAddress), "Max", quick);
        EXPECT_EQ(outcome.body, std::nullopt) << c.what;
        EXPECT_FALSE(outcome.error.empty()) << c.what;
        expectNoSecret(outcome.error);
    }
}

TEST(ScorePost, serverThatAcceptsAndClosesFails)
{
    const LoopbackServer server({.closeOnAccept = true});
    const Outcome outcome = post(settingsFor(server.baseAddress()));
    EXPECT_EQ(outcome.body, std::nullopt);
    EXPECT_EQ(server.received().size(), 1u);
}

TEST(ScorePost, serverThatNeverAnswersFailsWithinTheBound)
{
    const LoopbackServer server({.neverAnswer = true});
    const Outcome outcome = post(settingsFor(server.baseAddress()), "Max", {1000ms, 1000ms});
    EXPECT_EQ(outcome.body, std::nullopt);
    EXPECT_EQ(server.received().size(), 1u);
}

TEST(ScorePost, endlessBodyFailsAtTheCap)
{
    const LoopbackServer server({.answer = "HTTP/1.0 200 OK\r\n\r\n", .endlessBody = true});
    const Outcome outcome = post(settingsFor(server.baseAddress()));
    EXPECT_EQ(outcome.body, std::nullopt);
    EXPECT_NE(outcome.error.find("longer than 1048576 bytes"), std::string::npos) << outcome.error;
}

TEST(ScorePost, proxyInTheEnvironmentIsNotUsed)
{
    const LoopbackServer server({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK"});
    const std::string deadProxy = "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort());
    EnvironmentOverride environment;
    for (const char *name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
        environment.set(name, deadProxy);
    environment.set("no_proxy", "");
    environment.set("NO_PROXY", "");

    const Settings settings = settingsFor(server.baseAddress());
    EXPECT_EQ(post(settings).body, "OK");
    EXPECT_EQ(server.received(), std::vector<std::string>{expectedRequest(settings, "Max")});
}

TEST(ScorePost, unusableSettingsOrNumbersNeverConnect)
{
    const LoopbackServer server({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK"});
    const std::string address = server.baseAddress();

    const Outcome badSecret = post(settingsFor(address, "zu kurz"));
    EXPECT_EQ(badSecret.body, std::nullopt);
    expectNoSecret(badSecret.error);
    EXPECT_EQ(post(settingsFor("https://127.0.0.1/")).body, std::nullopt);
    EXPECT_THROW(postScore(settingsFor(address), -1, 95, "Max"), ScorePostError);
    EXPECT_THROW(postScore(settingsFor(address), 40, -1, "Max"), ScorePostError);

    // The server takes connections in order, so one good request afterwards
    // shows that none came before it.
    EXPECT_EQ(post(settingsFor(address)).body, "OK");
    EXPECT_EQ(server.received().size(), 1u);
}
