#pragma once

// Hands the heap memory the process has freed back to the system. The C
// library keeps what a thread frees in that thread's own pool; a window's
// render thread frees tens of megabytes when the window closes, which would
// otherwise stay with the process for good. Costs about a millisecond.
void returnFreedMemoryToSystem();

// Makes every thread allocate from the one heap of the process, before any
// thread but the first is started. Otherwise the C library gives a thread
// that meets another's allocation a heap of its own, and what a window's
// graphics leave in such a heap stays with the process (about 20 MB with
// Mesa); Velmora's threads allocate too little to wait on each other.
void useOneHeapForAllThreads();
