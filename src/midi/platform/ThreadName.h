#pragma once
// Thread names moved to the system seam; DeviceService.cpp still includes this name.
#include "System.h"
