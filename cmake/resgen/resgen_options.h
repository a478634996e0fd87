// The options both resource compilers take before their file arguments:
// "--include HEADER" (the generated table's declaration header) and
// "--namespace NAME" (its namespace).
#pragma once

#include <string>

// Reads the options from argv[1] on into *header and *space (left as they
// are when not given); returns the index of the first other argument.
inline int ReadTableOptions(int argc, char** argv, std::string* header, std::string* space) {
  int first = 1;
  while (first + 1 < argc) {
    const std::string option = argv[first];
    if (option == "--include") {
      *header = argv[first + 1];
    } else if (option == "--namespace") {
      *space = argv[first + 1];
    } else {
      break;
    }
    first += 2;
  }
  return first;
}
