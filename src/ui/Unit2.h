#pragma once

#include "DialogFocus.h"
#include "Layout.h"

#include "ScoreSubmission.h"

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>

class QLineEdit;
class TextLabel;

// The score dialog: created hidden at start-up, opened modally once, at the end
// of the game, by the main window's ShowScoreDialog. It congratulates the
// player, asks for a name and offers two links, one that sends the score and
// one that declines. Its outer frame is centred on the main window's each time
// it opens.
//
//   FormActivate - the dialog opens: the keyboard focus goes into the name field
//   Edit1Change  - the name changed: the send link turns black with the hand
//                  cursor for a name that is not blank, grey with the arrow
//                  otherwise (it is only a cue; the link is never disabled)
//   Label4Click  - "Punktestand absenden": nothing for a blank name; otherwise
//                  sends the score under the wait cursor, writes the answer or
//                  the failure line to the protocol (a failure also shows the
//                  "Fehler" box), and closes the dialog
//   Label5Click  - "Nein Danke, nicht senden": closes without sending, as the
//                  title bar's close button does
//
// The keyboard (DialogFocus): Tab goes from the name field to the send link
// and on to the decline link, Shift+Tab the other way; Enter in the name
// field, and Space or Enter on a link, act as a click on the send link or on
// that link.
//
// The name field holds at most 20 characters, each one that Windows-1252 has a
// byte for: a typed character or a paste goes in by the name rule
// (nameInsertion), the characters with a byte, cut to the room left.
class TForm2 : public QDialog {
public:
    static constexpr QSize ClientSize{layout::dialog::ClientSize.width, layout::dialog::ClientSize.height};
    static constexpr int MaxNameLength = ::MaxNameLength;

    // owner: the main window; the dialog is a window of its own above it,
    // centred on it. webSiteAddress: the makers' host name, shown in the
    // sentence of Label3. sending: the send with the game's score and the
    // protocol passed in (TForm1::scoreSending).
    TForm2(QWidget *owner, const QString &webSiteAddress, ScoreSending sending);
    ~TForm2() override;

    // Centres the dialog on the main window before it is shown.
    void setVisible(bool visible) override;

    // Event handlers.
    void FormActivate();
    void Edit1Change();
    void Label4Click();
    void Label5Click();

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    // Tab and Shift+Tab go round the dialog's places (DialogFocus).
    bool focusNextPrevChild(bool next) override;

private:
    void centreOnMainWindow();
    QWidget *widgetOf(DialogPlace place) const;
    DialogPlace placeOf(const QWidget *widget) const;

    ScoreSending sending_;
    TextLabel *Label1 = nullptr;
    TextLabel *Label2 = nullptr;
    TextLabel *Label3 = nullptr;
    TextLabel *Label6 = nullptr;
    QLineEdit *Edit1 = nullptr;
    TextLabel *Label4 = nullptr;
    TextLabel *Label5 = nullptr;
    DialogFocus focus_;
};
