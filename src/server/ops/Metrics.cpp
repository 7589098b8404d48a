#include "Metrics.h"

#include <algorithm>

#include <cstdio>

namespace duplora::scores {

namespace {

std::string number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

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

Metrics::Metrics(std::span<const std::string_view> rejectionLabels)
    : rejectionLabels_(rejectionLabels.begin(), rejectionLabels.end()),
      rejected_(std::make_unique<std::atomic<std::uint64_t>[]>(rejectionLabels.size()))
{
}

void DurationHistogram::observe(std::chrono::nanoseconds duration)
{
    const double seconds = std::chrono::duration<double>(duration).count();
    std::size_t bucket = 0;
    while (bucket < Bounds.size() && seconds > Bounds[bucket])
        ++bucket;
    ++buckets_[bucket];
    sumNanoseconds_ += static_cast<std::uint64_t>(duration.count() > 0 ? duration.count() : 0);
}

void DurationHistogram::write(std::string &out, const char *name, const std::string &labels) const
{
    const std::string separator = labels.empty() ? "" : ",";
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i <= Bounds.size(); ++i) {
        cumulative += buckets_[i];
        const std::string bound = i < Bounds.size() ? number(Bounds[i]) : "+Inf";
        sample(out, std::string(name) + "_bucket", labels + separator + "le=\"" + bound + "\"",
               std::to_string(cumulative));
    }
    sample(out, std::string(name) + "_sum", labels, number(static_cast<double>(sumNanoseconds_) / 1e9));
    sample(out, std::string(name) + "_count", labels, std::to_string(cumulative));
}

void Metrics::secretsMoved(std::span<const std::optional<std::size_t>> formerPosition)
{
    std::array<std::uint64_t, MaxSecrets> counts{};
    for (std::size_t i = 0; i < std::min(formerPosition.size(), MaxSecrets); ++i)
        if (formerPosition[i] && *formerPosition[i] < MaxSecrets)
            counts[i] = acceptedBySecret_[*formerPosition[i]];
    for (std::size_t i = 0; i < MaxSecrets; ++i)
        acceptedBySecret_[i] = counts[i];
}

std::string Metrics::text(const Gauges &now) const
{
    std::string out;
    header(out, "duplora_scores_posts_accepted_total", "counter", "Score posts stored and answered with 200.");
    sample(out, "duplora_scores_posts_accepted_total", "", std::to_string(accepted_));
    header(out, "duplora_scores_posts_accepted_by_secret_total", "counter",
           "Score posts stored, by the position of the secret their check matched (1: the secret file's first line).");
    for (std::size_t i = 0; i < std::min(now.secrets, MaxSecrets); ++i)
        sample(out, "duplora_scores_posts_accepted_by_secret_total", "secret=\"" + std::to_string(i + 1) + "\"",
               std::to_string(acceptedBySecret_[i]));
    header(out, "duplora_scores_posts_duplicate_total", "counter",
           "Score posts answered like an earlier equal post and not stored again.");
    sample(out, "duplora_scores_posts_duplicate_total", "", std::to_string(duplicates_));
    header(out, "duplora_scores_posts_rejected_total", "counter", "Score posts refused, by reason.");
    for (std::size_t i = 0; i < rejectionLabels_.size(); ++i)
        sample(out, "duplora_scores_posts_rejected_total",
               "reason=\"" + std::string(rejectionLabels_[i]) + "\"",
               std::to_string(rejected_[i]));
    header(out, "duplora_scores_request_duration_seconds", "histogram",
           "Time from a request's last byte read to its answer, by route.");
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
    return out;
}

} // namespace duplora::scores
