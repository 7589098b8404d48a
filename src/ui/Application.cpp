/*
 * Runs Qt's event delivery inside a try block, so that an exception from the key preview or from a
 * handler ends in an error box.
 */
#include "Application.h"

#include "ErrorBox.h"
#include "Fonts.h"
#include "KeyPreview.h"
#include "ProgramRules.h"

#include <QKeyEvent>
#include <QWidget>

#include <exception>

DuploraApplication::DuploraApplication(int &argc, char **argv)
    : QApplication(argc, argv)
{
}

bool DuploraApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        // notify() sees each key press once, before it travels from the focus
        // widget up to its window.
        if (event->type() == QEvent::KeyPress && receiver->isWidgetType()) {
            // The preview is looked up on the window, not on the focus widget; for other windows
            // the cast gives null.
            if (auto *preview = dynamic_cast<KeyPreview *>(static_cast<QWidget *>(receiver)->window()))
                preview->previewKeyPress(*static_cast<QKeyEvent *>(event));
        }
        return QApplication::notify(receiver, event);
    } catch (const std::exception &error) {
        showDefaultErrorBox(QString::fromUtf8(error.what()));
    } catch (...) {
        showDefaultErrorBox(qText(program::UnknownError));
    }
    return false;
}
