// The program entry: the start sequence.
#include "Application.h"
#include "ErrorBox.h"
#include "Fonts.h"
#include "PlatformStart.h"
#include "ProcessSettings.h"
#include "ProgramRules.h"
#include "ScorePost.h"
#include "Settings.h"
#include "StartupTrace.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QScreen>

namespace {

bool screenTooSmall()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->size() : QSize();
    return program::screenTooSmall(size.width(), size.height());
}

// The score goes to the configured server as a form post.
std::string sendScore(std::int32_t attempts, std::int32_t seconds, const std::string &nameCp1252)
{
    return postScore(appSettings(), attempts, seconds, nameCp1252);
}

} // namespace

int main(int argc, char *argv[])
{
    StartupTrace::markMain();
    // First of all, while no thread can read the environment: the secret leaves it.
    const Settings &settings = appSettings();
    PlatformStart platform(argc, argv);
    DuploraApplication application(platform.argc(), platform.argv());
    platform.started();

    if (screenTooSmall()) {
        showErrorBox(qText(program::SmallScreenMessage));
        // Queued: the window is still created and shown, then the loop ends
        // before it takes any input.
        QMetaObject::invokeMethod(&application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }

    const QString webSiteAddress = QString::fromStdString(settings.WebSiteAddress);
    TForm1 Form1(webSiteAddress);
    Form1.setPositionArguments(QCoreApplication::arguments());
    // The restarted copy gets the secret that this one took out of the environment.
    Form1.setRestartEnvironment([] {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (const auto secret = secretForRestart())
            environment.insert(QStringLiteral("DUPLORA_SCORE_CHECK_SECRET"),
                               QString::fromUtf8(secret->data(), static_cast<qsizetype>(secret->size())));
        return environment;
    });
    // The score dialog, which the game needs only at its end, is made behind
    // the board's first frame: its fonts and widgets would delay that frame.
    Form1.behindFirstFrame([&Form1, webSiteAddress] {
        auto *Form2 = new TForm2(&Form1, webSiteAddress, Form1.scoreSending(sendScore)); // owned by Form1
        Form1.setScoreDialog(Form2);
    });

    Form1.show();
    DuploraApplication::exec();
    return 0;
}
