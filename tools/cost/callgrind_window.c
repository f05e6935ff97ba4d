/* The client requests of callgrind for the calls of tools/cost/module_calls.py,
 * which loads this library with ctypes: collection switched on and off around
 * one call, and the counts since the last dump written under a name. Outside
 * callgrind each request does nothing. */
#include <valgrind/callgrind.h>

void start_instrumentation(void) { CALLGRIND_START_INSTRUMENTATION; }

void toggle_collection(void) { CALLGRIND_TOGGLE_COLLECT; }

void dump_counts(const char* name) { CALLGRIND_DUMP_STATS_AT(name); }
