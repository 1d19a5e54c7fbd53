#pragma once

// Hands the heap memory the process has freed back to the system. The C
// library keeps what a thread frees in that thread's own pool; a window's
// render thread frees tens of megabytes when the window closes, which would
// otherwise stay with the process for good. Costs about a millisecond.
void returnFreedMemoryToSystem();
