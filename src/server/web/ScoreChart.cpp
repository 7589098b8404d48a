#include "ScoreChart.h"

#include <algorithm>
#include <string_view>

namespace duplora::scores {

namespace {

// The drawing's own units; the picture scales with the page's width.
// Its text is 15 units high: at least 12 pixels wherever the picture is drawn
// 296 pixels wide or more (a phone's 360 pixels leave it about 330).
constexpr int Width = 370;
constexpr int RowHeight = 24;
constexpr int HeadHeight = 22;
constexpr int Baseline = 17;     // of a row's text, from its top
constexpr int LabelRight = 84;   // labels end here (right-aligned)
constexpr int BarLeft = 90;
constexpr int BarMax = 128;      // the band that holds most games
constexpr int MarkGap = 4;       // between a bar and its "du"
constexpr int ShareRight = 296;  // "12 %" ends here
constexpr int SumRight = 368;    // "bis hier" ends here

int percent(std::uint64_t part, std::uint64_t whole)
{
    return static_cast<int>((part * 200 + whole) / (whole * 2));  // rounded to the nearest
}

// A share in whole percent, never "0 %" for some games nor "100 %" for fewer than all.
std::string shareText(std::uint64_t part, std::uint64_t whole)
{
    const int rounded = percent(part, whole);
    if (part > 0 && rounded == 0)
        return "&lt; 1 %";
    if (part < whole && rounded == 100)
        return "&gt; 99 %";
    return std::to_string(rounded) + " %";
}

// "606", "12.345": thousands set apart by full stops.
std::string germanNumber(std::uint64_t value)
{
    std::string digits = std::to_string(value);
    for (std::size_t at = digits.size(); at > 3; at -= 3)
        digits.insert(at - 3, 1, '.');
    return digits;
}

// The number of games as the chart says it: exact below 1,000, else to two
// figures ("rund 12.000"), so that a new game seldom changes the page.
std::string gamesText(std::uint64_t total)
{
    if (total < 1000)
        return germanNumber(total) + (total == 1 ? " Spiel" : " Spielen");
    std::uint64_t unit = 1;
    while (total / unit >= 100)
        unit *= 10;
    return "rund " + germanNumber((total + unit / 2) / unit * unit) + " Spielen";
}

struct Axis {
    std::string_view id;           // for the ids of the title and description
    std::string_view heading;      // the figure's title
    std::string_view unitColumn;   // the table's first column
    std::string_view valueWord;    // "Versuchen", in the sentence under the figure
};

template <std::size_t N>
std::string bandLabel(const std::array<std::int32_t, N> &floors, std::size_t band, bool minutes)
{
    const std::int32_t low = floors[band];
    if (band + 1 == N)
        return "ab " + std::to_string(low) + (minutes ? " min" : "");
    if (band == 0 && !minutes)
        return "bis " + std::to_string(floors[1] - 1);
    if (minutes)
        return std::to_string(low) + "–" + std::to_string(floors[band + 1]) + " min";
    const std::int32_t high = floors[band + 1] - 1;
    return low == high ? std::to_string(low) : std::to_string(low) + "–" + std::to_string(high);
}

template <std::size_t N>
std::string figure(const Axis &axis, const std::array<std::int32_t, N> &floors,
                   const std::array<std::uint64_t, N> &counts, std::uint64_t total, bool minutes,
                   std::optional<std::size_t> yourBand)
{
    const std::uint64_t most = *std::max_element(counts.begin(), counts.end());
    const int height = HeadHeight + static_cast<int>(N) * RowHeight;
    const std::string titleId = std::string(axis.id) + "-titel";
    const std::string descId = std::string(axis.id) + "-text";

    // The band in which half of all games are reached.
    std::size_t median = 0;
    for (std::uint64_t sum = 0; median < N; ++median) {
        sum += counts[median];
        if (sum * 2 >= total)
            break;
    }
    std::string sentence = "Die Hälfte aller Spiele brauchte ";
    if (minutes)
        sentence += median + 1 < N ? "weniger als " + std::to_string(floors[median + 1]) + " Minuten."
                                   : "mindestens " + std::to_string(floors[median]) + " Minuten.";
    else
        sentence += median + 1 < N ? "höchstens " + std::to_string(floors[median + 1] - 1) + " " +
                                         std::string(axis.valueWord) + "."
                                   : "mindestens " + std::to_string(floors[median]) + " " +
                                         std::string(axis.valueWord) + ".";

    std::string youSentence;
    if (yourBand)
        youSentence = " Dein Spiel steht in der Zeile " + bandLabel(floors, *yourBand, minutes) + ".";

    // Columns of text, each in a group moved to where its right edge stands,
    // and all bars in one path: the drawing stays small.
    std::string labels = "<g transform=\"translate(" + std::to_string(LabelRight) + ")\"><text class=\"head\" y=\"16\">" +
                         std::string(axis.unitColumn) + "</text>";
    std::string shares = "<g transform=\"translate(" + std::to_string(ShareRight) +
                         ")\"><text class=\"head\" y=\"16\">Anteil</text>";
    std::string sums = "<g class=\"sum\" transform=\"translate(" + std::to_string(SumRight) +
                       ")\"><text y=\"16\">bis hier</text>";
    std::string bars;
    std::string yourBar;
    std::string mark;
    std::string rows;
    std::uint64_t sum = 0;
    for (std::size_t band = 0; band < N; ++band) {
        sum += counts[band];
        const int y = HeadHeight + static_cast<int>(band) * RowHeight;
        const int bar = most == 0 ? 0 : static_cast<int>((counts[band] * BarMax + most / 2) / most);
        const std::string label = bandLabel(floors, band, minutes);
        const std::string share = shareText(counts[band], total);
        const std::string upTo = shareText(sum, total);
        const std::string baseline = "<text y=\"" + std::to_string(y + Baseline) + "\">";
        labels += baseline + label + "</text>";
        shares += baseline + share + "</text>";
        sums += baseline + upTo + "</text>";
        const bool yours = yourBand == band;
        if (yours)
            mark = "<text class=\"you\" x=\"" + std::to_string(BarLeft + bar + MarkGap) + "\" y=\"" +
                   std::to_string(y + Baseline) + "\">du</text>";
        if (bar > 0) {
            // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict)
            // about a chain of + that starts with a short literal.
            std::string &path = yours ? yourBar : bars;
            path.append(1, 'M').append(std::to_string(BarLeft)).append(1, ' ').append(std::to_string(y + 4));
            path.append(1, 'h').append(std::to_string(bar)).append(1, 'v').append(std::to_string(RowHeight - 8));
            path.append("h-").append(std::to_string(bar)).append(1, 'z');
        }
        rows += std::string(yours ? "<tr class=\"you\"><td>" : "<tr><td>") + label + (yours ? " (du)" : "") +
                "</td><td>" + share + "</td><td>" + upTo + "</td></tr>\n";
    }
    std::string out = "<figure>\n<svg class=\"chart\" viewBox=\"0 0 " + std::to_string(Width) + " " +
                      std::to_string(height) + "\" role=\"img\" aria-labelledby=\"" + titleId + " " + descId +
                      "\">\n<title id=\"" + titleId + "\">" + std::string(axis.heading) + "</title>\n<desc id=\"" +
                      descId + "\">Aus " + gamesText(total) + ". " + sentence + youSentence + " Die Tabelle unter dem Bild nennt jede Zeile.</desc>\n";
    if (!bars.empty())
        out += "<path class=\"bar\" d=\"" + bars + "\"/>\n";
    if (!yourBar.empty())
        out += "<path class=\"bar you\" d=\"" + yourBar + "\"/>\n";
    out += mark;
    out += labels + "</g>\n" + shares + "</g>\n" + sums + "</g>\n";
    out += "</svg>\n<figcaption>" + sentence + " <span class=\"hint\">„bis hier“: so viele Spiele waren " +
           "höchstens so " + (minutes ? "lang" : "viele Versuche") + ".</span></figcaption>\n";
    out += "<details><summary>" + std::string(axis.heading) + " als Tabelle</summary>\n<table class=\"figures\">\n"
           "<thead><tr><th scope=\"col\">" + std::string(axis.unitColumn) +
           "</th><th scope=\"col\">Anteil</th><th scope=\"col\">bis hier</th></tr></thead>\n<tbody>\n" + rows +
           "</tbody>\n</table>\n</details>\n</figure>\n";
    return out;
}

} // namespace

std::string scoreChartHtml(const PlayBands &bands, std::optional<ChartMark> you)
{
    std::string out = "<section class=\"charts\" aria-labelledby=\"so-spielen-alle\">\n"
                      "<h2 id=\"so-spielen-alle\">So spielen alle</h2>\n";
    if (bands.total() == 0)
        return out + "<p class=\"empty\">Sobald die ersten Spiele eingetragen sind, steht hier, wie alle spielen.</p>\n"
                     "</section>\n";
    out += "<p class=\"total\">Gezählt aus " + gamesText(bands.total()) + ".</p>\n<div class=\"figures-row\">\n";
    out += figure({"versuche", "Spiele nach Versuchen", "Versuche", "Versuche"}, PlayBands::AttemptFloors, bands.byAttempts(), bands.total(),
                  false, you ? std::optional(PlayBands::attemptBand(you->attempts)) : std::nullopt);
    out += figure({"zeit", "Spiele nach Spielzeit", "Zeit", "Minuten"}, PlayBands::MinuteFloors, bands.byTime(), bands.total(), true,
                  you ? std::optional(PlayBands::timeBand(you->minutes)) : std::nullopt);
    return out + "</div>\n</section>\n";
}

} // namespace duplora::scores
