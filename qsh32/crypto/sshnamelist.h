// Comma-separated algorithm name lists: splitting and joining them, and
// intersections and exclusion.  Every C result is a heap text freed with
// ssh_xfree.
#pragma once

#include <string>
#include <vector>

// The names of a list in order, empty items dropped ("a,,b," gives a and
// b; "" gives none).
std::vector<std::string> ssh_name_list_split(const std::string& list);
// The names joined with commas.
std::string ssh_name_list_join(const std::vector<std::string>& names);
// Whether names holds name, compared exactly.
bool ssh_name_list_contains(const std::vector<std::string>& names, const std::string& name);

// The names of a (first argument's order) that also occur in b, compared
// exactly, each once.  "" when nothing is common; NULL arguments count as
// empty lists.
char* ssh_snlist_intersection(const char* a, const char* b);

// As ssh_snlist_intersection, but names are compared without regard to
// case and come out in b's spelling (b is usually the library's list).
char* ssh_name_list_intersection(const char* a, const char* b);

// list without every occurrence of name (compared exactly).
char* ssh_cipher_list_exclude(const char* list, const char* name);
