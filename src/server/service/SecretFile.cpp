#include "SecretFile.h"

#include "Cp1252.h"
#include "ServiceSettings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace duplora::scores {

namespace {

constexpr std::size_t SecretLength = 10;
constexpr std::size_t MaxSecretFileSize = 4096;
const std::string FileSetting = "--secret-file";

[[noreturn]] void refuse(const std::string &setting, const std::string &why)
{
    throw SettingError(setting + ": " + why);
}

} // namespace

std::string secretFromText(const std::string &setting, const std::string &utf8)
{
    const auto bytes = utf8ToCp1252(utf8);
    if (!bytes)
        refuse(setting, "the secret is not UTF-8 text of characters that Windows-1252 can hold");
    if (bytes->size() != SecretLength)
        refuse(setting, "the secret must be exactly 10 characters long");
    return *bytes;
}

std::vector<std::string> secretsFromFileText(const std::string &text)
{
    std::vector<std::string> secrets;
    std::size_t from = 0;
    while (from < text.size()) {
        const auto end = text.find('\n', from);
        std::string line = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
        if (line.ends_with('\r') && end != std::string::npos)
            line.pop_back();
        const std::string where = secrets.empty() && end == std::string::npos
                                      ? FileSetting
                                      : FileSetting + " (line " + std::to_string(secrets.size() + 1) + ")";
        if (line.empty())
            refuse(where, "an empty line; one secret a line, and no line without one");
        auto secret = secretFromText(where, line);
        for (std::size_t i = 0; i < secrets.size(); ++i)
            if (secrets[i] == secret)
                refuse(where, "the same secret as line " + std::to_string(i + 1));
        secrets.push_back(std::move(secret));
        if (secrets.size() > MaxSecrets)
            refuse(FileSetting, "at most " + std::to_string(MaxSecrets) + " secrets");
        from = end == std::string::npos ? text.size() : end + 1;
    }
    if (secrets.empty())
        refuse(FileSetting, "the file holds no secret");
    return secrets;
}

std::vector<std::string> readSecretFile(const std::string &path)
{
    // One descriptor for the check and the read, so the file checked is the file read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        refuse(FileSetting, std::string("cannot open the file: ") + std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        refuse(FileSetting, std::string("cannot read the file: ") + std::strerror(errno));
    if (!S_ISREG(status.st_mode))
        refuse(FileSetting, "is not a regular file");
    if (status.st_mode & (S_IROTH | S_IWOTH))
        refuse(FileSetting, "others may read or write the file; allow its owner (and group) only, e.g. chmod 600");
    std::string text;
    char buffer[512];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            refuse(FileSetting, std::string("cannot read the file: ") + std::strerror(errno));
        if (got == 0)
            break;
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > MaxSecretFileSize)
            refuse(FileSetting, "the file is too large to hold secrets of 10 characters");
    }
    return secretsFromFileText(text);
}

} // namespace duplora::scores
