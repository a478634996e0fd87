// What the window test programs include: GoogleTest and the wx headers.
#pragma once
#include "cmake/pch/test.h"
#include "cmake/pch/wx.h"
