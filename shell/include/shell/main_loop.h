// Posting work to the main (GTK) loop from any thread.
#pragma once

#include <functional>

namespace shell {

// Runs `fn` on the main loop's thread. If called on that thread it still runs
// later, from the loop, never re-entrantly. The closure is freed even if the loop
// ends before it runs. Returns false when the loop has already ended.
bool post_to_main(std::function<void()> fn);

// True on the thread that runs the main loop (the process's first thread).
bool on_main_thread();

// Marks the main loop as ended: later posts fail and free their closure unrun.
void mark_main_loop_ended();

}  // namespace shell
