#pragma once

#include "Settings.h"

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

// Environment variables by name, for settings read in a test (the same map as
// a settings file's values).
using Variables = std::map<std::string, std::string, std::less<>>;

// An environment that holds exactly these variables and nothing of the process's own.
inline Environment environmentOf(Variables variables)
{
    return [variables = std::move(variables)](const char *name) -> std::optional<std::string> {
        if (const auto it = variables.find(name); it != variables.end())
            return it->second;
        return std::nullopt;
    };
}
