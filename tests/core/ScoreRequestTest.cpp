/*
 * Pins down the score request from the inside out: first the text that is hashed, then its MD5 in
 * hex, then the form body that carries the hash, and last the complete HTTP bytes. The same score
 * of 40 attempts in 95 seconds runs through these stages, so a change in an early stage also shows
 * up in the later tests. The expected strings are written out by hand, not built by the code under
 * test, and they must match byte for byte, including the order of fields and headers.
 */
#include "ScoreRequest.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::string_literals;

// Check values were computed with Python's hashlib (and agree with md5sum) from
// "<attempts>-<seconds>-" followed by the secret's Windows-1252 bytes.

namespace {

// "Gehe1m§x€Z" in Windows-1252.
const std::string Secret = "Gehe1m\xA7x\x80Z";

// Port 80 is the HTTP default, so requests to this address carry a Host header without a port.
const ScoreAddress Root{"score.example.de", 80, "/"};

// Cuts at each separator and keeps empty parts, so a text with n separators gives n + 1 parts:
// "a&b&" gives "a", "b" and "". An empty text gives one empty part.
std::vector<std::string> split(const std::string &text, char separator)
{
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (auto at = text.find(separator); at != std::string::npos; at = text.find(separator, from)) {
        parts.push_back(text.substr(from, at - from));
        from = at + 1;
    }
    // After a closing separator, from equals the size of the text; substr allows that and returns
    // the empty last part the body test counts on.
    parts.push_back(text.substr(from));
    return parts;
}

} // namespace

TEST(ScoreRequest, checkInputIsAttemptsSecondsAndTheSecret)
{
    EXPECT_EQ(checkInput(40, 95, Secret), "40-95-" + Secret);
    EXPECT_EQ(checkInput(27, 95, Secret).substr(0, 6), "27-95-");
    EXPECT_EQ(checkInput(0, 0, Secret), "0-0-" + Secret);
    // 2147483647 is the largest std::int32_t, so the number must come out in full, without a sign
    // or grouping.
    EXPECT_EQ(checkInput(2147483647, 100, Secret), "2147483647-100-" + Secret);
}

TEST(ScoreRequest, checkValueIsTheMD5OfTheCheckInput)
{
    const struct {
        std::int32_t attempts, seconds;
        const char *check;
    } cases[] = {
        {40, 95, "fe4a392531f5f416a68fab5f70a76a04"},
        {27, 95, "bed80d025b6d9671f06c65849927ed7d"},
        {0, 0, "d96065af2ed5ddcf23ea54ea9bffe536"},
        {2147483647, 100, "783d265b97d1899720f1b570c3a68ca3"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(checkValue(c.attempts, c.seconds, Secret), c.check) << c.attempts << "-" << c.seconds;
}

TEST(ScoreRequest, negativeNumbersAreRefused)
{
    // One call has negative attempts and the other negative seconds, and the second goes through
    // requestBody, so the refusal must also reach callers who only ask for the body.
    EXPECT_THROW(checkInput(-1, 95, Secret), std::invalid_argument);
    EXPECT_THROW(requestBody(40, -1, "Max", Secret), std::invalid_argument);
}

// Names arrive as Windows-1252 bytes and are form-encoded byte by byte: a space becomes "+",
// letters and digits stay, and the other bytes tried here become "%" and two upper-case hex
// digits. So \xF6 gives %F6, and even "-", "_", "." and "*" are escaped.
TEST(ScoreRequest, bodyPerName)
{
    const struct {
        std::string name;
        std::int32_t attempts;
        std::string body;
    } cases[] = {
        {"Max", 40, "app=ZD%5FDuplora&versuche=40&zeit=95&username=Max&check=fe4a392531f5f416a68fab5f70a76a04&"},
        // Spaces are kept, not trimmed; the check value does not depend on the name.
        {" Max ", 40, "app=ZD%5FDuplora&versuche=40&zeit=95&username=+Max+&check=fe4a392531f5f416a68fab5f70a76a04&"},
        {"J\xF6rg & Anna", 40,
         "app=ZD%5FDuplora&versuche=40&zeit=95&username=J%F6rg+%26+Anna&check=fe4a392531f5f416a68fab5f70a76a04&"},
        {"a=b%c+d", 27,
         "app=ZD%5FDuplora&versuche=27&zeit=95&username=a%3Db%25c%2Bd&check=bed80d025b6d9671f06c65849927ed7d&"},
        {"~-_.*", 40,
         "app=ZD%5FDuplora&versuche=40&zeit=95&username=%7E%2D%5F%2E%2A&check=fe4a392531f5f416a68fab5f70a76a04&"},
        {"Zwanzig Zeichen lang", 40,
         "app=ZD%5FDuplora&versuche=40&zeit=95&username=Zwanzig+Zeichen+lang&check=fe4a392531f5f416a68fab5f70a76a04&"},
        {"", 0, "app=ZD%5FDuplora&versuche=0&zeit=95&username=&check=905036e483db76bb6318ba4082a0843a&"},
    };
    for (const auto &c : cases) {
        const std::string body = requestBody(c.attempts, 95, c.name, Secret);
        EXPECT_EQ(body, c.body) << c.name;

        // Five name=value fields, then the closing "&"; a name never adds a field.
        const auto fields = split(body, '&');
        // A fatal check, because the loop below reads fields[0] to fields[4]. The sixth part is
        // the empty one after the closing "&".
        ASSERT_EQ(fields.size(), 6u) << c.name;
        EXPECT_EQ(fields.back(), "") << c.name;
        // An "=" in the name must arrive as %3D, or its field would split into three. An empty
        // name still gives two parts, "username" and "".
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(split(fields[i], '=').size(), 2u) << c.name << " field " << i;
    }
}

TEST(ScoreRequest, wireBytes)
{
    const std::string body = "app=ZD%5FDuplora&versuche=40&zeit=95&username=Max&check=fe4a392531f5f416a68fab5f70a76a04&";
    // The 89 bytes add up from 17 for app, 12 for versuche, 8 for zeit, 13 for username and 39 for
    // check, each with its "&".
    const std::string fixedHeaders = "Connection: keep-alive\r\n"
                                     "Content-Type: application/x-www-form-urlencoded\r\n"
                                     "Content-Length: 89\r\n";
    const std::string lastHeaders = "Accept: text/html, */*\r\n"
                                    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                    "\r\n";
    // The path of the address is put directly before "vivara.php", which is why it has to end in
    // "/". Host names the port only when it is not 80, and an IPv6 host keeps its brackets.
    const struct {
        ScoreAddress address;
        std::string requestLine;
        std::string host;
    } cases[] = {
        {Root, "POST /vivara.php HTTP/1.0\r\n", "Host: score.example.de\r\n"},
        {{"127.0.0.1", 8080, "/a/b/"}, "POST /a/b/vivara.php HTTP/1.0\r\n", "Host: 127.0.0.1:8080\r\n"},
        {{"[::1]", 1, "/x/"}, "POST /x/vivara.php HTTP/1.0\r\n", "Host: [::1]:1\r\n"},
    };
    for (const auto &c : cases) {
        const ScoreRequest request = scoreRequest(c.address, 40, 95, "Max", Secret);
        EXPECT_EQ(request.body, body);
        EXPECT_EQ(request.bytes(), c.requestLine + fixedHeaders + c.host + lastHeaders + body) << c.address.host;
    }
}

TEST(ScoreRequest, contentLengthCountsEveryByteOfTheEncodedBody)
{
    const ScoreRequest request = scoreRequest(Root, 27, 95, "J\xF6rg & Anna", Secret);
    // The next check reads headers[2], so the count must hold first. The six are the three fixed
    // headers, Host, Accept and User-Agent.
    ASSERT_EQ(request.headers.size(), 6u);
    // The extra parentheses keep the macro from taking the comma inside the braces as the end of
    // an argument.
    EXPECT_EQ(request.headers[2], (HeaderLine{"Content-Length", std::to_string(request.body.size())}));
    // "J%F6rg+%26+Anna" has 15 characters where "Max" has 3, so the body grows from 89 to 101
    // bytes. The length counts the encoded name, not the 11 bytes typed.
    EXPECT_EQ(request.body.size(), 101u);
}
