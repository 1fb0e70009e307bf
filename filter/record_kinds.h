// The record kinds live with the code that writes them, in
// records/record_kinds.h. This name stays for the programs and tests beside
// the library that still include it; the library itself does not.
#pragma once

#include "records/record_kinds.h"
