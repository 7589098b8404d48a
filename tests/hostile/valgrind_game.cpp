// Two whole games, scripted, as a program of their own for valgrind's memcheck
// (valgrind_game.sh): the windows of the real program play every card, miss
// and find pairs, run the clock, show and hide the protocol, and send the score
// with the real form post to a server on 127.0.0.1 - once accepted, once
// refused with the error box. Exits 0 when both games ended as they should.
#include "LoopbackServer.h"
#include "ScoreSettings.h"
#include "Application.h"
#include "ScorePost.h"
#include "Settings.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// Answers each modal window that opens: the score dialog gets a name and a
// click on the send link, the error box is closed.
class ModalAnswerer {
public:
    ModalAnswerer()
    {
        QObject::connect(&poll_, &QTimer::timeout, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (auto *dialog = dynamic_cast<TForm2 *>(modal); dialog && !sending_) {
                sending_ = true;
                dialog->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral(" Jörg & Anna "));
                // Not from this timer: it must stay free to close the error box the send may open.
                QTimer::singleShot(0, dialog, [dialog] { dialog->Label4Click(); });
            } else if (auto *box = qobject_cast<QMessageBox *>(modal)) {
                errorBoxes << box->text();
                box->close();
            }
        });
        poll_.start(20);
    }
    QStringList errorBoxes;

private:
    QTimer poll_;
    bool sending_ = false;
};

// Plays one game to its end through the window's handlers; returns the last protocol line.
QString playGame(const std::string &answer)
{
    const LoopbackServer server({.answer = answer});
    const Settings settings = scoreSettings(server.baseAddress("/scores/"), "Gehe1m§x€Z");
    TForm1 form(QStringLiteral("www.zendavo.de"));
    auto *dialog = new TForm2(&form, QStringLiteral("www.zendavo.de"),
                              form.scoreSending([&](std::int32_t attempts, std::int32_t seconds,
                                                    const std::string &nameCp1252) {
                                  // Valgrind makes everything slow: generous bounds.
                                  return postScore(settings, attempts, seconds, nameCp1252,
                                                   PostLimits{std::chrono::seconds(20), std::chrono::seconds(60)});
                              }));
    form.setScoreDialog(dialog);
    form.show();
    QCoreApplication::processEvents();

    std::map<int, std::vector<int>> where;
    for (int p = 1; p <= 54; ++p)
        where[GameRules::pictureOf(form.rules().state().Cards[static_cast<std::size_t>(p - 1)])].push_back(p);
    const auto turn = [&](int position) {
        form.Image42Click(form.findChild<QWidget *>(QStringLiteral("Image%1").arg(position)));
    };

    // Two misses: one turned back by its timer, one by the next click.
    turn(where[1][0]);
    turn(where[2][0]);
    form.Timer1Timer();
    turn(where[3][0]);
    turn(where[4][0]);
    form.FormKeyDown(Qt::Key_P, Qt::ControlModifier);
    for (int tick = 0; tick < 95; ++tick)
        form.Timer2Timer();
    QCoreApplication::processEvents();
    form.FormKeyDown(Qt::Key_P, Qt::ControlModifier);
    for (const auto &[picture, positions] : where) {
        turn(positions[0]);
        turn(positions[1]);
        if (picture < 27)
            form.Timer3Timer();
        QCoreApplication::processEvents();
    }
    ModalAnswerer answerer;
    form.Timer3Timer(); // the last pair goes and the score dialog opens; returns when it has closed

    if (server.received().size() != 1)
        return QStringLiteral("(%1 requests)").arg(server.received().size());
    return form.findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))->toPlainText().split(u'\n').last();
}

} // namespace

int main(int argc, char *argv[])
{
    DuploraApplication application(argc, argv);
    const QString accepted = playGame("HTTP/1.0 200 OK\r\nContent-Length: 14\r\n\r\nPlatz 3 von 10");
    const QString refused = playGame("HTTP/1.0 500 Internal Server Error\r\nContent-Length: 4\r\n\r\nnein");
    const bool ok = accepted == QStringLiteral("> Platz 3 von 10")
                    && refused == QStringLiteral("> Bei der Verbindung zum ZD-Server ist ein Fehler aufgetreten");
    std::fprintf(stderr, "valgrind_game: %s | %s -> %s\n", qPrintable(accepted), qPrintable(refused),
                 ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}
