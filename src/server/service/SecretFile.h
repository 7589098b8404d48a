#pragma once

#include <string>

namespace duplora::scores {

// The secret as UTF-8 text of 10 characters that Windows-1252 holds, in
// Windows-1252 bytes; `setting` names its source in a refusal. Throws
// SettingError, never with the secret in it.
std::string secretFromText(const std::string &setting, const std::string &utf8);

// The secret from a secret file's bytes: the text and at most one line end.
std::string secretFromFileText(const std::string &text);

// Reads the secret file; refuses one that others may read or write. Throws SettingError.
std::string readSecretFile(const std::string &path);

} // namespace duplora::scores
