#include "ErrorBox.h"

#include "Fonts.h"
#include "FramePlacement.h"
#include "ProgramRules.h"

#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

QString withFullStop(const QString &message)
{
    return QString::fromStdString(program::withFullStop(message.toStdString()));
}

// Off by default; QT_LOGGING_RULES="duplora.dialogs.info=true" writes each box
// to stderr, so that a box can be seen from outside the process.
Q_LOGGING_CATEGORY(lcDialogs, "duplora.dialogs", QtWarningMsg)

namespace {

// The application title: the caption of the default error box. Kept apart
// from Qt's display name, which X11 would append to every window caption.
const QString ApplicationTitle = qText(program::ApplicationTitle);

// A message box whose outer frame is centred on the screen. Qt centres a box
// without a parent by a guessed frame (10 pixels a side, 40 above), which
// leaves it off the centre under most window managers and under none.
class CentredBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void showEvent(QShowEvent *event) override
    {
        QMessageBox::showEvent(event); // gives the box its final size
        if (!placed_) {
            placed_ = true;
            FramePlacement::place(this, FramePlacement::centredOnScreen);
        }
    }

private:
    bool placed_ = false;
};

void showCritical(const QString &caption, const QString &text)
{
    qCInfo(lcDialogs).noquote() << "error box:" << caption << "|" << text;
    CentredBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    box.button(QMessageBox::Ok)->setText(QStringLiteral("OK"));
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

} // namespace

void showDefaultErrorBox(const QString &message)
{
    showCritical(ApplicationTitle, withFullStop(message));
}

void showErrorBox(const QString &text)
{
    showCritical(qText(program::ErrorCaption), text);
}
