// The program entry: the start sequence.
#include "Application.h"
#include "ErrorBox.h"
#include "Unit1.h"

#include <QScreen>

namespace {

bool screenTooSmall()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->size() : QSize();
    return size.width() < 1024 || size.height() < 768;
}

} // namespace

int main(int argc, char *argv[])
{
    DuploraApplication application(argc, argv);

    if (screenTooSmall()) {
        showErrorBox(QStringLiteral(
            "Um Vel-Duplora zu spielen benötigst du eine Mindestauflösung von 1024 x 768 Pixel."));
        // Queued: the window is still created and shown, then the loop ends
        // before it takes any input.
        QMetaObject::invokeMethod(&application, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }

    TForm1 Form1(QStringLiteral("www.zendavo.de"));
    Form1.show();
    DuploraApplication::exec();
    return 0;
}
