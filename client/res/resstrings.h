// The client's string table: every user-visible text, looked up by its id.
#pragma once

#include <initializer_list>
#include <string>

// The text of string `id`; "" when the table has no such string.
std::string LoadResString(unsigned int id);

// Fills the text's "%s" conversions (also "%.Ns", which cuts the argument
// to N bytes) with the arguments in order; "%%" gives "%".  A conversion
// without an argument left gives ""; anything else after "%" is kept as it
// stands.  Never a printf format: a "%n" or "%d" in a text stays text.
std::string FillResString(const std::string& text, std::initializer_list<std::string> args);

// FillResString on the text of string `id`.
std::string FormatResString(unsigned int id, std::initializer_list<std::string> args);
