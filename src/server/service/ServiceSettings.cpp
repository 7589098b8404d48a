#include "ServiceSettings.h"

#include "SettingRows.h"

#include <algorithm>
#include <utility>

namespace duplora::scores {

ServiceSettingsResult readServiceSettings(const std::vector<std::string> &arguments, const Environment &environment)
{
    ServiceSettingsResult result;
    const auto &rows = settingRows();

    // The flags first, so that --help needs no valid environment.
    std::vector<std::pair<const SettingRow *, std::string>> flags;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string &argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            result.request = SettingsRequest::help;
            return result;
        }
        if (argument == "--version") {
            result.request = SettingsRequest::version;
            return result;
        }
        const auto equals = argument.find('=');
        const std::string flag = argument.substr(0, equals);
        const auto row = std::find_if(rows.begin(), rows.end(), [&](const SettingRow &r) { return r.flag == flag; });
        if (row == rows.end())
            throw SettingError("unknown argument (see --help)");
        if (equals != std::string::npos) {
            flags.emplace_back(&*row, argument.substr(equals + 1));
        } else {
            if (i + 1 >= arguments.size())
                throw SettingError(flag + ": needs a value");
            flags.emplace_back(&*row, arguments[++i]);
        }
    }

    // Each row once: the last flag given, else the variable, else the default.
    for (const auto &row : rows) {
        const auto given = std::find_if(flags.rbegin(), flags.rend(), [&](const auto &f) { return f.first == &row; });
        if (given != flags.rend())
            row.read(result.settings, row.flag, given->second);
        else if (const auto variable = environment(row.variable.c_str()))
            row.read(result.settings, row.variable, *variable);
        else if (!row.fallback.empty())
            row.read(result.settings, row.variable + " (default)", row.fallback);
    }
    completeSettings(result.settings, environment);
    return result;
}

std::string serviceUsage()
{
    std::string usage = "Usage: duplora-scores [OPTION VALUE]...\n"
                        "       duplora-scores COMMAND [ARGUMENT]...\n"
                        "The Duplora score service: receives the game's score posts and shows the top 10.\n"
                        "\n"
                        "Each option has an environment variable of the same meaning; the option wins.\n";
    for (const auto &row : settingRows()) {
        std::string line = "  " + row.flag + " " + row.value;
        line.resize(std::max<std::size_t>(line.size() + 1, 36), ' ');
        line += row.variable;
        line.resize(std::max<std::size_t>(line.size() + 1, 70), ' ');
        usage += line + "(" + (row.fallback.empty() ? "" : row.fallback + "; ") + row.help + ")\n";
    }
    usage += "  --help, --version\n"
             "\n"
             "A bad setting ends the program with exit code 2 and one line on stderr.\n";
    return usage;
}

} // namespace duplora::scores
