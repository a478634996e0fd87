// Small text jobs of the dialogs and their checks: how many characters a
// UTF-8 text holds (a field's limit counts characters, not bytes), and a
// string-table text with its "%1", "%2" ... marks filled.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>

// The characters of a UTF-8 text: every byte but the continuation bytes.
size_t CharacterCount(const std::string& text);

// String `id` with every "%1" replaced by the first argument, every "%2" by
// the second, and so on.  A mark without an argument stays as it stands.
std::string FillNumbered(unsigned int id, std::initializer_list<std::string> args);
