// The link's two ties to the Qt event loop of the GUI thread: queued tasks and the result waits'
// timer. Both belong to the thread that calls them first (InitOSR's caller, the GUI thread).
#pragma once

#include <functional>
#include <memory>

#include "result_wait.h"

namespace ostrel::link {

// Posts a task to the calling thread's event loop; it runs after what is already queued there.
std::function<void(std::function<void()>)> QtGuiPoster();
// A wait timer firing on the calling thread's event loop.
std::shared_ptr<WaitTimer> QtWaitTimer();

}  // namespace ostrel::link
