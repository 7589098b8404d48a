#pragma once

#include <QString>

class QWidget;

// The message as the default error box shows it: a full stop is appended when
// the last character's code is greater than that of ".".
QString withFullStop(const QString &message);

// The box for an exception that escaped a handler: caption = application
// title, error icon, one OK. Modal; returns when it is closed.
void showDefaultErrorBox(const QString &message);

// The program's own error box: caption "Fehler", error icon, one "OK", centred
// on the screen. Modal; returns when it is closed.
void showErrorBox(const QString &text);
