#pragma once

#include <QApplication>
#include <QString>

class QKeyEvent;

// A window that sees every key press inside it before the control that has the
// focus, without consuming it.
class KeyPreview {
public:
    virtual ~KeyPreview() = default;
    virtual void previewKeyPress(const QKeyEvent &event) = 0;
};

// The application object. It gives windows that ask for it a key preview, and
// it is the one place where an exception that escapes an event or timer handler
// ends: the default error box shows its message, the handler is abandoned and
// the event loop goes on.
class DuploraApplication : public QApplication {
public:
    DuploraApplication(int &argc, char **argv);

    // "Duplora - Zendavo": the caption of the default error box. Kept apart from
    // Qt's display name, which X11 would append to every window caption.
    static QString applicationTitle();

    bool notify(QObject *receiver, QEvent *event) override;
};
