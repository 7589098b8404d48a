/*
 * Finds the cell a step leads to by trying candidates in order and asking present about each.
 * Positions count from 1, so the arithmetic subtracts 1, wraps with a remainder and adds 1 again.
 * Position 0 is free to mean that no cell was found.
 */
#include "BoardNavigation.h"

#include <cstdlib>

namespace {

constexpr int Columns = 9, Rows = 6, Cells = Columns * Rows;

int positionAt(int row, int column)
{
    return row * Columns + column + 1;
}

// The first position that is present, going from `from` by `delta` around
// the whole board (from itself last); 0 if none.
int inReadingOrder(int from, int delta, const std::function<bool(int)> &present)
{
    for (int i = 1; i <= Cells; ++i) {
        // In C++ the remainder of a negative number is not positive, hence the second + Cells:
        // from 1 with delta -1, -1 becomes 53 and the position 54.
        const int position = ((from - 1 + delta * i) % Cells + Cells) % Cells + 1;
        if (present(position))
            return position;
    }
    return 0;
}

int vertically(int from, int delta, const std::function<bool(int)> &present)
{
    const int row = (from - 1) / Columns, column = (from - 1) % Columns;
    // Stops short of Rows steps, which would lead back to the starting cell.
    for (int i = 1; i < Rows; ++i) {
        const int position = positionAt(((row + delta * i) % Rows + Rows) % Rows, column);
        if (present(position))
            return position;
    }
    // Nothing else in this column: the nearest row that holds a cell, and in
    // it the cell nearest the column.
    for (int i = 1; i <= Rows; ++i) {
        const int r = ((row + delta * i) % Rows + Rows) % Rows;
        int best = 0;
        for (int c = 0; c < Columns; ++c) {
            const int position = positionAt(r, c);
            // The strict comparison keeps the earlier, left cell on a tie: for column 4, column 3
            // is not replaced by column 5.
            if (position != from && present(position)
                && (best == 0 || std::abs(c - column) < std::abs((best - 1) % Columns - column)))
                best = position;
        }
        if (best != 0)
            return best;
    }
    return present(from) ? from : 0;
}

} // namespace

int steppedPosition(int from, BoardStep step, const std::function<bool(int)> &present)
{
    switch (step) {
    case BoardStep::First:
        // Starting at 54 and going forward, the first cell tried is 1.
        return inReadingOrder(Cells, 1, present);
    case BoardStep::Last:
        return inReadingOrder(1, -1, present);
    case BoardStep::Right:
        return inReadingOrder(from, 1, present);
    case BoardStep::Left:
        return inReadingOrder(from, -1, present);
    case BoardStep::Down:
        return vertically(from, 1, present);
    case BoardStep::Up:
        return vertically(from, -1, present);
    }
    return from;
}

int positionAfterRemoval(int removed, const std::function<bool(int)> &present)
{
    // The removed cell is masked out, or the full round could end on it instead of giving 0.
    return steppedPosition(removed, BoardStep::Right, [&](int p) { return p != removed && present(p); });
}
