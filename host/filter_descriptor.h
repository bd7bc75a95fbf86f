// The filter's record as the host reads it, and the unload procedure.
#pragma once

#include "host/filter_dll.h"

extern FILTER_DLL filter_descriptor;

// The text the host shows as the filter's information.
extern const char filter_information[];

// Called by the host when it is done with the filter: frees the noise
// field. Always returns 1.
int filter_exit(FILTER_DLL* fp);
