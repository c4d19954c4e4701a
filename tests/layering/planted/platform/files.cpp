#include "platform/files.h"

#include <windows.h>

#include "base/error.h"
