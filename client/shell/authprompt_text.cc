// The prompts' texts from the string table, and the "%s" filler.
#include "client/shell/authprompt_text.h"

#include "client/res/resstrings.h"

std::string AuthPromptString(unsigned int id) { return LoadResString(id); }
