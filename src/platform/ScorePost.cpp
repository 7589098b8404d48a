#include "ScorePost.h"

#include "ScoreRequest.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace {

// libcurl is opened at the first score request instead of being linked: linked,
// it and the TLS, LDAP and Kerberos libraries behind it are loaded, relocated
// and initialised at every start of the game (about 5 MiB of memory and a
// quarter of the start-up time, as `make bench` showed), for a request that a
// game sends at most once. curl_global_init runs once, before any handle, and
// not concurrently.
class Curl {
public:
    // The library, loaded and initialised; throws ScorePostError when it cannot be.
    static const Curl &get()
    {
        static const Curl curl;
        if (!curl.error_.empty())
            throw ScorePostError(curl.error_);
        return curl;
    }
    ~Curl()
    {
        // The library stays mapped: unloading it at exit gains nothing.
        if (initialised_)
            global_cleanup();
    }
    Curl(const Curl &) = delete;
    Curl &operator=(const Curl &) = delete;

    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;

private:
    Curl()
    {
        library_ = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!library_) {
            error_ = std::string("libcurl could not be loaded: ") + dlerror();
            return;
        }
        decltype(&curl_global_init) global_init = nullptr;
        resolve(global_init, "curl_global_init");
        resolve(global_cleanup, "curl_global_cleanup");
        resolve(easy_init, "curl_easy_init");
        resolve(easy_setopt, "curl_easy_setopt");
        resolve(easy_perform, "curl_easy_perform");
        resolve(easy_cleanup, "curl_easy_cleanup");
        resolve(easy_strerror, "curl_easy_strerror");
        resolve(slist_append, "curl_slist_append");
        resolve(slist_free_all, "curl_slist_free_all");
        if (!error_.empty())
            return;
        if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
            error_ = std::string("libcurl could not start: ") + easy_strerror(code);
        else
            initialised_ = true;
    }

    template <typename Function>
    void resolve(Function &function, const char *name)
    {
        function = reinterpret_cast<Function>(dlsym(library_, name));
        if (!function && error_.empty())
            error_ = std::string("libcurl has no ") + name;
    }

    void *library_ = nullptr;
    decltype(&curl_global_cleanup) global_cleanup = nullptr;
    bool initialised_ = false;
    std::string error_;
};

struct EasyCleanup {
    void operator()(CURL *handle) const { Curl::get().easy_cleanup(handle); }
};
struct SlistFree {
    void operator()(curl_slist *list) const { Curl::get().slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;
using HeaderList = std::unique_ptr<curl_slist, SlistFree>;

template <typename Value>
void setOption(CURL *handle, CURLoption option, Value value)
{
    if (const CURLcode code = Curl::get().easy_setopt(handle, option, value); code != CURLE_OK)
        throw ScorePostError(std::string("libcurl refused an option: ") + Curl::get().easy_strerror(code));
}

void append(HeaderList &list, const std::string &line)
{
    // The head of the list changes only when the first entry is appended.
    curl_slist *head = Curl::get().slist_append(list.get(), line.c_str());
    if (!head)
        throw ScorePostError("out of memory for the request headers");
    if (!list)
        list.reset(head);
}

// The six header lines in their order. curl writes its own Host line right after
// the request line; "Host:" suppresses it, and ours rides in the Content-Length
// entry, which curl passes through verbatim, to keep its place.
HeaderList headerList(const ScoreAddress &address, std::size_t bodyLength)
{
    const auto lines = requestHeaderLines(address, bodyLength);
    HeaderList list;
    append(list, "Host:");
    append(list, lines[0]);
    append(list, lines[1]);
    append(list, lines[2] + "\r\n" + lines[3]);
    append(list, lines[4]);
    append(list, lines[5]);
    return list;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i])
            return false;
    }
    return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/x.y NNN[ reason]": the code, or nothing for a malformed line.
std::optional<int> statusCode(std::string_view line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return std::nullopt;
    const std::string_view code = line.substr(space + 1, 3);
    if (!isDigit(code[0]) || !isDigit(code[1]) || !isDigit(code[2]))
        return std::nullopt;
    if (line.size() > space + 4 && line[space + 4] != ' ')
        return std::nullopt;
    return (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
}

// What the callbacks learn of the answer while curl reads it.
struct Answer {
    explicit Answer(std::size_t maxBytes) : maxBytes(maxBytes) {}

    std::size_t maxBytes;
    bool statusLineSeen = false;
    std::optional<int> status;        // of the last status line; nothing when malformed
    std::optional<int> strayInterim;  // a 1xx other than 100 that came
    bool location = false;            // in the headers of the last answer
    bool headComplete = false;        // the last answer's empty line has come
    bool tooLarge = false;
    std::string body;

    bool acceptable() const
    {
        return status && *status >= 200 && *status <= 299 && !strayInterim && !location && headComplete;
    }
};

std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *userData)
{
    auto &answer = *static_cast<Answer *>(userData);
    const std::string_view line(data, size * count);
    if (startsWithIgnoringCase(line, "http/")) {
        // A new status line starts a new answer: "100 Continue" is followed by the real one.
        answer.statusLineSeen = true;
        answer.status = statusCode(line);
        answer.location = false;
        answer.headComplete = false;
        if (answer.status && *answer.status >= 101 && *answer.status <= 199 && !answer.strayInterim)
            answer.strayInterim = answer.status;
    } else if (startsWithIgnoringCase(line, "location:")) {
        answer.location = true;
    } else if (line == "\r\n" || line == "\n") {
        answer.headComplete = true;
    }
    return size * count;
}

std::size_t onBody(char *data, std::size_t size, std::size_t count, void *userData)
{
    auto &answer = *static_cast<Answer *>(userData);
    const std::size_t length = size * count;
    // Returning less than given stops the transfer: a refused answer is not read on.
    if (!answer.acceptable())
        return 0;
    if (answer.body.size() + length > answer.maxBytes) {
        answer.tooLarge = true;
        return 0;
    }
    answer.body.append(data, length);
    return length;
}

std::string curlFailure(CURLcode code, const char *errorBuffer)
{
    const char *detail = errorBuffer[0] != '\0' ? errorBuffer : Curl::get().easy_strerror(code);
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        return std::string("the score server could not be reached: ") + detail;
    case CURLE_OPERATION_TIMEDOUT:
        return std::string("the score server did not answer in time: ") + detail;
    default:
        return std::string("the score server's answer could not be read: ") + detail;
    }
}

// Accepts the answer or says why not.
void judge(CURLcode code, const Answer &answer, const char *errorBuffer)
{
    if (answer.tooLarge)
        throw ScorePostError("the score server's answer is longer than " + std::to_string(answer.maxBytes) + " bytes");
    if (!answer.statusLineSeen)
        throw ScorePostError(code != CURLE_OK ? curlFailure(code, errorBuffer)
                                              : std::string("the score server's answer has no status line"));
    if (!answer.status)
        throw ScorePostError("the score server's answer has a malformed status line");
    if (answer.strayInterim)
        throw ScorePostError("the score server answered with the interim status "
                             + std::to_string(*answer.strayInterim));
    if (*answer.status < 200 || *answer.status > 299)
        throw ScorePostError("the score server answered with status " + std::to_string(*answer.status));
    if (answer.location)
        throw ScorePostError("the score server answered with a redirection");
    // A body cut short of its Content-Length still counts: it is what the server said.
    if (code != CURLE_OK && code != CURLE_PARTIAL_FILE)
        throw ScorePostError(curlFailure(code, errorBuffer));
    if (!answer.headComplete)
        throw ScorePostError("the score server's answer ended inside its header");
}

} // namespace

std::string postScore(const Settings &settings, std::int32_t attempts, std::int32_t seconds,
                      std::string_view nameCp1252, const PostLimits &limits)
{
    if (!settings.canSendScore())
        throw ScorePostError("scores cannot be sent: the score server settings are missing or invalid");
    if (attempts < 0 || seconds < 0)
        throw ScorePostError("attempts and seconds must not be negative");
    const Curl &library = Curl::get();

    const ScoreAddress &address = *settings.scoreAddress;
    const std::string body = requestBody(attempts, seconds, nameCp1252, settings.ScoreCheckSecret);
    const std::string url = "http://" + address.host + ":" + std::to_string(address.port) + requestTarget(address);
    const HeaderList headers = headerList(address, body.size());

    const EasyHandle handle(library.easy_init());
    if (!handle)
        throw ScorePostError("libcurl could not create a transfer");
    CURL *curl = handle.get();
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Answer answer(limits.maxAnswerBytes);

    setOption(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    setOption(curl, CURLOPT_URL, url.c_str());
    setOption(curl, CURLOPT_PROTOCOLS_STR, "http");
    setOption(curl, CURLOPT_PATH_AS_IS, 1L); // the target goes out as written, "/../" included
    setOption(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
    setOption(curl, CURLOPT_HTTP09_ALLOWED, 0L);
    setOption(curl, CURLOPT_HTTPHEADER, headers.get());
    setOption(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    setOption(curl, CURLOPT_POSTFIELDS, body.c_str());
    setOption(curl, CURLOPT_PROXY, "");  // whatever http_proxy and friends say
    setOption(curl, CURLOPT_FOLLOWLOCATION, 0L);
    setOption(curl, CURLOPT_NOSIGNAL, 1L);
    setOption(curl, CURLOPT_CONNECTTIMEOUT_MS, std::max(1L, static_cast<long>(limits.connect.count())));
    setOption(curl, CURLOPT_TIMEOUT_MS, std::max(1L, static_cast<long>(limits.total.count())));
    setOption(curl, CURLOPT_HEADERFUNCTION, onHeader);
    setOption(curl, CURLOPT_HEADERDATA, &answer);
    setOption(curl, CURLOPT_WRITEFUNCTION, onBody);
    setOption(curl, CURLOPT_WRITEDATA, &answer);

    const CURLcode code = library.easy_perform(curl);
    judge(code, answer, errorBuffer);
    return std::move(answer.body);
}
