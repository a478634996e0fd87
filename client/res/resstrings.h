// The client's string table: every user-visible text, looked up by its id.
#pragma once

#include <initializer_list>
#include <string>

#include "qsh32/util/sshresfill.h"

// The text of string `id`; "" when the table has no such string.
std::string LoadResString(unsigned int id);

// FillResString on the text of string `id`.
std::string FormatResString(unsigned int id, std::initializer_list<ResArg> args);
