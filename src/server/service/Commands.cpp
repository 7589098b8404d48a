/*
 * Holds the table of operator's commands and what they share: finding one, reading its arguments,
 * running it and printing scores. A command's function builds a CommandArguments from its context
 * and a grammar, and reports trouble by throwing; runCommand() turns the exception into one line
 * on `err` and an exit code. The usage texts come from the same table, so a new row shows up in
 * the help as well.
 */
#include "Commands.h"

#include "Calendar.h"
#include "Cp1252.h"
#include "OpenScoreLedger.h"
#include "SettingRows.h"

#include <algorithm>
#include <ostream>

namespace duplora::scores {

namespace {

constexpr int BadArgument = 2;
constexpr int DatabaseFailed = 1;

} // namespace

const std::vector<Command> &commands()
{
    // Built at the first call and kept until the program ends, so the pointers findCommand()
    // returns stay valid.
    static const std::vector<Command> table = {
        {"scores", "[--since TIME] [--name NAME] [--address ADDRESS] [--limit N]",
         "lists the latest scores (TIME: 2026-11-09, \"2026-11-09 14:05\")", scoresCommand},
        {"hide", "ID...|--name NAME [--reason TEXT]", "takes scores off every list at once; they stay stored",
         hideCommand},
        {"unhide", "ID...|--name NAME", "shows hidden scores again", unhideCommand},
        {"backup", "FILE [--force]", "copies the running service's SQLite file, checked, to FILE", backupCommand},
        {"restore", "FILE", "puts a backup in place of the SQLite file (the service stopped)", restoreCommand},
        {"copy", "--to postgresql://... [--replace]", "copies the SQLite file's scores to PostgreSQL, checked",
         copyCommand},
    };
    return table;
}

const Command *findCommand(std::string_view name)
{
    const auto &table = commands();
    const auto found = std::find_if(table.begin(), table.end(), [&](const Command &c) { return c.name == name; });
    return found == table.end() ? nullptr : &*found;
}

CommandArguments::CommandArguments(const std::vector<std::string> &arguments, const Grammar &grammar,
                                   const Environment &environment)
{
    const auto listed = [](const std::vector<std::string> &list, const std::string &flag) {
        return std::find(list.begin(), list.end(), flag) != list.end();
    };
    // Settings are only collected in the loop and read after the word counts are checked, so a
    // wrong number of words is reported before a bad setting value.
    std::vector<std::pair<const SettingRow *, std::string>> given;
    bool onlyWords = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        // Only a leading "--" makes an option: "-x" and "-" count as words, and after a bare "--"
        // everything does.
        if (onlyWords || !argument.starts_with("--")) {
            words_.push_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyWords = true;
            continue;
        }
        // The first '=' splits, so "--name=a=b" gives the value "a=b"; without one, substr(0,
        // npos) takes the whole argument as the flag.
        const auto equals = argument.find('=');
        const std::string flag = argument.substr(0, equals);
        if (listed(grammar.switches, flag)) {
            if (equals != std::string::npos)
                throw CommandError(flag + ": takes no value");
            // Stored with an empty value, which is enough for has() to find the switch.
            options_.emplace_back(flag, "");
            continue;
        }
        const SettingRow *row = nullptr;
        if (listed(grammar.settings, flag)) {
            const auto &rows = settingRows();
            const auto found = std::find_if(rows.begin(), rows.end(), [&](const SettingRow &r) { return r.flag == flag; });
            row = found == rows.end() ? nullptr : &*found;
        }
        if (!row && !listed(grammar.options, flag))
            throw CommandError(flag + ": unknown option (see --help)");
        std::string value;
        // "--name=" gives an empty value. Without '=' the next argument is taken whatever it looks
        // like, so "--name --limit" makes "--limit" the name; ++i keeps it from being read again
        // as an option.
        if (equals != std::string::npos)
            value = argument.substr(equals + 1);
        else if (i + 1 < arguments.size())
            value = arguments[++i];
        else
            throw CommandError(flag + ": needs a value");
        if (row)
            given.emplace_back(row, std::move(value));
        else
            options_.emplace_back(flag, std::move(value));
    }
    if (words_.size() < grammar.fewestWords)
        throw CommandError("too few arguments (see --help)");
    // words_[mostWords] is the first word too many, the one worth naming in the message.
    if (words_.size() > grammar.mostWords)
        throw CommandError("unexpected argument \"" + words_[grammar.mostWords] + "\" (see --help)");
    // Each setting as the service reads it: the flag, else the variable, else the default.
    for (const auto &row : settingRows()) {
        if (!listed(grammar.settings, row.flag))
            continue;
        // Searched from the back, so the last of repeated flags wins; the values before it are not
        // even read.
        const auto flag = std::find_if(given.rbegin(), given.rend(), [&](const auto &g) { return g.first == &row; });
        if (flag != given.rend())
            row.read(settings_, row.flag, flag->second);
        else if (const auto variable = environment(row.variable.c_str()))
            row.read(settings_, row.variable, *variable);
        else if (!row.fallback.empty())
            row.read(settings_, row.variable + " (default)", row.fallback);
    }
}

std::optional<std::string> CommandArguments::option(std::string_view flag) const
{
    // From the back as well: "--limit 5 --limit 9" answers "9".
    for (auto it = options_.rbegin(); it != options_.rend(); ++it)
        if (it->first == flag)
            return it->second;
    return std::nullopt;
}

bool CommandArguments::has(std::string_view flag) const
{
    return option(flag).has_value();
}

int runCommand(const Command &command, const CommandContext &context)
{
    const auto &arguments = context.arguments;
    // Looked for anywhere, also after "--" or in the place of an option's value, and before the
    // command runs, so asking for help changes nothing.
    if (std::find_if(arguments.begin(), arguments.end(),
                     [](const std::string &a) { return a == "--help" || a == "-h"; }) != arguments.end()) {
        context.out << "Usage: duplora-scores " << command.name << " " << command.usage << "\n"
                    << command.help << "\n"
                    << "The database is the service's: --database PATH|URI or DUPLORA_SCORES_DATABASE.\n";
        return 0;
    }
    try {
        // The two argument errors must be caught before std::exception: CommandError derives from
        // it, and the general handler would turn exit code 2 into 1.
        return command.run(context);
    } catch (const CommandError &error) {
        context.err << "duplora-scores " << command.name << ": " << error.what() << '\n';
        return BadArgument;
    } catch (const SettingError &error) {
        context.err << "duplora-scores " << command.name << ": " << error.what() << '\n';
        return BadArgument;
    } catch (const std::exception &error) {
        context.err << "duplora-scores " << command.name << ": " << error.what() << '\n';
        return DatabaseFailed;
    }
}

void printScores(std::ostream &out, const std::vector<AdminScore> &rows)
{
    out << "id\taccepted\tattempts\tseconds\tname\taddress\thidden\n";
    for (const AdminScore &row : rows) {
        const StoredScore &score = row.score;
        out << score.id << '\t' << localTimeText(score.acceptedAtMs) << '\t' << score.attempts << '\t'
            << score.seconds << '\t' << cp1252ToUtf8(score.name) << '\t' << row.address << '\t';
        // The last cell stays empty for a score that is not hidden, but its tab is already
        // written, so each row has the header's seven columns.
        if (row.hiddenAtMs) {
            out << localTimeText(*row.hiddenAtMs) << " by " << row.hiddenBy;
            if (!row.hiddenReason.empty())
                out << ": " << row.hiddenReason;
        }
        out << '\n';
    }
}

std::string commandsUsage()
{
    std::string usage = "\nOperator's commands (duplora-scores COMMAND --help for each):\n";
    for (const auto &command : commands()) {
        constexpr std::size_t HelpColumn = 44;
        std::string line = "  " + command.name + " " + command.usage;
        if (line.size() >= HelpColumn)
            line += "\n";  // the help below, in its column
        // A short line is padded to the column: "  backup FILE [--force]" has 23 characters and
        // gets 21 spaces. A line of 44 or more has just received a line break, and the 44 spaces
        // added after it indent the help on the next line.
        line.resize(line.ends_with('\n') ? line.size() + HelpColumn : HelpColumn, ' ');
        usage += line + command.help + "\n";
    }
    return usage;
}

} // namespace duplora::scores
