/*
 * Checks how the service's settings are read from flags and environment variables, and that the
 * table of setting rows agrees with the texts shipped beside it. The settings tests hand
 * readServiceSettings() a lookup function in place of the process's environment, so the variables
 * of the machine running them play no part. read() returns the settings or lets SettingError
 * through, and refusal() turns that error into its message. The row tests load the docs, the man
 * page and the packaged defaults file from the source tree and compare them with settingRows(), so
 * a changed row has to be carried into those texts too.
 */
#include "ServiceSettings.h"
#include "SettingRows.h"

#include "TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <map>
#include <set>
#include <sys/stat.h>

using namespace duplora::scores;

namespace {

// One secret in two encodings: the euro sign takes three bytes in UTF-8 and the single byte 0x80
// in Windows-1252. The literals are split before the 1 because a hex escape takes in every hex
// digit that follows, so the 1 would become part of it.
const std::string SecretUtf8 = "Test-Geh\xE2\x82\xAC" "1";  // "Test-Geh€1"
const std::string SecretCp1252 = "Test-Geh\x80" "1";

Environment environment(std::map<std::string, std::string> variables)
{
    // The map is moved into the lambda, so the lookup function stays usable after this call
    // returns. An unset variable gives nullopt, a variable set to nothing gives an empty string.
    return [variables = std::move(variables)](const char *name) -> std::optional<std::string> {
        const auto it = variables.find(name);
        if (it == variables.end())
            return std::nullopt;
        return it->second;
    };
}

ServiceSettings read(std::vector<std::string> arguments, std::map<std::string, std::string> variables = {})
{
    // A valid secret is filled in so that a case about another setting does not fail for want of
    // one. try_emplace leaves a secret given by the case alone, even an empty one.
    variables.try_emplace("DUPLORA_SCORE_CHECK_SECRET", SecretUtf8);
    return readServiceSettings(arguments, environment(variables)).settings;
}

std::string refusal(std::vector<std::string> arguments, std::map<std::string, std::string> variables = {})
{
    try {
        read(std::move(arguments), std::move(variables));
    } catch (const SettingError &error) {
        return error.what();
    }
    // No error text is expected to equal this marker, so a case that was wrongly accepted shows up
    // in the failure output as such.
    return "(accepted)";
}

std::string writeFile(const TempFolder &folder, const std::string &text, mode_t mode)
{
    const std::string path = folder.file("secret");
    // The stream is a temporary: it is flushed and closed at the end of this statement, before the
    // mode changes and before the path is handed to a reader.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    // The mode is set explicitly because the umask would take bits away from a mode given at
    // creation, and the cases depend on exact bits such as 0602.
    chmod(path.c_str(), mode);
    return path;
}

} // namespace

TEST(ServiceSettings, defaultsFlagsAndVariables)
{
    const ServiceSettings defaults = read({});
    EXPECT_EQ(defaults.listenAddress, "127.0.0.1");
    EXPECT_EQ(defaults.listenPort, 8470);
    EXPECT_EQ(defaults.metricsAddress, "") << "/metrics stays at --listen";
    EXPECT_EQ(defaults.basePath, "/");
    EXPECT_EQ(defaults.database, "duplora-scores.sqlite");
    EXPECT_EQ(defaults.secrets, std::vector<std::string>{SecretCp1252});
    EXPECT_EQ(defaults.minSeconds, 10);
    EXPECT_EQ(defaults.maxSeconds, 360000);
    EXPECT_EQ(defaults.duplicateWindow, std::chrono::minutes(10));
    EXPECT_EQ(defaults.maxAttempts, 1'800'000);  // five a second of the longest game
    // Without its own flag the limit follows the longest game: 100 seconds times 5 gives 500. A
    // given value replaces that product, as the 90 in the next check does.
    EXPECT_EQ(read({"--max-seconds", "100"}).maxAttempts, 500);
    EXPECT_EQ(read({"--max-seconds", "100", "--max-attempts", "90"}).maxAttempts, 90);
    // Five times 2,000,000,000 does not fit in 32 bits, so the derived limit stops at the largest
    // int32 instead of wrapping round.
    EXPECT_EQ(read({"--max-seconds", "2000000000"}).maxAttempts, INT32_MAX);

    // Mixes both flag spellings, "--name value" and "--name=value", with variables. The listen
    // address comes from both sources at once, to show which one wins; port 0 and a window of 0
    // seconds are valid values.
    const ServiceSettings set = read(
        {"--listen", "[::1]:0", "--base-path=/d/", "--rate-limit", "1e6", "--threads", "2", "--log-level", "debug"},
        {{"DUPLORA_SCORES_LISTEN", "127.0.0.1:9"}, {"DUPLORA_SCORES_DATABASE", "/var/x.sqlite"},
         {"DUPLORA_SCORES_MIN_SECONDS", "5"}, {"DUPLORA_SCORES_DUPLICATE_WINDOW", "0"}});
    EXPECT_EQ(set.listenAddress, "::1");  // the flag wins over the variable
    EXPECT_EQ(set.listenPort, 0);
    EXPECT_EQ(set.basePath, "/d/");
    EXPECT_EQ(set.database, "/var/x.sqlite");
    EXPECT_EQ(set.rateLimit, 1e6);
    EXPECT_EQ(set.threads, 2u);
    EXPECT_EQ(set.logLevel, LogLevel::debug);
    EXPECT_EQ(set.minSeconds, 5);
    EXPECT_EQ(set.duplicateWindow, std::chrono::seconds(0));

    const ServiceSettings metrics = read({}, {{"DUPLORA_SCORES_METRICS_LISTEN", "[::1]:9100"}});
    EXPECT_EQ(std::pair(metrics.metricsAddress, metrics.metricsPort), std::pair(std::string("::1"), std::uint16_t{9100}));
    EXPECT_EQ(read({"--metrics-listen", ""}, {{"DUPLORA_SCORES_METRICS_LISTEN", "127.0.0.1:9100"}}).metricsAddress, "")
        << "an empty flag takes back the variable's address";
}

TEST(ServiceSettings, refusalsNameTheSettingAndNeverTheSecret)
{
    // In each case names is the text the message must contain: the flag or the variable, whichever
    // the bad value came through, or "unknown" for an argument that is no setting. Several values
    // sit just past a limit, such as port 65536 or 2147483648, one more than the largest int32.
    const struct {
        std::vector<std::string> arguments;
        std::map<std::string, std::string> variables;
        const char *names;
    } cases[] = {
        {{"--listen", "localhost:80"}, {}, "--listen"},
        {{"--listen", "127.0.0.1"}, {}, "--listen"},
        {{"--listen", "127.0.0.1:65536"}, {}, "--listen"},
        {{"--listen", "::1:80"}, {}, "--listen"},
        {{}, {{"DUPLORA_SCORES_LISTEN", "1.2.3:80"}}, "DUPLORA_SCORES_LISTEN"},
        {{"--metrics-listen", "localhost:9100"}, {}, "--metrics-listen"},
        {{"--metrics-listen", "127.0.0.1"}, {}, "--metrics-listen"},
        {{"--base-path", "scores/"}, {}, "--base-path"},
        {{"--base-path", "/scores"}, {}, "--base-path"},
        {{"--base-path", "/a/../"}, {}, "--base-path"},
        {{"--base-path", "/a b/"}, {}, "--base-path"},
        {{"--page-address", "punkte.example.org/"}, {}, "--page-address"},
        {{"--page-address", "https://punkte.example.org"}, {}, "--page-address"},
        {{"--game-site", "https://example.org/\"><script>"}, {}, "--game-site"},
        {{"--game-site", "javascript:alert(1)"}, {}, "--game-site"},
        {{"--database", ""}, {}, "--database"},
        {{"--min-seconds", "-1"}, {}, "--min-seconds"},
        {{"--max-seconds", "1x"}, {}, "--max-seconds"},
        {{"--min-seconds", "100", "--max-seconds", "99"}, {}, "--min-seconds"},
        {{"--max-attempts", "26"}, {}, "--max-attempts"},
        {{}, {{"DUPLORA_SCORES_MAX_ATTEMPTS", "2147483648"}}, "DUPLORA_SCORES_MAX_ATTEMPTS"},
        {{"--client-connections", "0"}, {}, "--client-connections"},
        {{"--rate-limit", "0"}, {}, "--rate-limit"},
        {{"--rate-limit", "nan"}, {}, "--rate-limit"},
        {{"--threads", "0"}, {}, "--threads"},
        {{"--log-level", "loud"}, {}, "--log-level"},
        {{"--idle-timeout"}, {}, "--idle-timeout"},
        {{"--secret"}, {}, "unknown"},
        {{"stray"}, {}, "unknown"},
        {{}, {{"DUPLORA_SCORE_CHECK_SECRET", ""}}, "DUPLORA_SCORE_CHECK_SECRET"},
        {{}, {{"DUPLORA_SCORE_CHECK_SECRET", SecretUtf8 + "x"}}, "DUPLORA_SCORE_CHECK_SECRET"},
        {{}, {{"DUPLORA_SCORE_CHECK_SECRET", "Test-Geh\xE2\x82"}}, "DUPLORA_SCORE_CHECK_SECRET"},
        {{"--secret-file", "/nonexistent/secret"}, {}, "--secret-file"},
    };
    for (const auto &c : cases) {
        const std::string message = refusal(c.arguments, c.variables);
        EXPECT_NE(message.find(c.names), std::string::npos) << message;
        // The message has to stay on one line, whatever the refused value contains.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        // The secret cases share this beginning, so finding it in a message means that part of a
        // secret was printed.
        EXPECT_EQ(message.find("Test-Geh"), std::string::npos) << message;
    }
}

TEST(ServiceSettings, secretFileIsTextWithOneLineEndAndForItsOwnerOnly)
{
    TempFolder folder;
    // A file holds one secret a line, each of ten characters here, and a single line end after the
    // last one is allowed. The group may read the file, as 0640 shows, but any right for others
    // refuses it.
    const struct {
        std::string text;
        mode_t mode;
        bool accepted;
    } cases[] = {
        {SecretUtf8, 0600, true},
        {SecretUtf8 + "\n", 0600, true},
        {SecretUtf8 + "\r\n", 0400, true},
        {SecretUtf8 + "\n", 0640, true},
        {SecretUtf8 + "\n\n", 0600, false},  // an empty line
        {SecretUtf8 + "\nAnderes-Ge\n", 0600, true},  // two secrets
        {SecretUtf8 + "\r\nAnderes-Ge", 0600, true},
        {SecretUtf8 + "\n" + SecretUtf8 + "\n", 0600, false},  // one secret twice
        {SecretUtf8 + "\nzu kurz\n", 0600, false},
        {"", 0600, false},
        {SecretUtf8 + " ", 0600, false},
        {SecretUtf8 + "\n", 0644, false},  // others may read it
        {SecretUtf8 + "\n", 0602, false},  // others may write it
        {"Test-Geh\x80" "1", 0600, false},  // Windows-1252 bytes, not UTF-8 text
    };
    for (const auto &c : cases) {
        const std::string path = writeFile(folder, c.text, c.mode);
        // The file wins over the variable.
        const std::string message = refusal({"--secret-file", path}, {{"DUPLORA_SCORE_CHECK_SECRET", "other"}});
        EXPECT_EQ(message == "(accepted)", c.accepted) << message;
        EXPECT_EQ(message.find("Test-Geh"), std::string::npos) << message;
        if (c.accepted) {
            // The variable's "other" is only five characters long, so getting the ten-character
            // secret back in Windows-1252 shows that the file was used and its text converted.
            EXPECT_EQ(read({"--secret-file", path}, {{"DUPLORA_SCORE_CHECK_SECRET", "other"}}).secrets.front(),
                      SecretCp1252);
        }
    }
    EXPECT_EQ(read({"--secret-file", writeFile(folder, "Anderes-Ge\n" + SecretUtf8 + "\n", 0600)}, {}).secrets,
              (std::vector<std::string>{"Anderes-Ge", SecretCp1252}))
        << "every line, in its order";
    const std::string path = writeFile(folder, SecretUtf8, 0600);
    // An empty secret variable is refused when it stands alone, but does no harm once a secret
    // file is named, here through a variable instead of the flag.
    EXPECT_EQ(read({}, {{"DUPLORA_SCORES_SECRET_FILE", path}, {"DUPLORA_SCORE_CHECK_SECRET", ""}}).secrets,
              std::vector<std::string>{SecretCp1252});
}

TEST(ServiceSettings, helpAndVersionNeedNoOtherSetting)
{
    // Calls readServiceSettings() directly, since read() would add a secret and drop the request.
    // With no secret set, and with a bad --listen before --version, the request must still come
    // through instead of an error.
    const auto none = environment({});
    EXPECT_EQ(readServiceSettings({"--help"}, none).request, SettingsRequest::help);
    EXPECT_EQ(readServiceSettings({"--listen", "bad", "--version"}, none).request, SettingsRequest::version);
}

namespace {

std::string sourceFile(const std::string &path)
{
    // A file that cannot be opened gives an empty string and no error, which is why the callers
    // first assert that the text is not empty.
    std::ifstream in(std::string(DUPLORA_SOURCE_DIR) + "/" + path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Looks a row up by its variable and gives nullptr when there is none. The pointer leads into what
// settingRows() returns and is valid only as long as that lives.
const SettingRow *rowOf(const std::string &variable)
{
    for (const auto &row : settingRows()) {
        if (row.variable == variable)
            return &row;
    }
    return nullptr;
}

std::string replaced(std::string text, std::string_view what, std::string_view with)
{
    // The search goes on behind the inserted text. Replacing "-" by "\-" puts in a new dash, which
    // would otherwise be found again without end. The text searched for must not be empty, as that
    // matches everywhere and the loop would not finish.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The cells of a Markdown table's row "| a | b |", with "\|" kept as "|".
std::vector<std::string> cellsOf(const std::string &line)
{
    // Escaped bars are swapped for a byte not expected in the docs, so that the split below sees
    // only the bars between cells; each cell gets its bars back afterwards.
    const std::string bars = replaced(line, "\\|", "\x01");
    std::vector<std::string> cells;
    // Starts behind the row's first bar. A cell is stored when its closing bar is found, so "| a |
    // b |" gives two cells and text after the last bar is dropped.
    std::size_t from = 1;
    for (auto bar = bars.find('|', from); bar != std::string::npos; bar = bars.find('|', from)) {
        std::string cell = bars.substr(from, bar - from);
        // A cell of blanks alone ends up empty: the first erase removes everything, and in the
        // second npos + 1 wraps to 0, which is a valid position in an empty string.
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        cells.push_back(replaced(cell, "\x01", "|"));
        from = bar + 1;
    }
    return cells;
}

// "`text`" as "text"; anything else as it is.
std::string unquoted(const std::string &cell)
{
    // The size check keeps a lone backtick from counting as both the opening and the closing one.
    if (cell.size() >= 2 && cell.front() == '`' && cell.back() == '`')
        return cell.substr(1, cell.size() - 2);
    return cell;
}

} // namespace

// The docs' table lists the rows in their order, each with its flag, variable
// and default.
TEST(SettingRows, docsTableIsTheRows)
{
    const std::string docs = sourceFile("docs/score-service.md");
    ASSERT_FALSE(docs.empty());
    std::istringstream lines(docs);
    std::vector<std::string> documented;
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("| `--"))
            continue;
        const auto cells = cellsOf(line);
        // Checked before the cells are indexed. The first cell holds the flag with its value's
        // name, then come the variable and the default; the fourth cell is only counted.
        ASSERT_EQ(cells.size(), 4u) << line;
        ASSERT_TRUE(cells[2] == "none" || cells[2].starts_with('`')) << line;
        // The bare word none stands for no default, which a row holds as an empty string. A real
        // default has to be in backticks, so the two cannot be mixed up.
        const std::string fallback = cells[2] == "none" ? "" : unquoted(cells[2]);
        documented.push_back(unquoted(cells[0]) + " " + unquoted(cells[1]) + " " + fallback);
    }
    std::vector<std::string> rows;
    for (const auto &r : settingRows())
        rows.push_back(r.flag + " " + r.value + " " + r.variable + " " + r.fallback);
    EXPECT_EQ(documented, rows);
}

// --help and the man page name every flag with its variable; the man page in
// the rows' order, with roff's dashes.
TEST(SettingRows, helpAndManPageNameEveryFlag)
{
    const std::string usage = serviceUsage();
    const std::string man = sourceFile("packaging/duplora-scores.8");
    ASSERT_FALSE(man.empty());
    std::size_t manFrom = 0;
    for (const auto &row : settingRows()) {
        // The two spaces before the flag and the one after the value's name make the match end at
        // whole words, so a flag that begins like another is not taken for it.
        const auto inUsage = usage.find("  " + row.flag + " " + row.value + " ");
        ASSERT_NE(inUsage, std::string::npos) << row.flag;
        const std::string line = usage.substr(inUsage, usage.find('\n', inUsage) - inUsage);
        EXPECT_NE(line.find(" " + row.variable + " "), std::string::npos) << line;
        const std::string roff = replaced(row.flag, "-", "\\-");
        const auto inMan = man.find(".BI " + roff + " \" " + row.value + "\"\n.RB ( " + row.variable + " )\n");
        EXPECT_NE(inMan, std::string::npos) << row.flag;
        EXPECT_GE(inMan, manFrom) << row.flag << " out of order";
        // A missing entry leaves npos here, the largest value, so the next entry that is found is
        // reported as out of order as well.
        manFrom = inMan;
    }
}

// /etc/default/duplora-scores: every setting but the secret file (the unit
// gives it) stands there; a line put out of use with # shows the default, and
// every value is one the service takes.
TEST(SettingRows, packagedDefaultsFileShowsEveryRowAndItsDefault)
{
    const std::string file = sourceFile("packaging/duplora-scores.default");
    ASSERT_FALSE(file.empty());
    const ServiceSettings defaults = read({});
    std::set<std::string> named;
    std::istringstream lines(file);
    for (std::string line; std::getline(lines, line);) {
        const bool outOfUse = line.starts_with('#');
        // Only the # itself is cut off. A line of prose such as "# Text" then begins with a blank
        // and is skipped below, while "#DUPLORA_..." is read as a setting.
        const std::string assignment = outOfUse ? line.substr(1) : line;
        const auto equals = assignment.find('=');
        if (!assignment.starts_with("DUPLORA_") || equals == std::string::npos)
            continue;
        if (assignment.starts_with("DUPLORA_SCORES_BACKUP_"))
            continue;  // the backup timer's, not the service's
        SCOPED_TRACE(line);
        const SettingRow *row = rowOf(assignment.substr(0, equals));
        ASSERT_NE(row, nullptr);
        named.insert(row->variable);
        const std::string value = assignment.substr(equals + 1);
        ServiceSettings given;
        // Read with this one variable set, so an error belongs to this line and the result can be
        // compared with the defaults as a whole.
        ASSERT_NO_THROW(given = read({}, {{row->variable, value}}));
        // Settings without a default show an example of a value.
        const bool example = value.find("example") != std::string::npos ||
                             row->variable == "DUPLORA_SCORES_TRUSTED_PROXIES" ||
                             row->variable == "DUPLORA_SCORES_NAME_BLOCKLIST";
        // A line in use may differ from the default on purpose, so for it being accepted is
        // enough.
        if (outOfUse && !example) {
            EXPECT_EQ(given, defaults);
        }
    }
    // The loop above finds lines without a row; this one finds rows without a line.
    for (const auto &row : settingRows()) {
        if (row.variable != "DUPLORA_SCORES_SECRET_FILE") {
            EXPECT_TRUE(named.contains(row.variable)) << row.variable;
        }
    }
}
