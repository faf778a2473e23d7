#pragma once
// Start-up and page loads leave a lot of freed memory in the C library's heap, which it keeps for
// the process rather than giving it back. Trimming the heap once things have settled returns it,
// so an idle program holds about what it uses.

namespace kavro::qt {

// Trims the heap a moment after the call (later calls within that moment join it). UI thread.
void trim_heap_soon();

// From now on also trims every half minute. UI thread; once.
void trim_heap_periodically();

}  // namespace kavro::qt
