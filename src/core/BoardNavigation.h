#pragma once

#include <functional>

// Where the keyboard focus goes on the board of nine columns and six rows
// (positions 1..54, row by row from the top left). Only cells still on the
// board count; removed ones are skipped.
//
//   Left, Right - the previous or next cell in reading order; past the last
//                 cell the first follows, and the other way round
//   Up, Down    - the nearest cell above or below in the same column, going
//                 round from the bottom row to the top one; in a column with
//                 no other cell, the nearest cell of the nearest row above
//                 or below (going round), the cell on the left on a tie
//   First, Last - the first or last cell in reading order
enum class BoardStep { Left, Right, Up, Down, First, Last };

// present(position): whether the cell is still on the board. Returns the
// position the step leads to; from itself when no other cell is there; 0 when
// no cell is left at all.
int steppedPosition(int from, BoardStep step, const std::function<bool(int)> &present);

// Where the keyboard goes when the cell it is on leaves the board: the next cell
// still there in reading order (going round), as Right would step; 0 when none
// is left. present(position) may still count the removed cell.
int positionAfterRemoval(int removed, const std::function<bool(int)> &present);
