// The start sequence of the Windows game.
#include "GameStart.h"

#include "CommandLineWords.h"
#include "Dpi.h"
#include "ErrorBox.h"
#include "Gdi.h"
#include "MessageLoop.h"
#include "ProcessSettings.h"
#include "ProgramRules.h"
#include "ScorePost.h"
#include "Unit1.h"
#include "Unit2.h"

#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// COM on this thread for the shell (the web-site link), for the life of the
// windows. The picture decoders join COM on their own.
class ComScope {
public:
    ComScope() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope()
    {
        if (initialised_)
            CoUninitialize();
    }
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;

private:
    bool initialised_;
};

// The command line's words, argument 0 the program's full path as the system
// knows it, not as it was typed.
std::vector<std::wstring> commandLineArguments()
{
    std::vector<std::wstring> arguments = commandLineWords(GetCommandLineW());
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    if (arguments.empty())
        arguments.push_back(path);
    else
        arguments.front() = path;
    return arguments;
}

bool screenTooSmall()
{
    const SIZE screen = screenLayoutSize();
    return program::screenTooSmall(screen.cx, screen.cy);
}

} // namespace

int playGame(const std::function<void(TForm1 &, TForm2 &)> &beforeLoop)
{
    // First of all, while no thread can read the environment: the secret leaves it.
    const Settings &settings = appSettings();

    if (screenTooSmall()) {
        showErrorBox(nullptr, widen(program::SmallScreenMessage));
        // Queued: the window is still created and shown, then the loop ends
        // before it takes any input.
        PostQuitMessage(0);
    }

    guarded(nullptr, [&] {
        const std::wstring webSiteAddress = widen(settings.WebSiteAddress);
        // Ends after the windows, which may hold COM objects to the last.
        std::optional<ComScope> com;
        TForm1 Form1(webSiteAddress, commandLineArguments());
        // The board is on the screen first. COM, the common controls and the
        // score dialog, which the game needs only later, come behind its first
        // frame: under Wine each DLL loaded before it delays it.
        Form1.Show();
        com.emplace();
        const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        TForm2 Form2(Form1.handle(), webSiteAddress,
                     Form1.scoreSending([&settings](std::int32_t attempts, std::int32_t seconds,
                                                    const std::string &nameCp1252) {
                         return postScore(settings, attempts, seconds, nameCp1252);
                     }));
        Form1.setScoreDialog(&Form2);
        if (beforeLoop)
            beforeLoop(Form1, Form2);
        MessageLoop::run();
    });
    return 0;
}
