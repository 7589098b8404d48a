/*
 * Renders the service's counters as one text for a scraper. Events add to atomics from whichever
 * thread they happen on, and text() reads these together with the Gauges its caller has gathered,
 * appending metric after metric to one string. Each metric opens with header() and gets its lines
 * from sample(), histograms through DurationHistogram::write(). The version and start time are
 * plain fields, which is why they must be set before another thread can call text().
 */
#include "Metrics.h"

#include <algorithm>

#include <cstdio>

namespace duplora::scores {

namespace {

// Nine significant digits with no trailing zeros, so the bound 1.0 reads "1" and 0.00025 stays
// "0.00025".
std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// A moment in seconds since the epoch, to the millisecond (%g would round
// today's ten digits).
std::string timestamp(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// The format takes one HELP and one TYPE line per metric, ahead of its samples, so callers write
// the header once, outside their loops over labels.
void header(std::string &out, const char *name, const char *type, const char *help)
{
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// `labels` comes without braces and with its values already escaped: `route="post"` and 3 give
// `name{route="post"} 3`, while empty labels leave the bare name.
void sample(std::string &out, const std::string &name, const std::string &labels, const std::string &value)
{
    out += name;
    if (!labels.empty())
        out += "{" + labels + "}";
    out += ' ';
    out += value;
    out += '\n';
}

} // namespace

// make_unique value-initializes the array, so the counts start at 0. There is one counter per
// label, and postRejected() indexes without a check: a reason must be less than the number of
// labels.
Metrics::Metrics(std::span<const std::string_view> rejectionLabels)
    : rejectionLabels_(rejectionLabels.begin(), rejectionLabels.end()),
      rejected_(std::make_unique<std::atomic<std::uint64_t>[]>(rejectionLabels.size()))
{
}

void DurationHistogram::observe(std::chrono::nanoseconds duration)
{
    const double seconds = std::chrono::duration<double>(duration).count();
    std::size_t bucket = 0;
    // A bound belongs to its own bucket, as `le` (less or equal) demands. 3 ms passes the five
    // bounds up to 0.0025 and lands in bucket 5 (0.005); 3 s passes all 14 and lands in the extra
    // last bucket.
    while (bucket < Bounds.size() && seconds > Bounds[bucket])
        ++bucket;
    ++buckets_[bucket];
    // A negative duration adds 0; cast to unsigned it would add an enormous number.
    sumNanoseconds_ += static_cast<std::uint64_t>(duration.count() > 0 ? duration.count() : 0);
}

void DurationHistogram::write(std::string &out, const char *name, const std::string &labels) const
{
    const std::string separator = labels.empty() ? "" : ",";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i <= Bounds.size(); ++i) {
        // Buckets are stored apart but written as running totals, since each `le` line includes
        // the shorter durations: stored counts 2, 0, 1 come out as 2, 2, 3.
        cumulative += buckets_[i];
        const std::string bound = i < Bounds.size() ? number(Bounds[i]) : "+Inf";
        sample(out, std::string(name) + "_bucket", labels + separator + "le=\"" + bound + "\"",
               std::to_string(cumulative));
    }
    sample(out, std::string(name) + "_sum", labels, number(static_cast<double>(sumNanoseconds_) / 1e9));
    // Taken from the running total and not from a counter of its own, so it equals the +Inf line
    // even while other threads observe. The sum is read separately and may differ by an
    // observation in progress.
    sample(out, std::string(name) + "_count", labels, std::to_string(cumulative));
}

void Metrics::secretsMoved(std::span<const std::optional<std::size_t>> formerPosition)
{
    // The new counts are gathered in a copy because positions can swap: with formerPosition {1,
    // 0}, writing in place would overwrite the first count before the second position has read it.
    std::array<std::uint64_t, MaxSecrets> counts{};
    // A new secret, or one that stood at or beyond MaxSecrets and so had no count, starts at 0.
    for (std::size_t i = 0; i < std::min(formerPosition.size(), MaxSecrets); ++i)
        if (formerPosition[i] && *formerPosition[i] < MaxSecrets)
            counts[i] = acceptedBySecret_[*formerPosition[i]];
    // Writes every slot, so positions beyond the end of a shortened list fall back to 0.
    for (std::size_t i = 0; i < MaxSecrets; ++i)
        acceptedBySecret_[i] = counts[i];
}

namespace {

// A label's value with the characters the text format escapes.
std::string labelValue(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            escaped += '\\';
        // A raw line break would end the sample in the middle of its label, so it becomes a
        // backslash and an n.
        if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

// An unknown value drops the header too, so a scraper sees no such metric instead of a false 0.
void optionalGauge(std::string &out, const char *name, const char *help, const std::optional<std::uint64_t> &value)
{
    if (!value)
        return;
    header(out, name, "gauge", help);
    sample(out, name, "", std::to_string(*value));
}

} // namespace

// Each atomic is read on its own, so the text is no snapshot: a post counted meanwhile may show in
// one metric and not yet in another.
std::string Metrics::text(const Gauges &now) const
{
    std::string out;
    header(out, "duplora_scores_build_info", "gauge", "The program's version, as a label; always 1.");
    sample(out, "duplora_scores_build_info", "version=\"" + labelValue(version_) + "\"", "1");
    header(out, "process_start_time_seconds", "gauge", "When the process started, in seconds since the epoch.");
    sample(out, "process_start_time_seconds", "", timestamp(startSeconds_));
    // Kept in milliseconds and shown in seconds: 1500 reads "1.500". At 0 the metric is left out,
    // as it would otherwise claim a score at the epoch.
    if (const auto latest = lastAcceptedMs_.load(); latest > 0) {
        header(out, "duplora_scores_last_accepted_timestamp_seconds", "gauge",
               "When the latest score was accepted (by any instance), in seconds since the epoch.");
        sample(out, "duplora_scores_last_accepted_timestamp_seconds", "", timestamp(static_cast<double>(latest) / 1000));
    }
    header(out, "duplora_scores_posts_accepted_total", "counter", "Score posts stored and answered with 200.");
    sample(out, "duplora_scores_posts_accepted_total", "", std::to_string(accepted_));
    header(out, "duplora_scores_posts_accepted_by_secret_total", "counter",
           "Score posts stored, by the position of the secret their check matched (1: the secret file's first line).");
    // Positions count from 0 inside and from 1 in the label. Posts matched at position 16 or later
    // appear only in the total above, so these lines can add up to less than it.
    for (std::size_t i = 0; i < std::min(now.secrets, MaxSecrets); ++i)
        sample(out, "duplora_scores_posts_accepted_by_secret_total", "secret=\"" + std::to_string(i + 1) + "\"",
               std::to_string(acceptedBySecret_[i]));
    header(out, "duplora_scores_posts_duplicate_total", "counter",
           "Score posts answered like an earlier equal post and not stored again.");
    sample(out, "duplora_scores_posts_duplicate_total", "", std::to_string(duplicates_));
    header(out, "duplora_scores_posts_rejected_total", "counter", "Score posts refused, by reason.");
    // Label and counter share the reason's number as index, so the order of the labels given to
    // the constructor decides which count each one names.
    for (std::size_t i = 0; i < rejectionLabels_.size(); ++i)
        sample(out, "duplora_scores_posts_rejected_total",
               "reason=\"" + std::string(rejectionLabels_[i]) + "\"",
               std::to_string(rejected_[i]));
    header(out, "duplora_scores_request_duration_seconds", "histogram",
           "Time from a request's last byte read to its answer, by route.");
    // requestServed() indexes by the Route's value, so RouteNames must keep the enum's order and
    // have a name for each value below count_.
    for (std::size_t i = 0; i < latency_.size(); ++i)
        latency_[i].write(out, "duplora_scores_request_duration_seconds",
                          "route=\"" + std::string(RouteNames[i]) + "\"");
    header(out, "duplora_scores_open_connections", "gauge", "Client connections open now.");
    sample(out, "duplora_scores_open_connections", "", std::to_string(openConnections_));
    header(out, "duplora_scores_db_commit_duration_seconds", "histogram",
           "Duration of each database transaction that stores posts, fsync included.");
    commits_.write(out, "duplora_scores_db_commit_duration_seconds", "");
    header(out, "duplora_scores_db_committed_posts_total", "counter", "Posts carried by those transactions.");
    sample(out, "duplora_scores_db_committed_posts_total", "", std::to_string(committedPosts_));
    header(out, "duplora_scores_stored_scores", "gauge", "Scores in the database.");
    sample(out, "duplora_scores_stored_scores", "", std::to_string(now.storedScores));
    header(out, "duplora_scores_rate_limited_clients", "gauge",
           "Client addresses the rate limit keeps track of: those that posted in the last moments.");
    sample(out, "duplora_scores_rate_limited_clients", "", std::to_string(now.clientsTracked));
    optionalGauge(out, "duplora_scores_hidden_scores", "Scores an operator hid, kept in the database.",
                  now.hiddenScores);
    optionalGauge(out, "duplora_scores_db_size_bytes", "The database's size: the SQLite file, or the PostgreSQL database.",
                  now.databaseBytes);
    optionalGauge(out, "duplora_scores_db_wal_size_bytes", "The SQLite write-ahead log's size.", now.walBytes);
    optionalGauge(out, "duplora_scores_db_free_bytes",
                  "Space free to the service on the file system that holds the SQLite file.", now.freeBytes);
    // With no connections given, the header is left out as well, so it never stands without a
    // sample.
    if (!now.connections.empty()) {
        header(out, "duplora_scores_db_connection_up", "gauge",
               "Each database connection: 1 when it worked when last used, else 0.");
        for (const auto &[role, up] : now.connections)
            sample(out, "duplora_scores_db_connection_up", "connection=\"" + labelValue(role) + "\"", up ? "1" : "0");
    }
    return out;
}

} // namespace duplora::scores
