// wsqc: the engine in a process of its own. Any local-protocol client can drive it; the tests use
// it to play cameras end to end without the viewer.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "loop/main_loop.h"
#include "base/config.h"
#include "jobs/osr_request.h"

namespace {

void Usage() {
  fprintf(stderr,
          "usage: wsqc [--viewer-port V] [--engine-port E]\n"
          "Runs the WSQc engine. Requests are taken on 127.0.0.1:E, replies go to 127.0.0.1:V.\n"
          "Defaults come from the settings file (%s) and OSTREL_* variables.\n",
          Settings::FilePath().c_str());
}

// Exit status the engine asked for (the viewer's close request); 0 for a signal from outside.
std::atomic<int> g_exit_status{0};

// Runs on the engine thread: it must not stop the engine itself (Stop joins that very thread),
// so it only wakes main, which is waiting for the stop signals.
void OnEngineShutdown(int status) {
  g_exit_status.store(status);
  kill(getpid(), SIGTERM);
}

bool ParsePort(const char *text, uint16_t *out) {
  char *end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 1 || v > 65535) return false;
  *out = static_cast<uint16_t>(v);
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  // The engine logs to standard output; line by line, so that a log kept in a file or read through
  // a pipe shows each event when it happens rather than a buffer later.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Settings settings = Settings::Load();
  uint16_t viewer_port = settings.port("viewer_port");
  uint16_t engine_port = settings.port("engine_port");
  for (int i = 1; i < argc; ++i) {
    if ((strcmp(argv[i], "--viewer-port") == 0 || strcmp(argv[i], "--engine-port") == 0) && i + 1 < argc) {
      uint16_t *target = argv[i][2] == 'v' ? &viewer_port : &engine_port;
      if (!ParsePort(argv[++i], target)) {
        fprintf(stderr, "wsqc: bad port \"%s\"\n", argv[i]);
        return 2;
      }
    } else if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      Usage();
      return 0;
    } else {
      Usage();
      return 2;
    }
  }
  SetCurrentSettings(settings);

  // Block the stop signals before any engine thread exists, so only sigwait below sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  SetEngineShutdownCallback(OnEngineShutdown);
  uint16_t bound = 0;
  if (Run(viewer_port, engine_port, &bound) != 0) {
    fprintf(stderr, "wsqc: cannot bind the engine port on 127.0.0.1 (tried %u to %u)\n", engine_port,
            engine_port + (kEngineBindTries - 1) * kEngineBindStep);
    return 1;
  }
  printf("\nwsqc: engine port %u, viewer port %u\n", bound, viewer_port);
  fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  Stop();
  const int status = g_exit_status.load();
  printf("\nwsqc: stopped%s\n", status != 0 ? " at the viewer's request" : "");
  fflush(stdout);
  return status;
}
