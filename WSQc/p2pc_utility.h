// Small services every engine file leans on: the engine clock and the engine's random source.
#pragma once

#include <cstddef>
#include <cstdint>

// Engine clock in milliseconds. Monotonic: every resend time, deadline and time-out is measured
// with it, so a wall-clock step never fires or starves a resend. Tests replace the source.
uint64_t gettime_ms();
// Seconds on the same monotonic clock (idle and no-frame watches).
uint32_t gettime_sec();
// Wall-clock seconds, only for what a person reads (log lines) or a peer must receive.
uint32_t wallclock_sec();

using ClockSource = uint64_t (*)();
// nullptr restores the monotonic clock.
void SetClockSource(ClockSource source);

// One random source for the whole engine, seeded once from the operating system. Returns a value
// in 0..0x7fffffff, the range the protocol's "rand() % n" formulas were written for.
uint32_t p2pc_rand();
// Tests make runs repeatable by seeding the source; production never calls this.
void p2pc_seed_random(uint32_t seed);
// A fresh 4-byte OSR ID for a new engine socket (two draws of the engine's random source, the low
// two bytes of each).
void DrawOsrId(uint8_t out[4]);

// Copies at most size-1 bytes of src and always terminates dst (passwords, names from requests).
void CopyTextBounded(char *dst, size_t size, const char *src);
