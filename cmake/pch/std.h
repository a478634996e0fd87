// Standard headers nearly every source includes (precompiled with the rest
// of this folder, see cmake/KvHelpers.cmake).
#pragma once
#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>
