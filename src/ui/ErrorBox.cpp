#include "ErrorBox.h"

#include "Application.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

QString withFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + u'.';
    return message;
}

// Off by default; QT_LOGGING_RULES="duplora.dialogs.info=true" writes each box
// to stderr, so that a box can be seen from outside the process.
Q_LOGGING_CATEGORY(lcDialogs, "duplora.dialogs", QtWarningMsg)

namespace {

void showCritical(const QString &caption, const QString &text)
{
    qCInfo(lcDialogs).noquote() << "error box:" << caption << "|" << text;
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void showDefaultErrorBox(const QString &message)
{
    showCritical(DuploraApplication::applicationTitle(), withFullStop(message));
}

void showErrorBox(const QString &text)
{
    showCritical(QStringLiteral("Fehler"), text);
}
