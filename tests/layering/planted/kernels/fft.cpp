#include "kernels/fft.h"

#include <cmath>
#include <immintrin.h>
#include <sys/mman.h>
#include "dsp/types.h"
