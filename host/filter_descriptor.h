// The filter's descriptor as the host reads it.
#pragma once

#include "host/filter_dll.h"

extern FILTER_DLL filter_descriptor;

// The text the host shows as the filter's information.
extern const char filter_information[];
