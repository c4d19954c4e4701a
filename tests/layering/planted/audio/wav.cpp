#include "audio/wav.h"
#include "app/state.h"
