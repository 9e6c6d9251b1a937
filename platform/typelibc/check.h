#pragma once
#include <platform/typelib.h>

#include <string>
#include <vector>

// The source of a program that fails to compile, or fails when run, when the
// C++ declarations of the library's interfaces (found in headers) differ from
// the library: a method missing, renamed, moved, added, or with another
// return or parameter type.
bool MakeDeclarationCheck(ITypeLib* lib, const std::string& description, const std::vector<std::string>& headers,
                          std::string* source, std::string* error);
