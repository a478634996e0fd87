// Comma-separated algorithm name lists: intersections and exclusion.
// Every result is a heap text freed with ssh_xfree.
#pragma once

// The names of a (first argument's order) that also occur in b, compared
// exactly, each once.  "" when nothing is common; NULL arguments count as
// empty lists.
char* ssh_snlist_intersection(const char* a, const char* b);

// As ssh_snlist_intersection, but names are compared without regard to
// case and come out in b's spelling (b is usually the library's list).
char* ssh_name_list_intersection(const char* a, const char* b);

// list without every occurrence of name (compared exactly).
char* ssh_cipher_list_exclude(const char* list, const char* name);
