/*
 * Builds the two HTML pages, the main list and the list of one month, as strings from the data
 * handed in; it reads no store and keeps nothing between calls. Both run through the same steps:
 * head() opens the document up to its main element, the helpers append sections to `page`, and
 * Footer closes what head() opened. The order of the calls is therefore the order on the page.
 * Links are relative, so each page passes its own way to the base: "" for the main page, "../" for
 * a month's page.
 */
#include "TopPage.h"

#include "Cp1252.h"
#include "PageAssets.h"
#include "Pages.h"
#include "ScorePostCheck.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <optional>

namespace {

// Tied to PageListLength in TopBoard, which reads that many scores for other months and drops a
// rendered page only when a new score lands within them. A larger number here alone would leave
// pages out of date and months cut short.
constexpr std::size_t ListLength = 10;

// Colours from the game's windows: the frame's dark blue and the windows'
// lavender, with the logo's gold line. Every text colour keeps a contrast of
// at least 4.5:1 to what it stands on, in both variants.
constexpr const char *StyleSheet = R"css(
:root{color-scheme:light dark;--navy:#2c4773;--lavender:#b8b9e7;--gold:#e3b94c;
--bg:#eceefa;--fg:#1a2340;--surface:#fff;--rule:#d4d6ef;--zebra:#f5f5fd;--th-bg:#b8b9e7;--th-fg:#1a2340;
--link:#2c4773;--bar:#2c4773;--muted:#4a5275}
@media (prefers-color-scheme:dark){:root{--bg:#10172a;--fg:#e8e9f8;--surface:#1a2540;--rule:#34406a;
--zebra:#1f2b4a;--th-bg:#2c4773;--th-fg:#fff;--link:#c9cbf5;--bar:#b8b9e7;--muted:#b9bddb}}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0;background:var(--bg);color:var(--fg);line-height:1.45;
font-family:system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans","DejaVu Sans",sans-serif}
a{color:var(--link)}
.band{background:var(--navy);border-bottom:4px solid var(--gold)}
.band div{max-width:68rem;margin:0 auto;padding:.4rem .75rem}
.band img{display:block;height:61px;width:auto}
main{max-width:68rem;margin:0 auto;padding:.25rem .75rem 1.5rem}
h1{font-size:1.6rem;line-height:1.2;margin:1rem 0 .25rem;display:flex;align-items:center;gap:.6rem}
h1 img{width:32px;height:32px;border-radius:4px;flex:none}
h2{font-size:1.2rem;margin:.25rem 0 .5rem}
.lead{margin:.25rem 0 1rem;color:var(--muted)}
section,nav{background:var(--surface);border-radius:.6rem;padding:.75rem;margin:0 0 1rem;
box-shadow:0 1px 3px rgba(16,23,42,.18)}
.lists{display:grid;gap:0 1rem;grid-template-columns:repeat(auto-fit,minmax(min(100%,28rem),1fr))}
table{border-collapse:collapse;width:100%}
th,td{padding:.35rem .4rem;border-bottom:1px solid var(--rule);vertical-align:top}
th{background:var(--th-bg);color:var(--th-fg);font-weight:600;text-align:right}
td{text-align:right;font-variant-numeric:tabular-nums;white-space:nowrap}
tbody tr:nth-child(even){background:var(--zebra)}
.scores th,.scores td{width:1%}
.scores th:nth-child(2),.scores td:nth-child(2){text-align:left;white-space:normal;overflow-wrap:anywhere;width:auto}
.scores tbody tr:nth-child(-n+3) td:first-child{font-weight:700}
.empty{margin:.25rem 0;font-style:italic}
.months ul{list-style:none;margin:0;padding:0;display:flex;flex-wrap:wrap;gap:.4rem}
.months a{display:inline-block;padding:.3rem .7rem;border:1px solid var(--rule);border-radius:1rem;text-decoration:none}
.months a:hover,.months a:focus{text-decoration:underline}
.months a[aria-current]{background:var(--th-bg);color:var(--th-fg);font-weight:600}
.figures-row{display:grid;gap:1rem;grid-template-columns:repeat(auto-fit,minmax(min(100%,19rem),1fr))}
figure{margin:0}
svg.chart{display:block;width:100%;max-width:28rem;height:auto;font-size:12px;font-variant-numeric:tabular-nums}
svg.chart text{fill:currentColor;text-anchor:end}
svg.chart .head{font-weight:600}
svg.chart .bar{fill:var(--bar)}
svg.chart .sum{font-weight:600}
figcaption{margin:.3rem 0;font-size:.95rem}
.hint{color:var(--muted)}
details{margin:.3rem 0}
summary{cursor:pointer;color:var(--link)}
.figures td:first-child,.figures th:first-child{text-align:left}
footer{max-width:68rem;margin:0 auto;padding:0 .75rem 2rem;color:var(--muted);font-size:.9rem}
@media (max-width:30rem){body{font-size:.875rem}main{padding:.25rem .5rem 1rem}section,nav{padding:.5rem}
th,td{padding:.3rem .25rem}h1{font-size:1.35rem}}
@media print{:root{--bg:#fff;--fg:#000;--surface:#fff;--rule:#999;--zebra:#fff;--th-bg:#fff;--th-fg:#000;
--link:#000;--bar:#555;--muted:#333}
.band{background:none;border-bottom:2px solid #000}.band img{height:40px}
section,nav{box-shadow:none;padding:0;break-inside:avoid}.months,details,.hint{display:none}
th{border-bottom:2px solid #000}}
)css";

// Gives the day in the server's time zone, as the footer tells the reader. localtime_r fills a
// local struct, where localtime would share one buffer between threads.
std::string localDate(std::int64_t ms)
{
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    // tm_mon counts from 0 and tm_year from 1900, so 0 and 100 print as month 01 and year 2000.
    std::snprintf(text, sizeof text, "%02d.%02d.%04d", local.tm_mday, local.tm_mon + 1, local.tm_year + 1900);
    return text;
}

// `root`: the way from this page to <base>, "" or "../".
std::string head(const std::string &title, const std::string &root)
{
    // The title goes in unescaped, so callers must pass text that is fit for HTML. The style sheet
    // is embedded and needs no request of its own. With an empty `root` the logo links to "./",
    // because an empty href would mean the current address with its query string.
    return "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"light dark\">\n<title>" +
           title + "</title>\n<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"" + root +
           pageAssetLink("favicon.png") + "\">\n<link rel=\"icon\" type=\"image/png\" sizes=\"64x64\" href=\"" + root +
           pageAssetLink("favicon-64.png") + "\">\n<style>" + StyleSheet +
           "</style>\n</head>\n<body>\n<header class=\"band\"><div><a href=\"" + (root.empty() ? "./" : root) +
           "\"><img src=\"" + root + pageAssetLink("logo.jpg") + "\" srcset=\"" + root +
           pageAssetLink("logo@2x.jpg") + " 2x, " + root + pageAssetLink("logo@3x.jpg") +
           " 3x\" width=\"133\" height=\"61\" alt=\"Duplora – zur Bestenliste\"></a></div></header>\n<main>\n";
}

// `text` is inserted as it is, like the title in head(). The picture's alt text is empty because
// it is mere decoration beside the heading.
std::string heading(const std::string &text, const std::string &root)
{
    return "<h1><img src=\"" + root + pageAssetLink("card-back.png") + "\" width=\"32\" height=\"32\" alt=\"\">" +
           text + "</h1>\n";
}

// Closes the main, body and html elements opened by head(), so it must come last and exactly once.
constexpr const char *Footer =
    "</main>\n<footer><p>Die Reihenfolge: wenigste Versuche, dann kürzeste Zeit, dann wer zuerst da war. "
    "Datum und Monat nach der Zeit des Servers.</p></footer>\n</body>\n</html>\n";

// Expects `scores` in their final order, since a row's place is just its position. Two scores with
// equal attempts and seconds still get different places, the earlier accepted one first.
// `emptyLine` is put in unescaped and used only when there is no score.
void table(std::string &page, const std::vector<StoredScore> &scores, const std::string &emptyLine)
{
    if (scores.empty()) {
        page += "<p class=\"empty\">" + emptyLine + "</p>\n";
        return;
    }
    // The style sheet picks columns by position: the second is left-aligned and may wrap, and the
    // first is bold in the top three rows. Moving a column means changing those rules too.
    page += "<table class=\"scores\">\n<thead><tr><th scope=\"col\">Platz</th><th scope=\"col\">Name</th>"
            "<th scope=\"col\">Versuche</th><th scope=\"col\">Zeit</th><th scope=\"col\">Datum</th></tr></thead>\n"
            "<tbody>\n";
    // The lists kept for the current month and for all time can hold up to 100 scores; the rows
    // stop at 10, or earlier when there are fewer.
    const std::size_t shown = std::min(scores.size(), ListLength);
    for (std::size_t i = 0; i < shown; ++i) {
        const StoredScore &score = scores[i];
        // The name is the one cell with text chosen by a player, so it is escaped. It is converted
        // first, because the page is declared as UTF-8 and the stored bytes are Windows-1252.
        page += "<tr><td>" + std::to_string(i + 1) + "</td><td>" + htmlEscaped(cp1252ToUtf8(score.name)) +
                "</td><td>" + std::to_string(score.attempts) + "</td><td>" + minutesAndSeconds(score.seconds) +
                "</td><td>" + localDate(score.acceptedAtMs) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n";
}

// `shown`: the month of this page, marked as the current one in the list.
void monthLinks(std::string &page, const std::vector<MonthKey> &months, const std::string &prefix,
                std::optional<MonthKey> shown = std::nullopt)
{
    // The id labels the nav element and must be unique in the document, so this runs once per
    // page.
    page += "<nav class=\"months\" aria-labelledby=\"fruehere-monate\">\n<h2 id=\"fruehere-monate\">Frühere Monate</h2>\n";
    // The heading stays even without months, and the nav element is closed here because the return
    // skips the end of the function.
    if (months.empty()) {
        page += "<p class=\"empty\">Noch gibt es keinen früheren Monat mit Punkteständen.</p>\n</nav>\n";
        return;
    }
    page += "<ul>\n";
    // Keeps the order given, which is the latest month first. `prefix` leads to the months'
    // folder: "monat/" from the main page, "" from a page already in it. An empty `shown` equals
    // no month, so the main page marks none; a month's page marks none either when its month is
    // not in the list.
    for (const MonthKey &month : months)
        page += "<li><a href=\"" + prefix + month.text() + "\"" + (month == shown ? " aria-current=\"page\"" : "") +
                ">" + month.germanName() + "</a></li>\n";
    page += "</ul>\n</nav>\n";
}

} // namespace

std::string renderTopPage(const TopPageContent &content)
{
    std::string page = head("Duplora – Highscore", "");
    page += heading("Highscore", "");
    // The lists container opened here holds both sections and is closed after the second; the
    // style sheet sets them side by side where the width allows.
    page += "<p class=\"lead\">Die besten Spiele aller Zeiten und des Monats.</p>\n<div class=\"lists\">\n";
    page += "<section aria-labelledby=\"top-alle\">\n<h2 id=\"top-alle\">Top 10</h2>\n";
    table(page, content.best, "Noch keine Punktestände.");
    page += "</section>\n<section aria-labelledby=\"top-monat\">\n<h2 id=\"top-monat\">Top 10 im " +
            content.current.germanName() + "</h2>\n";
    table(page, content.month, "Noch keine Punktestände.");
    page += "</section>\n</div>\n";
    // Finished HTML from the caller, inserted unchanged. TopBoard compares this text to decide
    // whether the page must be built again.
    page += content.chartHtml;
    monthLinks(page, content.pastMonths, "monat/");
    return page + Footer;
}

// `current` serves only to word the line for an empty list; which scores belong to `month` is
// settled by the caller.
std::string renderMonthPage(MonthKey month, const std::vector<StoredScore> &scores, MonthKey current,
                            const std::vector<MonthKey> &pastMonths)
{
    const std::string name = month.germanName();
    std::string page = head("Duplora – Top 10 im " + name, "../");
    page += heading("Top 10 im " + name, "../");
    page += "<p class=\"lead\"><a href=\"../\">Zur aktuellen Bestenliste</a></p>\n";
    page += "<section aria-label=\"Top 10 im " + name + "\">\n";
    std::string emptyLine;
    // An empty list means something different for a past month, the running one and one to come,
    // so each has its own sentence. TopBoard hands over an empty list for a future month without
    // asking the store, which leads to the last case.
    if (month < current)
        emptyLine = "Im " + name + " hat niemand einen Punktestand eingetragen.";
    else if (month == current)
        emptyLine = "Im " + name + " ist noch kein Punktestand eingetragen – deiner kann der erste sein!";
    else
        emptyLine = "Der " + name + " hat noch nicht begonnen.";
    table(page, scores, emptyLine);
    page += "</section>\n";
    // No prefix, since the other months' pages are neighbours of this one; passing `month` marks
    // its own link.
    monthLinks(page, pastMonths, "", month);
    return page + Footer;
}
