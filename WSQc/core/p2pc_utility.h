// Small services every engine file leans on: the engine's random source and bounded copies (the
// clock they were born with now lives in base/, shared with the viewer).
#pragma once

#include "base/clock.h"

#include <cstddef>
#include <cstdint>
#include <string>

// One random source for the whole engine, seeded once from the operating system. Returns a value
// in 0..0x7fffffff, the range the protocol's "rand() % n" formulas were written for.
uint32_t p2pc_rand();
// Tests make runs repeatable by seeding the source; production never calls this.
void p2pc_seed_random(uint32_t seed);
// A fresh 4-byte OSR ID for a new engine socket (two draws of the engine's random source, the low
// two bytes of each).
void DrawOsrId(uint8_t out[4]);

// The time of day as log lines show it.
std::string TimeText();
// Milliseconds of the real monotonic clock. Short socket waits run on it: they are bounded by the
// protocol (at most 750 ms) and must end even while a test holds the engine clock still.
int64_t RealMs();

// Copies at most size-1 bytes of src and always terminates dst (passwords, names from requests).
void CopyTextBounded(char *dst, size_t size, const char *src);
