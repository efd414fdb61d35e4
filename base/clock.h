// The one clock of engine and viewer, in milliseconds since an arbitrary start.
#pragma once

#include <cstdint>

// Clock in milliseconds. Monotonic: every resend time, deadline and time-out is measured
// with it, so a wall-clock step never fires or starves a resend. Tests replace the source.
uint64_t gettime_ms();
// Seconds on the same monotonic clock (idle and no-frame watches).
uint32_t gettime_sec();
// Wall-clock seconds, only for what a person reads (log lines) or a peer must receive.
uint32_t wallclock_sec();

using ClockSource = uint64_t (*)();
// nullptr restores the monotonic clock.
void SetClockSource(ClockSource source);
