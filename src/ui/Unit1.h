#pragma once

#include "BoardFocus.h"
#include "BoardView.h"
#include "GameRules.h"
#include "KeyPreview.h"
#include "Layout.h"
#include "ScoreSubmission.h"

#include <QImage>
#include <QProcessEnvironment>
#include <QStringList>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CellImage;
class PictureBox;
class QDialog;
class QFrame;
class QPlainTextEdit;
class TextLabel;
class WindowTimer;

// The main window: the header bar, the board of 54 card cells over the game
// background, the protocol panel, and the three timers of the game. It only
// draws and forwards events; the game itself is GameRules, which reaches the
// screen through the BoardView operations implemented here.
//
//   FormActivate  - the window is shown for the first time: it takes its place
//                   and the game is set up
//   Image42Click  - a card cell was clicked (any of the 54; the position is read
//                   from the clicked image's name)
//   Timer1Timer   - the cards of a failed attempt turn face down again
//   Timer2Timer   - the play clock ticks
//   Timer3Timer   - the shown pair is removed
//   Label1Click   - "Neues Spiel"
//   Label7Click   - the web-site link opens the makers' site
//   FormKeyDown   - every key press in the window, before the focused control
//                   sees it: Ctrl+P shows or hides the protocol
//
// The keyboard: where Tab, the arrows, Home and End take it, and where it goes
// when its cell is removed or the protocol covers the board, is BoardFocus's;
// this window moves Qt's focus as it says. Space or Enter is a click on what
// has the focus. On the board one cell at a time takes the focus. Its mark
// shows only while the keyboard is in use (KeyboardCues).
class TForm1 : public QWidget, public BoardView, public KeyPreview {
public:
    static constexpr QSize ClientSize{layout::main::ClientSize.width, layout::main::ClientSize.height};

    explicit TForm1(const QString &webSiteAddress, QWidget *parent = nullptr);
    ~TForm1() override;

    // Appends the protocol line "> " + text and scrolls it into view.
    void AddToProtocol(const QString &text);

    const GameRules &rules() const { return *rules_; }

    // The command line whose arguments 1 and 2 place the window at its first
    // activation (argument 0 is the program).
    void setPositionArguments(const QStringList &arguments) { positionArguments_ = arguments; }
    // The environment of the copy that "Neues Spiel" starts, made at that moment;
    // without it the copy inherits this process's environment.
    void setRestartEnvironment(std::function<QProcessEnvironment()> environment)
    {
        restartEnvironment_ = std::move(environment);
    }
    // The score dialog's send for this window's game: its score when the
    // player sends, the answer into its protocol.
    ScoreSending scoreSending(ScoreSender send);
    // The dialog that ShowScoreDialog opens modally at the end of the game.
    void setScoreDialog(QDialog *dialog) { scoreDialog_ = dialog; }
    // Work that the first frame does not need (making the score dialog): run
    // once the board's first frame is on the screen, or at once if it is;
    // the end of the game runs what is still waiting before it needs it.
    void behindFirstFrame(std::function<void()> work);

    // Event handlers.
    void FormActivate();
    void Image42Click(QObject *sender);
    void Timer1Timer();
    void Timer2Timer();
    void Timer3Timer();
    void Label1Click();
    void Label7Click();
    void FormKeyDown(int key, Qt::KeyboardModifiers shift);

    // BoardView
    void ShowPicture(int position, int picture) override;
    void SetClickable(int position, bool clickable) override;
    void HideCell(int position) override;
    void SetAttemptsText(const std::string &text) override;
    void SetTimeText(const std::string &text) override;
    void ShowEndPicture() override;
    void ShowScoreDialog() override;
    void ProcessPendingEvents() override;
    void StartTimer(GameTimer timer) override;
    void StopTimer(GameTimer timer) override;
    bool IsTimerRunning(GameTimer timer) const;
    int ScreenWidth() const override;
    int ScreenHeight() const override;
    void AddToProtocol(const std::string &text) override;

    // KeyPreview
    void previewKeyPress(const QKeyEvent &event) override;

    static QRect panelGeometry(int position);

    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent *event) override;
    // Tab and Shift+Tab, wherever the focus is in the window.
    bool focusNextPrevChild(bool next) override;

private:
    void runBehindFirstFrame();
    CellImage *cellImage(int position) const;
    // Qt's focus and the cells' Tab order as the keyboard's place changed.
    void applyFocus(const FocusChange &change, bool byKey, Qt::FocusReason reason = Qt::OtherFocusReason);
    QWidget *widgetOf(FocusPlace place, int position) const;
    // The place a widget of this window stands for, if it is one.
    std::optional<FocusPlace> placeOf(const QWidget *widget) const;
    void applyPositionArguments();
    void createHeader(const QString &webSiteAddress);
    void createBoard();
    // The protocol panel, made when first needed.
    QWidget *protocolPanel();
    void createProtocolPanel();
    void appendToMemo(const QString &line);
    WindowTimer &timer(GameTimer which) const;

    std::unique_ptr<GameRules> rules_;
    BoardFocus focus_;
    QMetaObject::Connection focusFollower_;  // the application's focusChanged
    QString webSiteAddress_;
    QFrame *PanelMenu0 = nullptr;
    TextLabel *Label1 = nullptr;
    TextLabel *Label3 = nullptr;
    TextLabel *Label4 = nullptr;
    TextLabel *Label7 = nullptr;
    PictureBox *BackImage = nullptr;
    PictureBox *Backimage2 = nullptr;
    std::array<QWidget *, GameRules::CellCount> panels_{};
    std::array<CellImage *, GameRules::CellCount> images_{};
    QWidget *PanelLog = nullptr;
    QPlainTextEdit *Memo1 = nullptr;
    QStringList protocolBefore_; // lines written before Memo1 was made
    std::array<WindowTimer *, 3> timers_{};
    QImage backOnWhite_; // the first drawing of every cell, shared by them
    QDialog *scoreDialog_ = nullptr;
    std::vector<std::function<void()>> behindFirstFrame_;
    bool firstFrameShown_ = false;
    QStringList positionArguments_;
    std::function<QProcessEnvironment()> restartEnvironment_;
    bool activated_ = false;
};
