#pragma once

#include <string>
#include <string_view>

// What assistive technology calls the cards, the same in every front end.

// The German name of face 1..27, as the art's own table has it
// (assets/card-names.txt, written by tools/make-art): "Schneemann". Empty for
// the card back (0) and any other number.
std::string_view cardFaceName(int picture);

// The name of a card cell: its position, then its face, "verdeckt" while the
// back shows, or "entfernt" once the pair has left the board, as in
// "Karte 12, verdeckt". UTF-8.
std::string cardCellName(int position, int picture, bool removed);
