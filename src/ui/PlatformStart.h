#pragma once

#include <string>
#include <vector>

// The start of the window system, before the application object exists.
//
// The game runs on X11, and on a Wayland desktop through XWayland: a Wayland
// client cannot place its own windows, so the window position from the command
// line, the restart at the same place and the centred boxes would not hold
// there. Qt's X11 platform ("xcb") is therefore chosen unless the user chose
// one, with QT_QPA_PLATFORM or the -platform argument.
//
// When the window system cannot be reached (DISPLAY unset, or no X server
// behind it), Qt ends the program with abort(), which leaves a core file and
// several lines of advice. Instead the program writes one line on stderr and
// ends with exit code 1.
class PlatformStart {
public:
    // Takes the program's arguments and adds the platform choice to them.
    PlatformStart(int argc, char **argv);
    ~PlatformStart();
    PlatformStart(const PlatformStart &) = delete;
    PlatformStart &operator=(const PlatformStart &) = delete;

    // The arguments for the application object; they must outlive it.
    int &argc() { return argc_; }
    char **argv() { return arguments_.data(); }

    // The window system is up: messages held back while it started are passed on.
    void started();

private:
    std::string platformOption_ = "-platform";
    std::string platformName_ = "xcb";
    std::vector<char *> arguments_;
    int argc_ = 0;
    bool starting_ = true;
};
