// duplora-settings.exe: the installer's helper for the settings file, built from
// the game's own rules, so that the installer takes exactly the addresses that
// the game takes and changes nothing in the file but its own line. The
// installer carries it and runs it from its temporary folder; it is not
// installed.
//
//   duplora-settings check ADDRESS       0 when the game takes ADDRESS as its
//                                        score server's base address, else 1
//   duplora-settings set FILE ADDRESS    sets the address in FILE (made when
//                                        missing), every other line kept
//   duplora-settings remove FILE ADDRESS takes the address's line out of FILE,
//                                        and FILE away when nothing else is left
//
// Exit codes: 0 done, 1 the address is refused, 2 the file cannot be read or
// written, 64 a wrong command line. A GUI program, so that no console window
// opens; it shows nothing.
#include "OperatingSystem.h"
#include "ScoreAddress.h"
#include "SettingsFile.h"
#include "SettingsFileEdit.h"
#include "WideText.h"

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace {

constexpr int Done = 0;
constexpr int Refused = 1;
constexpr int FileError = 2;
constexpr int Usage = 64;

bool writeWhole(const std::wstring &path, const std::string &text)
{
    // A file of its own beside the old one, then moved over it: a failure
    // halfway leaves the old file whole.
    const std::wstring part = path + L".part";
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)
                    && written == text.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (ok && MoveFileExW(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    DeleteFileW(part.c_str());
    return false;
}

int run(const std::vector<std::string> &args)
{
    if (args.size() == 2 && args[0] == "check")
        return parseScoreBaseAddress(args[1]) ? Done : Refused;
    if (args.size() != 3 || (args[0] != "set" && args[0] != "remove"))
        return Usage;
    const std::string &path = args[1];
    const std::string &address = args[2];
    if (!parseScoreBaseAddress(address))
        return Refused;
    const os::SmallFile file = os::readSmallFile(path, MaxSettingsFileSize);
    if (file.outcome == os::SmallFile::Outcome::Refused)
        return FileError;
    const bool exists = file.outcome == os::SmallFile::Outcome::Read;
    if (args[0] == "set")
        return writeWhole(wideFromUtf8(path), withScoreAddress(file.text, address)) ? Done : FileError;
    if (!exists)
        return Done;
    const auto rest = withoutLine(file.text, scoreAddressLine(address));
    if (!rest)
        return Done;
    if (rest->empty())
        return DeleteFileW(wideFromUtf8(path).c_str()) ? Done : FileError;
    return writeWhole(wideFromUtf8(path), *rest) ? Done : FileError;
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    int count = 0;
    wchar_t **arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!arguments)
        return Usage;
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(utf8FromWide(arguments[i]));
    LocalFree(arguments);
    return run(args);
}
