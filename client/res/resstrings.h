// The client's string table: every user-visible text, looked up by its id.
#pragma once

#include <string>

// The text of string `id`; "" when the table has no such string.
std::string LoadResString(unsigned int id);
