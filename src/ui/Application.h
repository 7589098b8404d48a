#pragma once

#include <QApplication>

// The application object. It gives each window that is a KeyPreview its key
// preview, and it is the one place where an exception that escapes an event or
// timer handler ends: the default error box shows its message, the handler is
// abandoned and the event loop goes on.
class DuploraApplication : public QApplication {
public:
    DuploraApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
