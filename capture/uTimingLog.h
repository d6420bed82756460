#pragma once

// A timing log for measuring the program from outside: when VELBROOK_TIMING names a file
// ("-" for the error output), each mark appends "<monotonic milliseconds> <event>" to it.
// The clock is CLOCK_MONOTONIC, which a measuring script can read too. Off by default.
bool TimingEnabled();
void TimingMark(const char* event);
// Marks `event` once the X server has drawn what was painted so far.
void TimingMarkOnScreen(const char* event);

class QObject;
// Marks `event` once `widget` has next been painted and that paint is on the screen (when the
// log is on).
void TimingMarkAfterPaint(QObject* widget, const char* event);
