// UsableCores: how many cores this process may run on (its CPU affinity, which a container or
// taskset narrows), for sizing its pools of threads. Any thread.
#pragma once

#include <cstddef>

// At least 1.
size_t UsableCores();
