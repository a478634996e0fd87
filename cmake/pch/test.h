// GoogleTest and GoogleMock, precompiled once per build tree for the test
// programs.
#pragma once
#include "cmake/pch/std.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
