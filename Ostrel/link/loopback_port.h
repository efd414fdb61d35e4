// Where the viewer's loopback sockets look for a port. On a machine shared with other users any
// of them may have bound 127.0.0.1 at a configured port before this viewer started: the port a
// setting names is the first one tried, never one taken for granted. A socket whose port the
// rest of the process learns from it (the shared model's listener, the Dropbox sign-in's return)
// walks the probe's candidates (engine_starter.h) and then takes whatever free port the kernel
// gives it, so it always ends up on a port this process holds.
#pragma once

#include <cstdint>
#include <vector>

namespace ostrel::link {

// `first`, first + 16, ... (kPortProbeTries in all, none above 65535), then 0: a free port of the
// kernel's choosing. {0} when `first` is 0.
std::vector<uint16_t> LoopbackPortCandidates(uint16_t first);

}  // namespace ostrel::link
