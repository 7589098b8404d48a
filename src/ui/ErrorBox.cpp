#include "ErrorBox.h"

#include "Application.h"

#include <QMessageBox>
#include <QPushButton>

QString withFullStop(const QString &message)
{
    if (!message.isEmpty() && message.back() > QChar(u'.'))
        return message + u'.';
    return message;
}

namespace {

void showCritical(const QString &caption, const QString &text)
{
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
