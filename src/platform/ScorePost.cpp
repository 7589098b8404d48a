#include "ScorePost.h"

#include "AnswerReading.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>

// How the request travels. libcurl resolves the name and makes the connection
// (CURLOPT_CONNECT_ONLY); we write the request and read the answer ourselves,
// through curl_easy_send and curl_easy_recv. Both are fixed to the byte by the
// score server's protocol, and libcurl's own HTTP would differ in each: it
// writes header entries in an order of its own (the Host line first), and it
// reads answers by HTTP's rules where the score server's rule (ScoreAnswer)
// says otherwise: it decodes gzip and deflate, refuses a Content-Length that is
// no number, and prefers chunked to a Content-Length. CURLOPT_QUICK_EXIT makes
// libcurl abandon a name lookup that the connect bound gave up on, instead of
// joining its thread, so that a silent name server costs no more than the bound.

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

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
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_send) easy_send = nullptr;
    decltype(&curl_easy_recv) easy_recv = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;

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
        resolve(easy_getinfo, "curl_easy_getinfo");
        resolve(easy_send, "curl_easy_send");
        resolve(easy_recv, "curl_easy_recv");
        resolve(easy_cleanup, "curl_easy_cleanup");
        resolve(easy_strerror, "curl_easy_strerror");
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

// Milliseconds left until the deadline, for poll: 0 once it has passed.
int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
}

// One TCP connection to the score server, made by libcurl; closed when it ends.
class Connection {
public:
    // Resolves the name and connects within the bound; throws ScorePostError.
    Connection(const ScoreAddress &address, milliseconds bound)
        : curl_(Curl::get())
        , handle_(curl_.easy_init())
    {
        if (!handle_)
            throw ScorePostError("libcurl could not create a transfer");
        const std::string url = "http://" + address.host + ":" + std::to_string(address.port) + "/";
        setOption(CURLOPT_ERRORBUFFER, errors_.data());
        setOption(CURLOPT_URL, url.c_str());
        setOption(CURLOPT_PROTOCOLS_STR, "http");
        setOption(CURLOPT_CONNECT_ONLY, 1L);
        setOption(CURLOPT_PROXY, ""); // whatever http_proxy and friends say
        setOption(CURLOPT_NOSIGNAL, 1L);
        setOption(CURLOPT_QUICK_EXIT, 1L);
        setOption(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(bound.count()));
        if (const CURLcode code = curl_.easy_perform(handle_.get()); code != CURLE_OK)
            throw ScorePostError(connectFailure(code));
        if (curl_.easy_getinfo(handle_.get(), CURLINFO_ACTIVESOCKET, &socket_) != CURLE_OK
            || socket_ == CURL_SOCKET_BAD)
            throw ScorePostError("libcurl made no connection to the score server");
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    void send(std::string_view bytes, Clock::time_point deadline)
    {
        while (!bytes.empty()) {
            std::size_t sent = 0;
            const CURLcode code = curl_.easy_send(handle_.get(), bytes.data(), bytes.size(), &sent);
            if (code == CURLE_AGAIN) {
                if (!waitFor(POLLOUT, deadline))
                    throw ScorePostError("the score server did not take the request in time");
                continue;
            }
            if (code != CURLE_OK)
                throw ScorePostError("the connection to the score server broke while the request was sent: "
                                     + detail(code));
            bytes.remove_prefix(sent);
        }
    }

    // Reads what arrives next into buffer: its length, or 0 when the server has
    // closed the connection.
    std::size_t receive(char *buffer, std::size_t size, Clock::time_point deadline)
    {
        while (true) {
            std::size_t received = 0;
            const CURLcode code = curl_.easy_recv(handle_.get(), buffer, size, &received);
            if (code == CURLE_OK)
                return received;
            if (code != CURLE_AGAIN)
                throw ScorePostError("the connection to the score server broke while the answer was read: "
                                     + detail(code));
            if (!waitFor(POLLIN, deadline))
                throw ScorePostError("the score server did not answer in time");
        }
    }

private:
    struct EasyCleanup {
        void operator()(CURL *handle) const { Curl::get().easy_cleanup(handle); }
    };

    template <typename Value>
    void setOption(CURLoption option, Value value)
    {
        if (const CURLcode code = curl_.easy_setopt(handle_.get(), option, value); code != CURLE_OK)
            throw ScorePostError(std::string("libcurl refused an option: ") + curl_.easy_strerror(code));
    }

    // False when the deadline passed first.
    bool waitFor(short events, Clock::time_point deadline) const
    {
        pollfd fd{socket_, events, 0};
        while (true) {
            const int ready = ::poll(&fd, 1, millisecondsUntil(deadline));
            if (ready < 0 && errno == EINTR)
                continue;
            // An error is for the next send or receive to report.
            return ready != 0;
        }
    }

    std::string detail(CURLcode code) const
    {
        return errors_[0] != '\0' ? std::string(errors_.data()) : std::string(curl_.easy_strerror(code));
    }

    std::string connectFailure(CURLcode code) const
    {
        switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return "the score server's name could not be resolved: " + detail(code);
        case CURLE_OPERATION_TIMEDOUT:
            return "the score server could not be reached in time: " + detail(code);
        default:
            return "the score server could not be reached: " + detail(code);
        }
    }

    const Curl &curl_;
    std::unique_ptr<CURL, EasyCleanup> handle_;
    std::array<char, CURL_ERROR_SIZE> errors_{};
    curl_socket_t socket_ = CURL_SOCKET_BAD;
};

} // namespace

std::string sendScoreRequest(const ScoreAddress &address, const ScoreRequest &request, const PostLimits &limits)
{
    const milliseconds total = std::max(limits.total, milliseconds(1));
    const Clock::time_point deadline = Clock::now() + total;
    Connection connection(address, std::clamp(limits.connect, milliseconds(1), total));
    connection.send(request.bytes(), deadline);

    return readScoreAnswer(limits.maxAnswerBytes,
                           [&](char *data, std::size_t size) { return connection.receive(data, size, deadline); });
}
