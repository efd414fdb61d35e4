// ostrel-fake-engine: the fake engine as a program of its own, for tests that drive a viewer (or
// any local-protocol client) as a separate process. It takes requests on 127.0.0.1:E with the
// engine's intake rules and prints each one it took as a line; it answers nothing.
//
//   ostrel-fake-engine [--viewer-port V] [--engine-port E]
//
// Prints "fake engine: engine port E, viewer port V" once bound, then per request
// "request type T version N bytes B from A:P tlvs t1,t2,..." and "fake engine: stopped" on SIGINT
// or SIGTERM (exit status 0). Exit status 1 when the port cannot be bound, 2 on a bad command line.
#include <signal.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fake_engine.h"

namespace {

bool ParsePort(const char *text, uint16_t *out) {
  char *end = nullptr;
  const long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 65535) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

void Usage() { fprintf(stderr, "usage: ostrel-fake-engine [--viewer-port V] [--engine-port E]\n"); }

std::string Line(const peer::EngineRequest &r) {
  std::string line = "request type " + std::to_string(r.type) + " version " + std::to_string(r.version) +
                     " bytes " + std::to_string(r.raw.size()) + " from " + r.from.Text();
  if (r.short_form) line += " short";
  line += " tlvs ";
  for (size_t i = 0; i < r.tlvs.size(); ++i) {
    if (i > 0) line += ',';
    line += std::to_string(r.tlvs[i].type);
  }
  return line;
}

}  // namespace

int main(int argc, char **argv) {
  peer::FakeEngineOptions options;
  for (int i = 1; i < argc; ++i) {
    const bool viewer = strcmp(argv[i], "--viewer-port") == 0;
    const bool engine = strcmp(argv[i], "--engine-port") == 0;
    if ((viewer || engine) && i + 1 < argc) {
      if (!ParsePort(argv[++i], viewer ? &options.viewer_port : &options.engine_port)) {
        fprintf(stderr, "fake engine: bad port \"%s\"\n", argv[i]);
        return 2;
      }
    } else {
      Usage();
      return 2;
    }
  }

  // Blocked before the engine's thread exists, so only the wait below takes them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  peer::FakeEngine engine(options);
  if (!engine.start()) {
    fprintf(stderr, "fake engine: cannot bind 127.0.0.1:%u\n", options.engine_port);
    return 1;
  }
  printf("fake engine: engine port %u, viewer port %u\n", options.engine_port, options.viewer_port);
  fflush(stdout);

  // The engine keeps every request; print those not printed yet, between looks for a stop signal.
  size_t printed = 0;
  const timespec look{0, 20 * 1000 * 1000};
  for (;;) {
    const int sig = sigtimedwait(&stop_signals, nullptr, &look);
    const auto requests = engine.requests();
    for (; printed < requests.size(); ++printed) printf("%s\n", Line(requests[printed]).c_str());
    fflush(stdout);
    if (sig == SIGINT || sig == SIGTERM) break;
  }
  engine.stop();
  printf("fake engine: stopped\n");
  fflush(stdout);
  return 0;
}
