#include "RouteTable.h"
#include "ScoreRoutes.h"

#include "Cp1252.h"
#include "OpenScoreLedger.h"
#include "PageAssets.h"
#include "ScoreRequest.h"
#include "TempFolder.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

using namespace duplora::scores;

namespace http = boost::beast::http;

namespace {

HttpRequest request(http::verb method, std::string_view target)
{
    HttpRequest request{method, target, 11};
    request.set(http::field::host, "x");
    return request;
}

// The answer a table or the routes give at once (none of these waits on the store).
template <typename Routes>
HttpResponse answerOf(const Routes &routes, const HttpRequest &request)
{
    boost::asio::io_context context;
    const RequestContext requestContext{"client", false, context.get_executor()};
    std::optional<HttpResponse> answer;
    routes.dispatch(request, requestContext, [&](HttpResponse response) { answer = std::move(response); });
    context.run();
    if (!answer)
        throw std::logic_error("no answer");
    return std::move(*answer);
}

// An answer that comes later, from another thread (a post's, once stored).
// The context outlives the call, as a service's does: the other thread may
// still be inside its post() when the answer has been taken.
HttpResponse answerLater(const ScoreRoutes &routes, const HttpRequest &request)
{
    static boost::asio::io_context context;
    context.restart();
    auto guard = boost::asio::make_work_guard(context);
    std::optional<HttpResponse> answer;
    routes.dispatch(request, RequestContext{"client", false, context.get_executor()}, [&](HttpResponse response) {
        answer = std::move(response);
        guard.reset();
    });
    context.run();
    if (!answer)
        throw std::logic_error("no answer");
    return std::move(*answer);
}

} // namespace

// Whole paths and prefixes, tried in order; 405 names the route's methods.
TEST(RouteTable, findsTheRouteOrSaysWhyNot)
{
    RouteTable table;
    std::string called;
    const auto handler = [&](std::string name) {
        return [&called, name](const RouteTable::Call &call, Respond &respond) {
            called = name + ":" + std::string(call.rest);
            respond(HttpResponse{});
        };
    };
    table.add({http::verb::post}, "/a/post", RouteTable::Match::whole, Route::post, handler("post"));
    table.add({http::verb::get, http::verb::head}, "/a/", RouteTable::Match::whole, Route::page, handler("page"));
    table.add({http::verb::get, http::verb::head}, "/a/m/", RouteTable::Match::prefix, Route::page, handler("month"));

    struct Case {
        http::verb method;
        const char *target;
        unsigned status;
        const char *called;  // "" when no handler ran
        const char *allow;
    };
    const Case cases[] = {
        {http::verb::post, "/a/post", 200, "post:", ""},
        {http::verb::get, "/a/post", 405, "", "POST"},
        {http::verb::post, "/a/", 405, "", "GET, HEAD"},
        {http::verb::delete_, "/a/m/2026-11", 405, "", "GET, HEAD"},
        {http::verb::head, "/a/", 200, "page:", ""},
        {http::verb::get, "/a/?x=1", 200, "page:", ""},
        {http::verb::get, "/a/m/2026-11?limit=3", 200, "month:2026-11", ""},
        {http::verb::get, "/a/m", 404, "", ""},
        {http::verb::get, "/a", 404, "", ""},
        {http::verb::get, "/b/post", 404, "", ""},
        {http::verb::get, "http://x/a/", 400, "", ""},  // only a path is taken
        {http::verb::get, "*", 400, "", ""},
        // Routed on the path as it came: an escaped letter or "/" is no route's.
        {http::verb::post, "/a/%70ost", 404, "", ""},
        {http::verb::get, "/%61/", 404, "", ""},
        {http::verb::get, "/a%2f", 404, "", ""},
        {http::verb::get, "/a/m%2F2026-11", 404, "", ""},
        {http::verb::get, "/a/m/2026%2D11", 200, "month:2026%2D11", ""},  // and the month route refuses it
    };
    for (const auto &c : cases) {
        called.clear();
        const auto answer = answerOf(table, request(c.method, c.target));
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(called, c.called) << c.target;
        EXPECT_EQ(answer.allow, c.allow) << c.target;
        if (c.status != 200) {
            EXPECT_EQ(answer.contentType, PlainText) << c.target;
        }
    }
}

// The game shows these texts to the player in Windows-1252: every answer is
// its row's text in those bytes (German letters as single bytes, nothing
// else above ASCII), a sentence of its own that tells its reason apart from
// the others, with an error status and a label the metrics can carry. Only a
// body left unread (too large) or a stop closes the connection.
TEST(PostRejections, answersAreTheirRowsInWindows1252)
{
    const std::string_view germanLetters = "\xE4\xF6\xFC\xDF\xC4\xD6\xDC";
    std::set<std::string_view> texts, labels;
    for (std::size_t i = 0; i < PostRejections.size(); ++i) {
        const auto reason = static_cast<RejectReason>(i);
        const auto &row = postRejection(reason);
        const auto answer = refusal(reason);
        const std::string_view bytes = answer.body();
        SCOPED_TRACE(std::string(row.metric));
        EXPECT_EQ(cp1252ToUtf8(bytes), row.text);
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            EXPECT_TRUE((byte >= 0x20 && byte < 0x7F) || germanLetters.find(c) != std::string_view::npos)
                << "byte " << unsigned(byte);
        }
        EXPECT_TRUE(!bytes.empty() && bytes.front() >= 'A' && bytes.front() <= 'Z');
        EXPECT_TRUE(bytes.ends_with('.'));
        // Refused for the client's mistake: 4xx; for the service's state: 503.
        const bool serviceState = reason == RejectReason::shuttingDown || reason == RejectReason::storeFailed;
        EXPECT_EQ(answer.status, serviceState ? 503u : answer.status);
        EXPECT_TRUE(serviceState || (answer.status >= 400 && answer.status < 500)) << answer.status;
        EXPECT_EQ(answer.status, row.status);
        EXPECT_EQ(answer.contentType, PlainText);
        EXPECT_EQ(answer.route, Route::post);
        EXPECT_EQ(answer.closes, reason == RejectReason::tooLarge || reason == RejectReason::shuttingDown);
        EXPECT_FALSE(row.metric.empty());
        EXPECT_EQ(row.metric.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string_view::npos);
        EXPECT_TRUE(texts.insert(row.text).second) << "the same text as another reason";
        EXPECT_TRUE(labels.insert(row.metric).second) << "the same label as another reason";
    }
    // The bytes themselves, where the letters are not ASCII; and the name's
    // rule as the answer states it.
    EXPECT_EQ(refusal(RejectReason::tooLarge).body(), "Die Anfrage ist zu gro\xDF.");
    EXPECT_EQ(refusal(RejectReason::checkValue).body(), "Der Pr\xFC" "fwert stimmt nicht.");
    EXPECT_EQ(refusal(RejectReason::rateLimited).body(), "Zu viele Punktest\xE4nde, bitte sp\xE4ter noch einmal.");
    EXPECT_NE(postRejection(RejectReason::name).text.find("1 bis " + std::to_string(duplora::MaxNameLength)),
              std::string_view::npos);
    EXPECT_EQ(refusal(RejectReason::rateLimited).status, 429u);
    EXPECT_EQ(refusal(RejectReason::tooLarge).status, 413u);
}

class ScoreRoutesTest : public ::testing::Test {
protected:
    ScoreRoutesTest()
        : store(openScoreLedger(folder.file("scores.sqlite"), StoreOptions{{}, [] { return Now; }, {}})),
          board(*store, [] { return Now; }),
          metrics(PostRejectionLabels),
          log(LogLevel::error, nullFd),
          routes(options(), *store, board, metrics, log)
    {
    }
    ~ScoreRoutesTest() override
    {
        store->close();
        ::close(nullFd);
    }

    static ScoreRoutes::Options options()
    {
        ScoreRoutes::Options options;
        options.basePath = "/d/";
        options.secrets = std::make_shared<CheckSecrets>(std::vector<std::string>{"Geheim-123"});
        options.limits = {FewestAttempts, 10, 360000, 1800000};
        options.rateLimit = 1;
        options.rateBurst = 20;
        return options;
    }

    HttpResponse get(std::string_view target, std::string_view ifNoneMatch = {})
    {
        auto r = request(http::verb::get, target);
        if (!ifNoneMatch.empty())
            r.set(http::field::if_none_match, ifNoneMatch);
        return answerOf(routes, r);
    }

    static constexpr std::int64_t Now = 1'715'774'400'000;  // 2024-05-15 12:00 UTC
    TempFolder folder;
    int nullFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::unique_ptr<ScoreLedger> store;
    TopBoard board;
    Metrics metrics;
    ServiceLog log;
    ScoreRoutes routes;
};

// The pictures: a link naming this version may be kept for good, any other
// only for an hour; the tag spares the bytes.
TEST_F(ScoreRoutesTest, assetsAreKeptForGoodOnlyUnderTheirOwnVersion)
{
    const PageAsset &logo = *findPageAsset("logo.jpg");
    const std::string tag = "\"" + std::string(logo.version) + "\"";
    struct Case {
        std::string target;
        std::string ifNoneMatch;
        unsigned status;
        std::string_view cacheControl;
    };
    const Case cases[] = {
        {"/d/static/logo.jpg?v=" + std::string(logo.version), "", 200, "public, max-age=31536000, immutable"},
        {"/d/static/logo.jpg?v=0000000000000000", "", 200, "public, max-age=3600"},
        {"/d/static/logo.jpg", "", 200, "public, max-age=3600"},
        {"/d/static/logo.jpg", tag, 304, "public, max-age=3600"},
        {"/d/static/logo.jpg", "W/" + tag, 304, "public, max-age=3600"},
    };
    for (const auto &c : cases) {
        const auto answer = get(c.target, c.ifNoneMatch);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.cacheControl, c.cacheControl) << c.target;
        EXPECT_EQ(answer.etag, tag) << c.target;
        EXPECT_EQ(answer.contentType, logo.contentType) << c.target;
        EXPECT_EQ(answer.body(), c.status == 200 ? logo.bytes : std::string_view()) << c.target;
    }
    EXPECT_EQ(get("/d/static/").status, 404u);
    EXPECT_EQ(get("/d/static/../scores.sqlite").status, 404u);
}

// The month routes: a month page, the JSON of a month, and what is no month.
TEST_F(ScoreRoutesTest, monthRoutesTakeOnlyAMonth)
{
    struct Case {
        const char *target;
        unsigned status;
        std::string_view contentType;
    };
    const Case cases[] = {
        {"/d/monat/2024-05", 200, "text/html; charset=utf-8"},
        {"/d/monat/2023-12", 200, "text/html; charset=utf-8"},
        {"/d/api/top?month=2024-05&limit=5", 200, "application/json"},
        {"/d/monat/2024-5", 404, PlainText},
        {"/d/monat/2024-05/", 404, PlainText},
        {"/d/api/top?month=2024-13", 404, PlainText},
        {"/d/api/top?limit=101", 400, PlainText},
    };
    for (const auto &c : cases) {
        const auto answer = get(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_EQ(answer.contentType, c.contentType) << c.target;
    }
    // A page's tag answers 304 without its bytes.
    const auto page = get("/d/monat/2024-05");
    const auto again = get("/d/monat/2024-05", page.etag);
    EXPECT_EQ(again.status, 304u);
    EXPECT_TRUE(again.body().empty());
}

// A stored post's answer names the score's own page, at the address the game
// posted to; the page marks the score among its neighbours, and an id that
// is not a stored score's answers 404.
TEST_F(ScoreRoutesTest, aStoredPostLeadsToItsOwnPage)
{
    // As the service wires them: the chart hears of every stored score.
    store->subscribe({[this](const StoredScore &score) { board.noteAccepted(score); }, [] {}});
    std::string last;
    for (const char *name : {"Ben", "Mia", "Ida"}) {
        auto post = request(http::verb::post, "/d/vivara.php");
        post.set(http::field::host, "punkte.example.org:8080");
        post.set(http::field::content_type, "application/x-www-form-urlencoded");
        post.body() = ::requestBody(44, 73, name, "Geheim-123");
        post.prepare_payload();
        const auto answer = answerLater(routes, post);
        ASSERT_EQ(answer.status, 200u) << answer.body();
        last = std::string(answer.body());
    }
    // Equal games share a place, in the answer as on the page.
    EXPECT_EQ(last, "Danke, Ida! 44 Versuche in 01:13: Platz 1 von 3. http://punkte.example.org:8080/d/spiel/3");

    const auto page = get("/d/spiel/3");
    ASSERT_EQ(page.status, 200u);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    const std::string html(page.body());
    EXPECT_NE(html.find("<tr class=\"you\" aria-current=\"true\"><td class=\"podium\">1</td><td>Ida</td>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<tr><td class=\"podium\">1</td><td>Ben</td>"), std::string::npos);
    EXPECT_NE(html.find(">du</text>"), std::string::npos);
    EXPECT_EQ(get("/d/spiel/3", page.etag).status, 304u);

    for (const char *target : {"/d/spiel/4", "/d/spiel/03", "/d/spiel/", "/d/spiel/3/", "/d/spiel/x",
                               "/d/spiel/99999999999999999999"}) {
        const auto answer = get(target);
        EXPECT_EQ(answer.status, 404u) << target;
        EXPECT_EQ(answer.contentType, PlainText) << target;
    }
    // A Host the answer could not repeat safely leaves the page out.
    auto post = request(http::verb::post, "/d/vivara.php");
    post.set(http::field::host, "evil\"host");
    post.set(http::field::content_type, "application/x-www-form-urlencoded");
    post.body() = ::requestBody(50, 80, "Zo\xEB", "Geheim-123");
    post.prepare_payload();
    EXPECT_EQ(answerLater(routes, post).body(), "Danke, Zo\xEB! 50 Versuche in 01:20: Platz 4 von 4.");
}

// With /metrics served apart: the main routes answer it 404 and keep
// /healthz (a balancer checks there); the monitoring answers those two alone,
// at the root whatever the base path.
TEST_F(ScoreRoutesTest, metricsServedApartLeaveTheMainRoutes)
{
    auto apart = options();
    apart.metricsApart = true;
    const ScoreRoutes split(apart, *store, board, metrics, log);
    struct Case {
        const HttpHandler &handler;
        const char *target;
        unsigned status;
    };
    const Case cases[] = {
        {split, "/metrics", 404},          {split, "/healthz", 200},           {split, "/d/", 200},
        {split.monitoring(), "/metrics", 200}, {split.monitoring(), "/healthz", 200},
        {split.monitoring(), "/d/", 404},      {split.monitoring(), "/d/metrics", 404},
        {split.monitoring(), "/", 404},        {routes, "/metrics", 200},
        {routes.monitoring(), "/metrics", 200},
    };
    for (const auto &c : cases)
        EXPECT_EQ(answerOf(c.handler, request(http::verb::get, c.target)).status, c.status) << c.target;
    const auto text = answerOf(split.monitoring(), request(http::verb::get, "/metrics"));
    EXPECT_NE(text.body().find("duplora_scores_stored_scores "), std::string_view::npos);
    EXPECT_EQ(answerOf(split.monitoring(), request(http::verb::post, "/metrics")).status, 405u);
}

// api/stats: the games and names of today, this week and this month, local
// time; read anew when the day turns, kept in between; its tag spares the bytes.
TEST_F(ScoreRoutesTest, statsCountTodayThisWeekAndThisMonth)
{
    std::atomic<std::int64_t> clock{Now};  // a Wednesday
    auto withClock = options();
    withClock.now = [&clock] { return clock.load(); };
    const ScoreRoutes counting(withClock, *store, board, metrics, log);
    const auto stats = [&](std::string_view ifNoneMatch = {}) {
        auto r = request(http::verb::get, "/d/api/stats");
        if (!ifNoneMatch.empty())
            r.set(http::field::if_none_match, ifNoneMatch);
        return answerLater(counting, r);
    };
    const auto empty = stats();
    ASSERT_EQ(empty.status, 200u) << empty.body();
    EXPECT_EQ(empty.contentType, "application/json");
    EXPECT_EQ(empty.body(), R"({"zone":"MEZ/MESZ","today":{"from":"2024-05-15","games":0,"names":0},)"
                            R"("week":{"from":"2024-05-13","games":0,"names":0},)"
                            R"("month":{"from":"2024-05-01","games":0,"names":0}})");

    for (const auto &[name, attempts] : {std::pair("Ben", 44), std::pair("Mia", 45), std::pair("Ben", 46)}) {
        auto post = request(http::verb::post, "/d/vivara.php");
        post.set(http::field::content_type, "application/x-www-form-urlencoded");
        post.body() = ::requestBody(attempts, 73, name, "Geheim-123");
        post.prepare_payload();
        ASSERT_EQ(answerLater(counting, post).status, 200u);
    }
    EXPECT_EQ(stats().body(), empty.body()) << "kept for a few seconds";
    EXPECT_EQ(stats(empty.etag).status, 304u);

    clock = Now + 24 * 3'600'000;  // Thursday: the day turned
    const auto thursday = stats();
    EXPECT_EQ(thursday.body(), R"({"zone":"MEZ/MESZ","today":{"from":"2024-05-16","games":0,"names":0},)"
                               R"("week":{"from":"2024-05-13","games":3,"names":2},)"
                               R"("month":{"from":"2024-05-01","games":3,"names":2}})");
    EXPECT_NE(thursday.etag, empty.etag);
    EXPECT_EQ(answerOf(routes, request(http::verb::post, "/d/api/stats")).status, 405u);
}

// Every route that reads takes GET and HEAD only; Allow says so.
TEST_F(ScoreRoutesTest, readingRoutesRefuseOtherMethodsWithAllow)
{
    for (const char *target : {"/d/", "/d/highscore", "/d/top100", "/d/api/top", "/d/monat/2024-05",
                               "/d/static/logo.jpg", "/healthz", "/metrics"}) {
        const auto answer = answerOf(routes, request(http::verb::post, target));
        EXPECT_EQ(answer.status, 405u) << target;
        EXPECT_EQ(answer.allow, "GET, HEAD") << target;
        EXPECT_EQ(answerOf(routes, request(http::verb::head, target)).status, 200u) << target;
    }
    const auto post = answerOf(routes, request(http::verb::get, "/d/vivara.php"));
    EXPECT_EQ(post.allow, "POST");
    EXPECT_EQ(get("/vivara.php").status, 404u);  // not under the base path
}
