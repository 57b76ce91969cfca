#pragma once

#include <QDate>

// A production day of known totals on top of the demo plant, for the shift report's tests:
// boxes and refused boxes on lines 1 and 2 over several hours, of a variable-weight product
// (1001) and a standard-weight one (1003, recorded at 10 kg), and rows of the day before and
// after and of a manual station that do not belong to it. The company's day starts at 06:00.
// What each chart shows for line 1 and for every line is written beside the rows in ShiftDay.cpp.
namespace ShiftDay {
inline const QDate Day{2026, 11, 10};
void insert();
} // namespace ShiftDay
