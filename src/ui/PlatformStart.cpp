#include "PlatformStart.h"

#include <QByteArray>
#include <QMessageLogger>
#include <QString>
#include <QtGlobal>

#include <cstring>
#include <mutex>
#include <unistd.h>

namespace {

struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};

// While the window system starts, its messages are held back: when the start
// fails, the program's one line replaces them.
std::vector<HeldMessage> *held = nullptr;
std::mutex heldLock;
QtMessageHandler previousHandler = nullptr;
QByteArray chosenPlatform;

QByteArray printable(QByteArray text)
{
    for (char &c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '?';
    }
    return text.left(200);
}

void writeLine(const QByteArray &line)
{
    const QByteArray text = "duplora: " + line + '\n';
    // Nothing that could lock or allocate more may run here: abort() is Qt's next step.
    [[maybe_unused]] const auto written = write(STDERR_FILENO, text.constData(), static_cast<std::size_t>(text.size()));
}

// Qt's X11 platform says this when it finds no X server to talk to.
bool noServer()
{
    for (const auto &message : *held) {
        if (message.text.contains(QLatin1String("could not connect to display")))
            return true;
    }
    return false;
}

[[noreturn]] void failedToStart(const QString &fatal)
{
    if (chosenPlatform.isEmpty() && !noServer()) {
        // An X server answered, and Qt failed for another reason: its own
        // messages say which.
        for (const auto &message : *held)
            writeLine(printable(message.category + ": " + message.text.toUtf8()));
        writeLine(printable(fatal.toUtf8()));
        writeLine("the game could not start on the display \"" + printable(qgetenv("DISPLAY")) + "\"");
    } else if (chosenPlatform.isEmpty()) {
        const QByteArray display = qgetenv("DISPLAY");
        if (display.isEmpty())
            writeLine("no display: DISPLAY is not set; the game needs an X11 desktop, or XWayland on a Wayland "
                      "desktop");
        else
            writeLine("cannot open the display \"" + printable(display)
                      + "\"; the game needs an X11 desktop, or XWayland on a Wayland desktop");
    } else {
        // The user's own choice: Qt's messages say why it failed.
        for (const auto &message : *held)
            writeLine(printable(message.category + ": " + message.text.toUtf8()));
        writeLine("the window system \"" + printable(chosenPlatform) + "\" could not be started");
    }
    _exit(1);
}

void holdWhileStarting(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    if (type == QtFatalMsg)
        failedToStart(text);
    const std::lock_guard lock(heldLock);
    held->push_back({type, QByteArray(context.category ? context.category : ""), text});
}

// The user's choice of platform, if any: QT_QPA_PLATFORM, or -platform NAME
// (which wins).
QByteArray userPlatform(int argc, char **argv)
{
    QByteArray chosen = qgetenv("QT_QPA_PLATFORM");
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
            chosen = argv[i + 1];
    }
    return chosen;
}

} // namespace

PlatformStart::PlatformStart(int argc, char **argv)
{
    chosenPlatform = userPlatform(argc, argv);
    arguments_.assign(argv, argv + argc);
    if (chosenPlatform.isEmpty() && argc > 0)
        arguments_.insert(arguments_.begin() + 1, {platformOption_.data(), platformName_.data()});
    argc_ = static_cast<int>(arguments_.size());
    arguments_.push_back(nullptr);

    held = new std::vector<HeldMessage>;
    previousHandler = qInstallMessageHandler(holdWhileStarting);
}

PlatformStart::~PlatformStart()
{
    started();
}

void PlatformStart::started()
{
    if (!starting_)
        return;
    starting_ = false;
    qInstallMessageHandler(previousHandler);
    const std::lock_guard lock(heldLock);
    for (const auto &message : *held) {
        const QMessageLogger logger(nullptr, 0, nullptr, message.category.isEmpty() ? "default" : message.category.constData());
        switch (message.type) {
        case QtDebugMsg: logger.debug("%s", qUtf8Printable(message.text)); break;
        case QtInfoMsg: logger.info("%s", qUtf8Printable(message.text)); break;
        case QtWarningMsg: logger.warning("%s", qUtf8Printable(message.text)); break;
        case QtCriticalMsg: logger.critical("%s", qUtf8Printable(message.text)); break;
        case QtFatalMsg: break;
        }
    }
    delete held;
    held = nullptr;
}
