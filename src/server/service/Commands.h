#pragma once

#include "ScoreAdmin.h"
#include "ServiceSettings.h"
#include "Settings.h"

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace duplora::scores {

// The operator's commands: `duplora-scores COMMAND [ARGUMENT]...`, each a row
// of a small table (Commands.cpp) and a function in a file of its own. They
// read the service's settings they need (--database above all) from the same
// rows, flags and variables as the service, and talk to the running service
// through its database: no restart, no SQL by hand.
//
// Exit codes: 0 done; 2 a bad argument or setting, one line on stderr and
// nothing changed; 1 the database refused or could not be reached, one line
// on stderr.

// A refused argument; what() is one line.
class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A command's arguments, read: its own options (each takes a value, or is a
// switch), the service settings it reads, and the words that are left.
class CommandArguments {
public:
    struct Grammar {
        std::vector<std::string> options;   // "--since": takes a value
        std::vector<std::string> switches;  // "--hidden": takes none
        std::vector<std::string> settings;  // the service's flags read: "--database"
        std::size_t fewestWords = 0;
        std::size_t mostWords = 0;
    };

    // Throws CommandError (a bad option, too few or many words) or
    // SettingError (a setting's value).
    CommandArguments(const std::vector<std::string> &arguments, const Grammar &grammar, const Environment &environment);

    std::optional<std::string> option(std::string_view flag) const;
    bool has(std::string_view flag) const;
    const std::vector<std::string> &words() const { return words_; }
    const ServiceSettings &settings() const { return settings_; }

private:
    std::vector<std::pair<std::string, std::string>> options_;
    std::vector<std::string> words_;
    ServiceSettings settings_;
};

struct CommandContext {
    std::vector<std::string> arguments;  // after the command's name
    const Environment &environment;
    std::ostream &out;
    std::ostream &err;
};

struct Command {
    std::string name;
    std::string usage;  // the arguments: "[--since TIME] [--limit N]"
    std::string help;   // one short line
    // Returns the exit code; throws CommandError or SettingError for a bad argument.
    std::function<int(const CommandContext &)> run;
};

// Every command, in the order of --help.
const std::vector<Command> &commands();
const Command *findCommand(std::string_view name);

// Runs a command: its --help, or its function; a refusal is one line on
// `err` ("duplora-scores NAME: ...") and its exit code.
int runCommand(const Command &command, const CommandContext &context);

// The commands' part of --help.
std::string commandsUsage();

// The operator's access to the database a setting names. Throws std::runtime_error.
std::unique_ptr<ScoreAdmin> openScoreAdminFor(const ServiceSettings &settings);

// Scores as the commands list them: a header, then one line each, the
// columns separated by tabs, names and texts in UTF-8.
void printScores(std::ostream &out, const std::vector<AdminScore> &rows);

// The commands' functions (one file each).
int scoresCommand(const CommandContext &context);
int hideCommand(const CommandContext &context);    // and unhideCommand: HideCommand.cpp
int unhideCommand(const CommandContext &context);
int backupCommand(const CommandContext &context);
int restoreCommand(const CommandContext &context);
int copyCommand(const CommandContext &context);

} // namespace duplora::scores
