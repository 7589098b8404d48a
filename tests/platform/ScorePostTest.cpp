/*
 * Posts scores with postScore to a scripted server on the loopback interface and checks both
 * directions: which answers count as accepted and with what body, and which bytes went out. Most
 * tests start a server, build settings from its address, call post() and then read the server's
 * record. That record also proves how often the client connected, which is how retries, followed
 * redirects and forbidden connections would show. Further tests cover time bounds, the size cap,
 * proxy variables and a name server that stays silent. Error messages are searched for the secret
 * in several of them.
 */
#include "LoopbackServer.h"
#include "SilentNameServer.h"
#include "ScoreSettings.h"
#include "ScorePost.h"
#include "ScoreRequest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// "Gehe1m§x€Z": its UTF-8 form is what the environment holds, its Windows-1252
// bytes what the check value is made of.
const std::string SecretUtf8 = "Gehe1m§x€Z";
// A7 is the section sign and 80 the euro sign in Windows-1252. Each escape ends where it should
// because the letters after them, x and Z, are no hex digits. This form has 10 bytes, the UTF-8
// one 13.
const std::string SecretBytes = "Gehe1m\xA7x\x80Z";

// The secret goes in as UTF-8, as it would come from the environment.
Settings settingsFor(const std::string &baseAddress, const std::string &secret = SecretUtf8)
{
    return scoreSettings(baseAddress, secret);
}

// What the wire must carry for 40 attempts in 95 seconds.
std::string expectedRequest(const Settings &settings, const std::string &name)
{
    // Dereferences scoreAddress, so it may only be called with settings that hold a usable
    // address. As the expectation comes from scoreRequest itself, it shows that the post sends
    // those bytes unchanged; the bytes as such are spelled out in
    // portAndNestedPathReachTheRequestLineAndHost.
    return scoreRequest(*settings.scoreAddress, 40, 95, name, settings.ScoreCheckSecret).bytes();
}

// Turns each pair of digits into one byte: "1f8b" gives the two bytes 1F and 8B. A single digit
// left at the end is dropped, and a pair that does not start with a hex digit makes stoi throw.
std::string fromHex(std::string_view hex)
{
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return bytes;
}

// Posts 40 attempts in 95 seconds; the body, or nothing and the error's message.
struct Outcome {
    // An accepted answer with an empty body is "", a failure is nullopt; the tests rely on the two
    // being different.
    std::optional<std::string> body;
    std::string error;
};

// Turns only ScorePostError into an Outcome. Any other exception passes through and fails the
// test, so this also checks the type of the error.
Outcome post(const Settings &settings, const std::string &name = "Max", const PostLimits &limits = {})
{
    try {
        return {postScore(settings, 40, 95, name, limits), {}};
    } catch (const ScorePostError &e) {
        return {std::nullopt, e.what()};
    }
}

// Looks for both encodings, since a message could quote the secret as it was configured or as it
// was converted.
void expectNoSecret(const std::string &message)
{
    EXPECT_EQ(message.find(SecretBytes), std::string::npos) << message;
    EXPECT_EQ(message.find(SecretUtf8), std::string::npos) << message;
}

// Both ends are included. The counter is an int because a byte-sized one could never get past 255
// and the loop would not end.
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
    // Stores the old value as a copy, since the pointer from getenv may no longer be valid after
    // setenv. nullopt marks a variable that was not set at all, so that it is removed again later
    // instead of being left behind empty.
    void set(const char *name, const std::string &value)
    {
        const char *old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentOverride()
    {
        // Goes backwards so that a name set twice ends with its oldest value: set to A and then to
        // B, it is first put back to A and then to what it was before the test.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                ::setenv(it->first, it->second->c_str(), 1);
            else
                ::unsetenv(it->first);
        }
    }

private:
    // Only the pointers to the names are kept, so the names must outlive this object; string
    // literals do.
    std::vector<std::pair<const char *, std::optional<std::string>>> saved_;
};

} // namespace

// Each row is a raw answer and the body the post must return for it, or Refused. A row passes only
// if the server also saw exactly one complete request, which rules out a retry as well as a
// followed redirect.
TEST(ScorePost, answerRule)
{
    // Exactly 65536 bytes, the longest body that is accepted. The refused rows add a single "m",
    // once with a Content-Length that announces it and once without.
    const std::string cap(64 * 1024, 'm');
    const std::string lineFeeds(64 * 1024, '\n');
    // 25 bytes long, which is where the Content-Length of 25 and the chunk size 19, a hexadecimal
    // number, come from. Change the data and both must follow.
    const std::string gzipHallo = fromHex("1f8b0800000000000203f348ccc9c90700d51eb37805000000");
    const std::string deflateHallo = fromHex("789cf348ccc9c90700057c01f1");
    // An empty optional under a name that reads well in the table.
    const std::optional<std::string> Refused;
    // Rows that give only an answer fill the first member of Script by position, so answer has to
    // stay first there. Byte counts in the rows are exact: in "chunked with Content-Length 10" the
    // bytes 5 CR LF, Hallo and CR LF make 3 + 5 + 2 = 10, and the closing chunk is left unread.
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
        {"lines ended by LF alone", {"HTTP/1.0 200 OK\nContent-Length: 2\n\nOK"}, "OK"},
        {"CR LF lines in the body", {"HTTP/1.0 200 OK\r\nContent-Length: 18\r\n\r\nline 1\r\nline 2\r\n\r\n"},
         "line 1\r\nline 2\r\n\r\n"},
        {"chunked", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nHallo\r\n6\r\n Welt!\r\n0\r\n\r\n"},
         "Hallo Welt!"},
        {"chunked with an extension and a trailer",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: Chunked\r\n\r\n5;x=y\r\nHallo\r\n0\r\nX-Trailer: 1\r\n\r\n"}, "Hallo"},
        {"no Content-Length, body until close", {"HTTP/1.0 200 OK\r\n\r\nbis zum Ende\r\n"}, "bis zum Ende\r\n"},
        {"body shorter than its Content-Length", {"HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\nnur zehn B"},
         "nur zehn B"},
        {"body longer than its Content-Length", {"HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nnur vier"}, "nur "},
        {"every byte value in the body", {"HTTP/1.0 200 OK\r\nContent-Length: 256\r\n\r\n" + byteRange(0, 255)},
         byteRange(0, 255)},
        // A Content-Length that is no whole number of 0 or more: the body runs until the server closes.
        {"Content-Length abc", {"HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\nbis zum Ende"}, "bis zum Ende"},
        {"Content-Length -5", {"HTTP/1.0 200 OK\r\nContent-Length: -5\r\n\r\nbis zum Ende"}, "bis zum Ende"},
        {"Content-Length empty", {"HTTP/1.0 200 OK\r\nContent-Length:\r\n\r\nbis zum Ende"}, "bis zum Ende"},
        // Transfer-Encoding other than chunked: no decoding, the bytes as they came.
        {"Transfer-Encoding gzip", {"HTTP/1.0 200 OK\r\nTransfer-Encoding: gzip\r\nContent-Length: 25\r\n\r\n" + gzipHallo},
         gzipHallo},
        {"Transfer-Encoding deflate until close", {"HTTP/1.0 200 OK\r\nTransfer-Encoding: deflate\r\n\r\n" + deflateHallo},
         deflateHallo},
        {"Transfer-Encoding br over a plain body", {"HTTP/1.0 200 OK\r\nTransfer-Encoding: br\r\n\r\nPlatz 3"},
         "Platz 3"},
        {"Content-Encoding gzip", {"HTTP/1.0 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 25\r\n\r\n" + gzipHallo},
         gzipHallo},
        {"gzip, chunked: de-chunked, not unzipped",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n19\r\n" + gzipHallo + "\r\n0\r\n\r\n"}, gzipHallo},
        // Content-Length above 0 wins over chunked: exactly that many bytes, chunk framing and all.
        {"chunked with Content-Length 10",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 10\r\n\r\n5\r\nHallo\r\n0\r\n\r\n"},
         "5\r\nHallo\r\n"},
        {"chunked with Content-Length 0",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 0\r\n\r\n5\r\nHallo\r\n0\r\n\r\n"},
         "Hallo"},
        {"HTTP/1.1 answer kept open",
         {.answer = "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nja!", .closeAfterAnswer = false}, "ja!"},
        {"after a short wait", {.answer = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK", .delay = 100ms}, "OK"},
        {"body of exactly 64 KiB", {"HTTP/1.0 200 OK\r\nContent-Length: 65536\r\n\r\n" + cap}, cap},
        {"64 KiB of line feeds", {"HTTP/1.0 200 OK\r\nContent-Length: 65536\r\n\r\n" + lineFeeds}, lineFeeds},
        {"body one byte over 64 KiB", {"HTTP/1.0 200 OK\r\nContent-Length: 65537\r\n\r\n" + cap + "m"}, Refused},
        {"body until close one byte over 64 KiB", {"HTTP/1.0 200 OK\r\n\r\n" + cap + "m"}, Refused},
        {"200 with Location", {"HTTP/1.0 200 OK\r\nLocation: /danke/\r\nContent-Length: 2\r\n\r\nOK"}, Refused},
        {"204 with Location", {"HTTP/1.1 204 No Content\r\nlocation: /danke/\r\n\r\n"}, Refused},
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
        // One server per row, because a server plays the same script to every connection.
        const LoopbackServer server(c.script);
        const Settings settings = settingsFor(server.baseAddress());

        const Outcome outcome = post(settings);

        // Compares optionals, so a refusal does not pass for an accepted empty body, nor the other
        // way round.
        EXPECT_EQ(outcome.body, c.body) << outcome.error;
        if (!c.body)
            expectNoSecret(outcome.error);
        // Exactly one request, complete, whatever the answer: no redirect is followed.
        EXPECT_EQ(server.received(), std::vector<std::string>{expectedRequest(settings, "Max")});
    }
}

TEST(ScorePost, refusedStatusIsNamedInTheMessage)
{
    // The body does not contain the number, so a 404 in the message can only come from the status
    // line.
    const LoopbackServer server({"HTTP/1.0 404 Not Found\r\nContent-Length: 2\r\n\r\nno"});
    const Outcome outcome = post(settingsFor(server.baseAddress()));
    EXPECT_NE(outcome.error.find("404"), std::string::npos) << outcome.error;
}

TEST(ScorePost, requestBytesOnTheWire)
{
    // The names are Windows-1252 bytes, F6 being the o with umlaut. They cover blanks at both
    // ends, the characters & = % + that have a meaning of their own in form data, and a name of 20
    // characters.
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
        // Must stop the test when it fails, as the next line reads the first entry.
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0], expectedRequest(settings, c.name));
    }
}

// Spells the whole request out by hand instead of asking scoreRequest, so a change in header
// order, escaping or check value shows up here even though the other tests would follow it.
TEST(ScorePost, portAndNestedPathReachTheRequestLineAndHost)
{
    const LoopbackServer server({"HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"});
    const std::string port = std::to_string(server.port());

    EXPECT_EQ(post(settingsFor(server.baseAddress("/a/b/"))).body, "");

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    // The check value belongs to exactly these inputs and to the secret at the top; when one of
    // them changes, it has to be replaced.
    const std::string body =
        "app=ZD%5FDuplora&versuche=40&zeit=95&username=Max&check=fe4a392531f5f416a68fab5f70a76a04&";
    // Only the port differs from run to run, and it belongs in the Host line, while the request
    // line holds just the path.
    EXPECT_EQ(received[0], "POST /a/b/vivara.php HTTP/1.0\r\n"
                           "Connection: keep-alive\r\n"
                           "Content-Type: application/x-www-form-urlencoded\r\n"
                           "Content-Length: 89\r\n"
                           "Host: 127.0.0.1:" + port + "\r\n"
                           "Accept: text/html, */*\r\n"
                           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                           "\r\n" + body);
    // Ties the Content-Length typed into the expected header to the expected body, so the two
    // literals cannot drift apart.
    EXPECT_EQ(body.size(), 89u);
}

TEST(ScorePost, connectionFailures)
{
    // The first number bounds connecting, the second the whole post. They are short so that the
    // test ends soon even if the port does not refuse at once.
    const PostLimits quick{1000ms, 2000ms};
    const struct {
        const char *what;
        std::string baseAddress;
    } cases[] = {
        {"connection refused", "http://127.0.0.1:" + std::to_string(LoopbackServer::closedPort()) + "/"},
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
    // The server makes its entry before it closes the connection, so the entry is there by the
    // time the post fails. A second one would mean that the post had tried again.
    EXPECT_EQ(server.received().size(), 1u);
}

TEST(ScorePost, serverThatNeverAnswersFailsWithinTheBound)
{
    const LoopbackServer server({.neverAnswer = true});
    // The server keeps the connection open until the client leaves, so the post can return here
    // only because its own time runs out.
    const Outcome outcome = post(settingsFor(server.baseAddress()), "Max", {1000ms, 1000ms});
    EXPECT_EQ(outcome.body, std::nullopt);
    EXPECT_EQ(server.received().size(), 1u);
}

TEST(ScorePost, endlessBodyFailsAtTheCap)
{
    // No Content-Length is sent, so the client cannot refuse in advance and has to count the bytes
    // as they arrive. The server would go on to 64 MiB, far beyond the cap.
    const LoopbackServer server({.answer = "HTTP/1.0 200 OK\r\n\r\n", .endlessBody = true});
    const Outcome outcome = post(settingsFor(server.baseAddress()));
    EXPECT_EQ(outcome.body, std::nullopt);
    EXPECT_NE(outcome.error.find("longer than 65536 bytes"), std::string::npos) << outcome.error;
}

TEST(ScorePost, proxyInTheEnvironmentIsNotUsed)
{
    const LoopbackServer server({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK"});
    // Nothing listens on this port, so a post that went through the proxy would fail instead of
    // returning "OK".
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
    // This server would accept any post, so the failures below cannot be blamed on the answer.
    const LoopbackServer server({"HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nOK"});
    const std::string address = server.baseAddress();

    const Outcome badSecret = post(settingsFor(address, "zu kurz"));
    EXPECT_EQ(badSecret.body, std::nullopt);
    expectNoSecret(badSecret.error);
    EXPECT_EQ(post(settingsFor("https://127.0.0.1/")).body, std::nullopt);
    // Calls postScore directly, because post() always sends 40 and 95.
    EXPECT_THROW(postScore(settingsFor(address), -1, 95, "Max"), ScorePostError);
    EXPECT_THROW(postScore(settingsFor(address), 40, -1, "Max"), ScorePostError);

    // The server takes connections in order, so one good request afterwards
    // shows that none came before it.
    EXPECT_EQ(post(settingsFor(address)).body, "OK");
    EXPECT_EQ(server.received().size(), 1u);
}

// The resolver would wait 30 s twice (resolv.conf's timeout and attempts); the
// post gives up at its bound and does not wait for the lookup it abandons.
TEST(ScorePostWithSilentNameServer, failsWithinItsBounds)
{
    const char *address = std::getenv("DUPLORA_TEST_SILENT_NAME_SERVER");
    if (!address)
        GTEST_SKIP() << "runs under silent-name-server.sh, which gives it a resolver of its own";
    // Shared by all three cases, so that lookups given up in the first two can still be waiting
    // when the third one starts.
    SilentNameServer nameServer(address);
    // The bound is the smaller of the two limits: with 10 s for connecting and 2 s in total, the
    // post has to give up after 2 s.
    const struct {
        const char *what;
        PostLimits limits;
        std::chrono::milliseconds bound;
    } cases[] = {
        {"the connect bound", {2s, 30s}, 2s},
        {"the total bound, shorter than the connect bound", {10s, 2s}, 2s},
        {"the connect bound again, the first lookups still waiting", {1s, 30s}, 1s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The steady clock is not affected when the system time is set during the wait.
        const auto start = std::chrono::steady_clock::now();

        const Outcome outcome = post(settingsFor("http://score.duplora.example/"), "Max", c.limits);

        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::printf("%s: failed after %lld ms\n", c.what, static_cast<long long>(elapsed.count()));
        EXPECT_EQ(outcome.body, std::nullopt);
        // The wording shows that time ran out; a lookup that failed at once would also be quick,
        // but for another reason.
        EXPECT_NE(outcome.error.find("could not be reached in time"), std::string::npos) << outcome.error;
        // Generous: the bound itself plus time for a busy machine; the resolver alone would take 60 s.
        EXPECT_LT(elapsed, c.bound + 5s);
        // Without a query the post would have failed before any lookup reached the silent server,
        // and the measured time would say nothing about abandoning one.
        EXPECT_GE(nameServer.queries(), 1) << "the resolver never asked the silent name server";
    }
}
