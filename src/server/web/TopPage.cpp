/*
 * Builds the German HTML pages as strings: the top page, a month's page, the best 100 and a
 * score's own page. Each goes from the shared head through a heading, its tables and links to the
 * shared footer, which closes the tags the head left open. Links are relative, so a page is told
 * its way back to the base path. Text is pasted into the markup as it stands, and player names are
 * therefore converted to UTF-8 and escaped before they reach it.
 */
#include "TopPage.h"

#include "Cp1252.h"
#include "PageAssets.h"
#include "ScoreWire.h"
#include "TopLists.h"

#include <algorithm>
#include <ctime>
#include <optional>

namespace duplora::scores {

namespace {

// The default length of a table, and the number of scores above which the top page links to the
// longer list.
constexpr std::size_t ListLength = 10;

// What a link pasted into a chat shows of a page.
struct Preview {
    // head() puts both texts into attributes, and the title into the title element too, without
    // escaping them. A caller that includes a player's name must escape it first.
    std::string title;        // escaped
    std::string description;  // escaped
    std::string path;         // the page's, from <base>
};

// `root`: the way from this page to <base>, "" or "../".
std::string head(const Preview &preview, const std::string &root, const PageLinks &links)
{
    const std::string logo = pageAssetLink("logo@3x.jpg");
    // A preview is shown away from the site, so the picture gets its full address when that is
    // known, otherwise the way from this page.
    const std::string image = links.pageAddress.empty() ? root + logo : links.pageAddress + logo;
    std::string meta = "<meta name=\"description\" content=\"" + preview.description +
                       "\">\n<meta property=\"og:type\" content=\"website\">\n<meta property=\"og:site_name\" "
                       "content=\"Duplora\">\n<meta property=\"og:title\" content=\"" + preview.title +
                       "\">\n<meta property=\"og:description\" content=\"" + preview.description +
                       "\">\n<meta property=\"og:image\" content=\"" + image +
                       "\">\n<meta property=\"og:image:alt\" content=\"Das Duplora-Logo\">\n";
    // The page's own address can only be given in full, so without a known address the tag is left
    // out.
    if (!links.pageAddress.empty())
        meta += "<meta property=\"og:url\" content=\"" + links.pageAddress + preview.path + "\">\n";
    meta += "<meta name=\"twitter:card\" content=\"summary\">\n<meta name=\"twitter:title\" content=\"" +
            preview.title + "\">\n<meta name=\"twitter:description\" content=\"" + preview.description +
            "\">\n<meta name=\"twitter:image\" content=\"" + image + "\">\n";
    // Leaves body and main open for the page's content; footer() closes them. The logo links to
    // "./" when root is empty, because an empty href would lead back to the page itself, for
    // instance from top100.
    return "<!DOCTYPE html>\n<html lang=\"de\">\n<head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
           "<meta name=\"color-scheme\" content=\"light dark\">\n<title>" +
           preview.title + "</title>\n" + meta + "<link rel=\"icon\" type=\"image/png\" sizes=\"32x32\" href=\"" + root +
           pageAssetLink("favicon.png") + "\">\n<link rel=\"icon\" type=\"image/png\" sizes=\"64x64\" href=\"" + root +
           pageAssetLink("favicon-64.png") + "\">\n<link rel=\"stylesheet\" href=\"" + root + pageAssetLink("page.css") +
           "\">\n</head>\n<body>\n<header class=\"band\"><div><a href=\"" + (root.empty() ? "./" : root) +
           "\"><img src=\"" + root + pageAssetLink("logo.jpg") + "\" srcset=\"" + root +
           pageAssetLink("logo@2x.jpg") + " 2x, " + root + pageAssetLink("logo@3x.jpg") +
           " 3x\" width=\"133\" height=\"61\" alt=\"Duplora – zur Bestenliste\"></a></div></header>\n<main>\n";
}

// The text goes in unescaped, so it must be ready as HTML.
std::string heading(const std::string &text, const std::string &root)
{
    return "<h1><img src=\"" + root + pageAssetLink("card-back.png") + "\" width=\"32\" height=\"32\" alt=\"\">" +
           text + "</h1>\n";
}

// The order, and the way to the game when its site is known. On paper: when
// the lists were made and, when known, where the page is (`path` from <base>).
std::string footer(const PageLinks &links, const std::string &path)
{
    // The moment of rendering, not of the request: a page kept in a cache goes on showing the date
    // on which it was made.
    const std::int64_t nowMs = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    std::string out = "</main>\n<footer><p class=\"paper\">Stand: " + localDateOf(nowMs).german();
    if (!links.pageAddress.empty())
        out += " · " + links.pageAddress + path;
    out += "</p>";
    if (!links.gameSite.empty())
        out += "<p class=\"game\"><a href=\"" + links.gameSite +
               "\">Duplora spielen</a>: das Spiel für Windows (Installer oder Zip) und Linux (Paket) "
               "gibt es auf seiner Seite.</p>";
    return out + "<p>Die Reihenfolge: wenigste Versuche, dann kürzeste Zeit. Gleich gute Spiele teilen sich "
                 "einen Platz; wer zuerst da war, steht darin oben. Datum und Monat in " +
           zoneName(nowMs) +
           " (die Zeit des Servers).</p></footer>\n</body>\n</html>\n";
}

// A heading in full, and shortened for a phone (with its full word for
// screen readers).
std::string twoWidths(const char *full, const char *shortened)
{
    // Both forms are in the markup, and the style sheet decides by the classes which one is seen.
    // The texts are not escaped, which suits the fixed words passed here.
    return std::string("<span class=\"wide\">") + full + "</span><abbr class=\"narrow\" title=\"" + full + "\">" +
           shortened + "</abbr>";
}

// "09.12.2026", the year left out on a phone.
std::string dateCell(const LocalDate &date)
{
    // Cuts after six characters, so day and month must have two digits each: "09.12.2026" becomes
    // "09.12." and "2026". The datetime attribute keeps the full date either way.
    const std::string german = date.german();
    return "<time datetime=\"" + date.iso() + "\">" + german.substr(0, 6) + "<span class=\"year\">" +
           german.substr(6) + "</span></time>";
}

// One row of a list: a score, its place and whether it is the one a page is about.
struct Row {
    // A reference, so the list the scores come from must outlive the rows.
    const StoredScore &score;
    std::uint64_t place;
    bool yours = false;
};

// Both kinds of list end here: the plain ones through the overload below, and the score page with
// rows that carry their own places and a mark. The empty line goes in as HTML, without escaping.
void table(std::string &page, const std::vector<Row> &rows, const std::string &emptyLine)
{
    if (rows.empty()) {
        page += "<p class=\"empty\">" + emptyLine + "</p>\n";
        return;
    }
    // On a phone the headings are short and a date has no year (page.css).
    page += "<table class=\"scores\">\n<thead><tr><th scope=\"col\">" + twoWidths("Platz", "Pl.") +
            "</th><th scope=\"col\">Name</th><th scope=\"col\">" + twoWidths("Versuche", "Vers.") +
            "</th><th scope=\"col\">Zeit</th><th scope=\"col\">Datum</th></tr></thead>\n<tbody>\n";
    for (const Row &row : rows) {
        const StoredScore &score = row.score;
        // The podium class follows the place, not the row number, so two games sharing place 3
        // both get it. The name is converted to UTF-8 before it is escaped, as the page declares
        // that charset.
        page += std::string(row.yours ? "<tr class=\"you\" aria-current=\"true\">" : "<tr>") +
                (row.place <= 3 ? "<td class=\"podium\">" : "<td>") + std::to_string(row.place) + "</td><td>" + htmlEscaped(cp1252ToUtf8(score.name)) + "</td><td>" +
                std::to_string(score.attempts) + "</td><td>" + minutesAndSeconds(score.seconds) + "</td><td>" +
                dateCell(localDateOf(score.acceptedAtMs)) + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n";
}

// The first `length` places of a list.
void table(std::string &page, const std::vector<StoredScore> &scores, const std::string &emptyLine,
           std::size_t length = ListLength)
{
    std::vector<Row> rows;
    const std::size_t shown = std::min(scores.size(), length);
    // Worked out on the whole list, so a place does not depend on how many rows are shown.
    const auto places = TopLists::places(scores);
    for (std::size_t i = 0; i < shown; ++i)
        rows.push_back({scores[i], places[i]});
    table(page, rows, emptyLine);
}

// `shown`: the month of this page, marked as the current one in the list.
void monthLinks(std::string &page, const std::vector<MonthKey> &months, const std::string &prefix,
                std::optional<MonthKey> shown = std::nullopt)
{
    // The nav takes its label from the heading's id, so this list can stand only once on a page.
    page += "<nav class=\"months\" aria-labelledby=\"fruehere-monate\">\n<h2 id=\"fruehere-monate\">Frühere Monate</h2>\n";
    if (months.empty()) {
        page += "<p class=\"empty\">Noch gibt es keinen früheren Monat mit Punkteständen.</p>\n</nav>\n";
        return;
    }
    page += "<ul>\n";
    // The prefix leads from the page to the months: "monat/" from the top page, nothing from a
    // month's page, which is already in that directory. Without a shown month the comparison with
    // the empty optional is false for every entry, so none is marked.
    for (const MonthKey &month : months)
        page += "<li><a href=\"" + prefix + month.text() + "\"" + (month == shown ? " aria-current=\"page\"" : "") +
                ">" + month.germanName() + "</a></li>\n";
    page += "</ul>\n</nav>\n";
}

} // namespace

std::string renderTopPage(const TopPageContent &content)
{
    std::string page = head({"Duplora – Highscore",
                             "Die besten Spiele des Monats und aller Zeiten im Gedächtnisspiel Duplora.", ""},
                            "", content.links);
    page += heading("Highscore", "");
    page += "<p class=\"lead\">Die besten Spiele des Monats und aller Zeiten.</p>\n<div class=\"lists\">\n";
    // This month first: what changes, and where a new game can still get in.
    page += "<section aria-labelledby=\"top-monat\">\n<h2 id=\"top-monat\">Top 10 im " +
            content.current.germanName() + "</h2>\n";
    // The lists may hold more than ten scores; the default length cuts them here.
    table(page, content.month, "Noch keine Punktestände.");
    page += "</section>\n<section aria-labelledby=\"top-alle\">\n<h2 id=\"top-alle\">Top 10 aller Zeiten</h2>\n";
    table(page, content.best, "Noch keine Punktestände.");
    // With exactly ten scores the longer list would show nothing new, so the link appears from the
    // eleventh on.
    if (content.best.size() > ListLength)
        page += "<p class=\"more\"><a href=\"top100\">Die besten 100 aller Zeiten</a></p>\n";
    page += "</section>\n</div>\n";
    // Finished markup from the caller, inserted as it is.
    page += content.chartHtml;
    monthLinks(page, content.pastMonths, "monat/");
    return page + footer(content.links, "");
}

// Works for any month, with or without scores, past or still to come. The month's address lies one
// directory below the base, hence "../" as the way back.
std::string renderMonthPage(MonthKey month, const std::vector<StoredScore> &scores, MonthKey current,
                            const std::vector<MonthKey> &pastMonths, const PageLinks &links)
{
    const std::string name = month.germanName();
    std::string page = head({"Duplora – Top 10 im " + name, "Die besten Spiele im " + name + " im Gedächtnisspiel Duplora.",
                             "monat/" + month.text()},
                            "../", links);
    page += heading("Top 10 im " + name, "../");
    page += "<p class=\"lead\"><a href=\"../\">Zur aktuellen Bestenliste</a></p>\n";
    page += "<section class=\"single\" aria-label=\"Top 10 im " + name + "\">\n";
    std::string emptyLine;
    // Used only when the list is empty: the wording depends on whether the month is over, running
    // or not yet begun.
    if (month < current)
        emptyLine = "Im " + name + " hat niemand einen Punktestand eingetragen.";
    else if (month == current)
        emptyLine = "Im " + name + " ist noch kein Punktestand eingetragen – deiner kann der erste sein!";
    else
        emptyLine = "Der " + name + " hat noch nicht begonnen.";
    table(page, scores, emptyLine);
    page += "</section>\n";
    // The months with scores on either side; after the last of them, this month.
    std::optional<MonthKey> earlier;
    std::optional<MonthKey> later;
    // The first month before this one is the nearest earlier one, while the later one is
    // overwritten until the nearest remains. With 2026-10, 2026-08 and 2026-05 in the list, the
    // page of 2026-08 gets 2026-05 and 2026-10, and the page of 2026-07, which has no scores, gets
    // 2026-05 and 2026-08.
    for (const MonthKey &other : pastMonths) {  // the latest first
        if (other < month && !earlier)
            earlier = other;
        if (month < other)
            later = other;
    }
    // The running month is not among the past ones, so the latest of them would otherwise have no
    // step forward. The running month itself and coming months get none.
    if (!later && month < current)
        later = current;
    // Without a neighbour on either side the whole nav is left out, rather than standing there
    // empty.
    if (earlier || later) {
        page += "<nav class=\"steps\" aria-label=\"Monate blättern\">";
        if (earlier)
            page += "<a rel=\"prev\" href=\"" + earlier->text() + "\">‹ " + earlier->germanName() + "</a>";
        if (later)
            page += "<a rel=\"next\" href=\"" + later->text() + "\">" + later->germanName() + " ›</a>";
        page += "</nav>\n";
    }
    // No prefix, as the other months are neighbours in the same directory. A month without scores
    // is not in the list, so nothing is marked then.
    monthLinks(page, pastMonths, "", month);
    return page + footer(links, "monat/" + month.text());
}

std::string renderLongList(const std::vector<StoredScore> &best, const PageLinks &links)
{
    const std::size_t length = TopLists::MaxLimit;
    std::string page = head({"Duplora – Die besten 100 aller Zeiten",
                             "Die besten 100 Spiele aller Zeiten im Gedächtnisspiel Duplora.", "top100"},
                            "", links);
    page += heading("Die besten 100 aller Zeiten", "");
    page += "<p class=\"lead\"><a href=\"./\">Zur aktuellen Bestenliste</a></p>\n";
    page += "<section class=\"single\" aria-label=\"Die besten 100 aller Zeiten\">\n";
    // The length must be passed, or the default would cut the list at ten.
    table(page, best, "Noch keine Punktestände.", length);
    page += "</section>\n";
    return page + footer(links, "top100");
}

std::string renderScorePage(const ScorePageContent &content)
{
    const StoredScore &score = content.score;
    // Escaped once here, because the name goes into the title, the description and the lead line.
    const std::string name = htmlEscaped(cp1252ToUtf8(score.name));
    // Stays 0 unless the score itself is among those around it, so the caller has to include it
    // there.
    std::uint64_t place = 0;
    std::vector<Row> rows;
    // The places come with the content, since the rows are only a stretch of the whole list and
    // cannot be ranked on their own. The loop ends with the shorter of the two vectors, so a row
    // always has its place.
    for (std::size_t i = 0; i < content.around.size() && i < content.places.size(); ++i) {
        const bool yours = content.around[i].id == score.id;
        rows.push_back({content.around[i], content.places[i], yours});
        if (yours)
            place = content.places[i];
    }
    const std::string placeText = "Platz " + std::to_string(place) + " von " + std::to_string(content.total);
    // Multiplied before dividing, or whole numbers would give 0 for every share below 100 percent:
    // 2 worse games of 3 give 200 / 3 = 66. A total of 0 is caught before the division.
    const std::string share = std::to_string(content.total == 0 ? 0 : content.worse * 100 / content.total);
    std::string page = head({"Duplora – " + placeText + ": " + name,
                             name + ": " + std::to_string(score.attempts) + " Versuche in " +
                                 minutesAndSeconds(score.seconds) + ", besser als " + share + " % aller Spiele.",
                             "spiel/" + std::to_string(score.id)},
                            "../", content.links);
    page += heading(placeText, "../");
    page += "<p class=\"lead\">" + name + ": " + std::to_string(score.attempts) + " Versuche in " +
            minutesAndSeconds(score.seconds) + ", am " + localDateOf(score.acceptedAtMs).german() + ".</p>\n";
    page += "<p class=\"standing\">";
    // With no other game to compare with, a percentage would say nothing.
    if (content.total <= 1) {
        page += "Es ist das erste eingetragene Spiel.";
    } else {
        // Whole percent, rounded down: never more than is true.
        page += "Mit " + std::to_string(score.attempts) + " Versuchen warst du besser als " + share +
                " % aller Spiele.";
    }
    page += "</p>\n<section class=\"single\" aria-labelledby=\"um-dich\">\n<h2 id=\"um-dich\">Die Plätze um dich</h2>\n";
    // The score's own row is the one marked as yours.
    table(page, rows, "");
    page += "<p><a href=\"../\">Zur ganzen Bestenliste</a></p>\n</section>\n";
    page += content.chartHtml;
    return page + footer(content.links, "spiel/" + std::to_string(score.id));
}

// Covers both kinds of quotes, so the result can stand in an attribute value as well as between
// tags. Each character is looked at once, so the "&" of an entity just written is not escaped
// again: "<&" becomes "&lt;&amp;". Bytes of multi-byte UTF-8 characters match no case and pass
// unchanged.
std::string htmlEscaped(std::string_view text)
{
    std::string out;
    // Enough when nothing needs escaping; otherwise the string grows by itself.
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

} // namespace duplora::scores
