#pragma once

class QObject;
class QString;

// What the windows tell assistive technology (screen readers, through Qt's
// accessibility and AT-SPI): the card cells are buttons named by position and
// state ("Karte 12, verdeckt", "Karte 12, Schneemann", "Karte 12, entfernt"),
// the one-line labels show their text, those that react to a click are links,
// and a label can name the control it belongs to. Nothing here runs unless
// assistive technology asks.
namespace Accessibility {

// Makes these interfaces known to Qt; once per program, before the windows
// are shown.
void install();

// The name of a card cell: its position, then its face, "verdeckt" or "entfernt".
QString cellName(int position, int picture, bool removed);

// Tells a listening screen reader that the object's name has changed.
void nameChanged(QObject *object);

} // namespace Accessibility
