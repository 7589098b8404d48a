#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace duplora::scores {

// The secret as UTF-8 text of 10 characters that Windows-1252 holds, in
// Windows-1252 bytes; `setting` names its source in a refusal. Throws
// SettingError, never with the secret in it.
std::string secretFromText(const std::string &setting, const std::string &utf8);

// The secrets from a secret file's bytes: one secret a line, each line ended
// by a line end (\n or \r\n) but the last, which may lack one; no empty
// line, no secret twice, at most MaxSecrets of them. The first is the one a
// new game should get; a post may match any.
std::vector<std::string> secretsFromFileText(const std::string &text);

// The most secrets a file may hold.
constexpr std::size_t MaxSecrets = 16;

// Reads the secret file; refuses one that others may read or write. Throws SettingError.
std::vector<std::string> readSecretFile(const std::string &path);

} // namespace duplora::scores
