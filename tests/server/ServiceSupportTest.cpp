// The service's small parts: the rate limiter, the metrics text, the request
// log's escaping and its repeated lines, the client address the rate limit counts and the health
// asked in the background.
#include "ClientAddress.h"
#include "HealthWatch.h"
#include "Metrics.h"
#include "PostRejections.h"
#include "RateLimiter.h"
#include "ServiceLog.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace duplora::scores;

using namespace std::chrono_literals;

TEST(RateLimiter, burstThenTheRateThenRefilled)
{
    // Two requests a second with a burst of three. The times are passed in, so the test never
    // sleeps and does not depend on the machine's speed.
    RateLimiter limiter(2.0, 3.0);
    const auto start = RateLimiter::Clock::now();
    EXPECT_TRUE(limiter.allow("a", start));
    EXPECT_TRUE(limiter.allow("a", start));
    EXPECT_TRUE(limiter.allow("a", start));
    EXPECT_FALSE(limiter.allow("a", start));
    EXPECT_TRUE(limiter.allow("b", start));  // each client has its own bucket
    // After 400 ms at 2 a second 0.8 of a request has come back, too little for one. The refusal
    // costs nothing, so at 500 ms exactly one is there, and it is used up at once.
    EXPECT_FALSE(limiter.allow("a", start + 400ms));
    EXPECT_TRUE(limiter.allow("a", start + 500ms));  // 2 a second
    EXPECT_FALSE(limiter.allow("a", start + 500ms));
    // Refilled buckets are forgotten at the next sweep.
    EXPECT_TRUE(limiter.allow("c", start + 1h));
    // An hour later the buckets of a and b are full again and hold nothing worth keeping; c has
    // just spent one and stays.
    EXPECT_EQ(limiter.trackedClients(), 1u);
}

TEST(Metrics, histogramsAreCumulativeAndEveryReasonIsListed)
{
    Metrics metrics(PostRejectionLabels);
    // The three durations fall into different buckets, and each bucket also counts the shorter
    // ones: 200 µs is in the first, 3 ms makes it 2 at 0.005, and 10 s appears only in +Inf.
    // Together they are 10.0032 seconds.
    metrics.requestServed(Route::post, 200us);
    metrics.requestServed(Route::post, 3ms);
    metrics.requestServed(Route::post, 10s);
    // The reason is passed as an index into the labels given to the constructor, so RejectReason
    // and PostRejectionLabels must keep the same order. A reason that never occurred is still
    // listed, with 0.
    metrics.postRejected(static_cast<std::size_t>(RejectReason::checkValue));
    metrics.postAccepted();
    const std::string text = metrics.text({7, 3});
    for (const char *line : {
             "duplora_scores_request_duration_seconds_bucket{route=\"post\",le=\"0.00025\"} 1\n",
             "duplora_scores_request_duration_seconds_bucket{route=\"post\",le=\"0.005\"} 2\n",
             "duplora_scores_request_duration_seconds_bucket{route=\"post\",le=\"+Inf\"} 3\n",
             "duplora_scores_request_duration_seconds_count{route=\"post\"} 3\n",
             "duplora_scores_request_duration_seconds_sum{route=\"post\"} 10.0032\n",
             "duplora_scores_posts_rejected_total{reason=\"check_value\"} 1\n",
             "duplora_scores_posts_rejected_total{reason=\"rate_limited\"} 0\n",
             "duplora_scores_posts_accepted_total 1\n",
             "duplora_scores_stored_scores 7\n",
             "duplora_scores_rate_limited_clients 3\n",
             "# TYPE duplora_scores_db_commit_duration_seconds histogram\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

// The process's facts and the database's gauges: the latest accepted score
// never goes back (another instance's older score heard late), and a gauge
// not known is left out rather than shown as 0.
TEST(Metrics, processFactsAndTheDatabasesGauges)
{
    Metrics metrics(PostRejectionLabels);
    // The quotes in the version have to come out escaped, since the version stands inside a quoted
    // label value.
    metrics.describeProcess("1.2 \"beta\"", 1'766'000'000.25);
    const std::string empty = metrics.text({});
    EXPECT_NE(empty.find("duplora_scores_build_info{version=\"1.2 \\\"beta\\\"\"} 1\n"), std::string::npos) << empty;
    EXPECT_NE(empty.find("\nprocess_start_time_seconds 1766000000.250\n"), std::string::npos);
    for (const char *absent : {"duplora_scores_last_accepted_timestamp_seconds", "duplora_scores_hidden_scores",
                               "duplora_scores_db_size_bytes", "duplora_scores_db_wal_size_bytes",
                               "duplora_scores_db_free_bytes", "duplora_scores_db_connection_up"})
        EXPECT_EQ(empty.find(absent), std::string::npos) << absent;

    // Times are given in milliseconds and shown in seconds with three decimals. The second call is
    // about 50 seconds older than the first and must not replace it.
    metrics.noteAccepted(1'766'000'100'123);
    metrics.noteAccepted(1'766'000'050'000);
    Metrics::Gauges now;
    // The zeros set here are known values and must be printed, unlike the gauges left unset above.
    // The large byte count has to appear with all its digits, not in exponent form.
    now.hiddenScores = 0;
    now.databaseBytes = 4096;
    now.walBytes = 0;
    now.freeBytes = 123'456'789'012;
    now.connections = {{"writer", true}, {"reader", false}, {"listener", true}};
    const std::string text = metrics.text(now);
    // The leading line break ties a match to the start of a line, so a # TYPE line with the same
    // name does not satisfy it.
    for (const char *line : {
             "\nduplora_scores_last_accepted_timestamp_seconds 1766000100.123\n",
             "\nduplora_scores_hidden_scores 0\n",
             "\nduplora_scores_db_size_bytes 4096\n",
             "\nduplora_scores_db_wal_size_bytes 0\n",
             "\nduplora_scores_db_free_bytes 123456789012\n",
             "\nduplora_scores_db_connection_up{connection=\"writer\"} 1\n",
             "\nduplora_scores_db_connection_up{connection=\"reader\"} 0\n",
             "\nduplora_scores_db_connection_up{connection=\"listener\"} 1\n",
             "# TYPE duplora_scores_db_free_bytes gauge\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
}

TEST(ServiceLog, requestLineCannotForgeLogLines)
{
    // The backslash is escaped as well; otherwise a path containing the typed characters \x0A
    // would look the same in the log as one with a real line feed.
    EXPECT_EQ(ServiceLog::escaped("/a\r\nb\"c\\d\x7F\xC3"), "/a\\x0D\\x0Ab\\x22c\\x5Cd\\x7F\\xC3");
}

// An outage refuses thousands of posts a second: a line a second, with the
// number of those left out.
TEST(RepeatedLine, aLineASecondWithTheCountLeftOut)
{
    RepeatedLine line;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(line.take("lost", start), "lost");
    // The 41 calls end at 820 ms, inside the first second, so each is only counted.
    for (int i = 1; i <= 41; ++i)
        EXPECT_EQ(line.take("lost", start + i * 20ms), std::nullopt);
    // The second runs from the last line written, and the count starts anew with each one: 1500 ms
    // is only half a second after this line, so that call is left out and becomes the "1 more" at
    // 10 s. The wording of the line makes no difference.
    EXPECT_EQ(line.take("lost again", start + 1s), "lost again (41 more like it since the last line)");
    EXPECT_EQ(line.take("lost", start + 1500ms), std::nullopt);
    EXPECT_EQ(line.take("back", start + 10s), "back (1 more like it since the last line)");
}

TEST(ClientAddress, ipv4AndTheIpv6Slash64)
{
    using boost::asio::ip::make_address;
    using Endpoint = boost::asio::ip::tcp::endpoint;
    EXPECT_EQ(rateLimitKey(Endpoint(make_address("192.0.2.7"), 1)), "192.0.2.7");
    // An IPv4 address mapped into IPv6 must share its key with the plain form, or one client would
    // have two buckets.
    EXPECT_EQ(rateLimitKey(Endpoint(make_address("::ffff:192.0.2.7"), 1)), "192.0.2.7");
    // The key keeps the first four groups of the address, so the two addresses here, which differ
    // only after them, are counted as one client.
    EXPECT_EQ(rateLimitKey(Endpoint(make_address("2001:db8:1:2:3:4:5:6"), 1)), "2001:db8:1:2::/64");
    EXPECT_EQ(rateLimitKey(Endpoint(make_address("2001:db8:1:2:ffff::1"), 1)), "2001:db8:1:2::/64");
}

namespace {

// A health probe that blocks until the test lets it answer.
class SlowProbe {
public:
    bool operator()()
    {
        std::unique_lock lock(mutex);
        // Set only when this call is about to wait, and announced before waiting, so that
        // waitUntilAProbeHangs() returns once a probe is really held up. The wait releases the
        // mutex, which lets the test call the other methods meanwhile.
        hanging = !open;
        changed.notify_all();
        changed.wait(lock, [this] { return open; });
        hanging = false;
        return answer;
    }

    // Probes hang from now on, until answerAll().
    void block()
    {
        std::lock_guard lock(mutex);
        open = false;
    }
    void waitUntilAProbeHangs()
    {
        std::unique_lock lock(mutex);
        changed.wait(lock, [this] { return hanging; });
    }
    void answerAll(bool value)
    {
        std::lock_guard lock(mutex);
        answer = value;
        // Stays open until the next block(), so the held probe and those after it give the same
        // answer.
        open = true;
        changed.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool open = true;
    bool hanging = false;
    bool answer = true;
};

} // namespace

TEST(HealthWatch, answersFromTheLastProbeWhileTheNextOneHangs)
{
    // Declared before the watch and so destroyed after it, because the watch's probe refers to it.
    SlowProbe store;
    duplora::scores::HealthWatch watch([&store] { return store(); }, 1ms);
    EXPECT_TRUE(watch.healthy());
    store.block();
    store.waitUntilAProbeHangs();
    EXPECT_TRUE(watch.healthy());  // answered without waiting for it
    store.answerAll(false);
    // The new answer reaches the watch in the background at a time the test cannot know, so it
    // polls. There is no time limit: if the answer never changed, the test would hang here.
    while (watch.healthy())
        std::this_thread::yield();
    EXPECT_FALSE(watch.healthy());
    store.answerAll(true);
    while (!watch.healthy())
        std::this_thread::yield();
}
