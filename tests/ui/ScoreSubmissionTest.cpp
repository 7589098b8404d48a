// The score dialog, the real form post and a scripted server on 127.0.0.1,
// end to end: what reaches the wire, and what reaches the protocol.
#include "LoopbackServer.h"
#include "ScoreSettings.h"
#include "MessageRecorder.h"
#include "ModalWatcher.h"
#include "QtTestMain.h"
#include "ScorePost.h"
#include "ScoreRequest.h"
#include "Settings.h"
#include "Unit1.h"
#include "Unit2.h"

#include <QLineEdit>
#include <QPlainTextEdit>

#include <memory>

namespace {

const std::string Secret = "Geheim-123";

} // namespace

class ScoreSubmissionTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TForm1> form;
    TForm2 *dialog = nullptr;
    std::unique_ptr<LoopbackServer> server;
    // Read by the dialog's callback at the time of the click, so it must stay unchanged between
    // start and the click.
    Settings settings;

    void start(const std::string &answer)
    {
        // The script closes after the answer, which marks the end of a body sent without
        // Content-Length.
        server = std::make_unique<LoopbackServer>(LoopbackServer::Script{.answer = answer});
        settings = scoreSettings(server->baseAddress("/scores/"), Secret);
        QVERIFY(settings.canSendScore());
        form = std::make_unique<TForm1>(QStringLiteral("www.zendavo.de"));
        dialog = new TForm2(form.get(), QStringLiteral("www.zendavo.de"),
                            form->scoreSending([this](std::int32_t attempts, std::int32_t seconds,
                                                      const std::string &nameCp1252) {
                                return postScore(settings, attempts, seconds, nameCp1252,
                                                 PostLimits{std::chrono::seconds(5), std::chrono::seconds(10)});
                            }));
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // The protocol is made behind the board's first frame.
        QTRY_VERIFY(form->findChild<QPlainTextEdit *>(QStringLiteral("Memo1")));
        dialog->show();
        // Outer blanks, an umlaut and an ampersand each have to survive the way through
        // Windows-1252 and the form encoding.
        dialog->findChild<QLineEdit *>(QStringLiteral("Edit1"))->setText(QStringLiteral(" Jörg & Anna "));
    }
    QStringList protocol() const
    {
        return form->findChild<QPlainTextEdit *>(QStringLiteral("Memo1"))->toPlainText().split(u'\n');
    }

private slots:
    void cleanup()
    {
        // The form goes first, so its callback cannot post to a server that is already gone.
        form.reset();
        server.reset();
    }

    void successPutsTheAnswerIntoTheProtocol()
    {
        start("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\nPlatz 3 von 10\r\nDanke!");
        MessageRecorder log;
        dialog->Label4Click();

        QVERIFY(log.of(QStringLiteral("duplora.score")).isEmpty());
        // The answer's two lines become two entries, and the first alone gets the prefix; entries
        // written before them do not matter.
        QCOMPARE(protocol().mid(protocol().size() - 2), (QStringList{"> Platz 3 von 10", "Danke!"}));
        QVERIFY(!dialog->isVisible());
        QVERIFY(!QGuiApplication::overrideCursor());

        const auto received = server->received();
        QCOMPARE(received.size(), 1u);
        // 0xF6 is ö in Windows-1252, and the escape ends there because the r after it is no
        // hexadecimal digit. Attempts and seconds are 0, as no game has been played.
        const ScoreRequest request = scoreRequest(*settings.scoreAddress, 0, 0, "\x20J\xF6rg & Anna\x20", Secret);
        QCOMPARE(QByteArray::fromStdString(received[0]), QByteArray::fromStdString(request.bytes()));
        // In the form encoding a blank becomes +, ö its single byte %F6 and & becomes %26, which
        // keeps it from ending the field.
        QVERIFY(request.body.starts_with("app=ZD%5FDuplora&versuche=0&zeit=0&username=+J%F6rg+%26+Anna+&check="));
        // Searches head and body as they came over the wire.
        QVERIFY(received[0].find(Secret) == std::string::npos);
    }

    void failureWritesTheLineAndShowsTheBox()
    {
        start("HTTP/1.0 500 Internal Server Error\r\nContent-Length: 6\r\n\r\nGeheim");
        ModalSeen box;
        // Must come before the click: the box is modal, and the click cannot return until
        // something closes it.
        closeNextModal(box);
        MessageRecorder log;
        dialog->Label4Click();

        // Why, for stderr: the status, and neither the secret nor the refused answer's body.
        const auto reasons = log.of(QStringLiteral("duplora.score"));
        QCOMPARE(reasons.size(), 1);
        QCOMPARE(reasons[0].type, QtWarningMsg);
        QCOMPARE(reasons[0].text,
                 QStringLiteral("the score could not be sent: the score server answered with status 500"));
        QCOMPARE(protocol().last(), QStringLiteral("> Bei der Verbindung zum ZD-Server ist ein Fehler aufgetreten"));
        QVERIFY(box.seen);
        QCOMPARE(box.windowTitle, QStringLiteral("Fehler"));
        // The box ends its sentence with a full stop, the protocol line above does not.
        QCOMPARE(box.text, QStringLiteral("Bei der Verbindung zum ZD-Server ist ein Fehler aufgetreten."));
        QVERIFY(!dialog->isVisible());
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(!protocol().join(u'\n').contains(QString::fromStdString(Secret)));
    }
};

DUPLORA_TEST_MAIN(ScoreSubmissionTest)
#include "ScoreSubmissionTest.moc"
