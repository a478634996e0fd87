// The scripts an installed face covers, as the font system tells: each
// script is tested by a character of its own alphabet in the face's
// character coverage.
#pragma once

#include <string>
#include <vector>

// The character sets of the scripts `face` covers, Western first when it
// has it; empty when no such face is installed.
std::vector<int> FaceCharSets(const std::string& face);
// Whether the face is installed as a TrueType font.
bool FaceIsTrueType(const std::string& face);
