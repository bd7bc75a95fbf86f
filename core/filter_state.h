// Returns every process-wide value of the filter to what it is at load:
// no field, capacity 0, no last mode, every generator's cache unset and the
// random source at its first state. The module never calls this (it is not
// exported); tests use it to start each case from a freshly loaded filter.
#pragma once

void reset_filter_state();
