// The agent's string table: every user-visible text of the agent, looked up
// by its id.
#pragma once

#include <initializer_list>
#include <string>

#include "qsh32/util/sshresfill.h"

// The text of string `id`; "" when the table has no such string.
std::string LoadAgentString(unsigned int id);
// True when the table has string `id` (an empty text counts).
bool HasAgentString(unsigned int id);

// FillResString on the text of string `id`.
std::string FormatAgentString(unsigned int id, std::initializer_list<ResArg> args);
