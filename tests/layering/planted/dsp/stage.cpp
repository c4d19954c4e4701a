#include "dsp/stage.h"

#include <vector>
#include <windows.h>

#include "kernels/fft.h"
#include "platform/files.h"
