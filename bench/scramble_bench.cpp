// Cost of scrambling and unscrambling one 56-byte camera datagram, read against copying and
// summing the same 56 bytes (the least any per-datagram pass over the bytes costs).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "core/camera_datagram.h"

namespace {

constexpr size_t kLen = kLongDatagramLen;

void FillSample(uint8_t *d) {
  for (size_t i = 0; i < kLen; ++i) d[i] = static_cast<uint8_t>(i * 29 + 3);
  d[1] = kLen;
  d[3] = KEEP_ALIVE_REQ_OP;
}

void BM_ScrambleUnscramble56(benchmark::State &state) {
  uint8_t d[kLen];
  FillSample(d);
  uint8_t key = 0;
  for (auto _ : state) {
    d[0] = key++;  // every shift width in turn
    EncryptPkt(d, kLen);
    benchmark::DoNotOptimize(d);
    if (DecryptPkt(d, kLen) != 0) state.SkipWithError("checksum refused");
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}
BENCHMARK(BM_ScrambleUnscramble56);

void BM_CopyAndSum56Baseline(benchmark::State &state) {
  uint8_t src[kLen];
  uint8_t dst[kLen];
  FillSample(src);
  for (auto _ : state) {
    benchmark::DoNotOptimize(src);
    std::memcpy(dst, src, kLen);
    unsigned sum = 0;
    for (size_t i = 0; i < kLen; ++i) sum += dst[i];
    benchmark::DoNotOptimize(sum);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kLen));
}
BENCHMARK(BM_CopyAndSum56Baseline);

}  // namespace
