/*
 * Looks up command-line texts by id in the string table, without formatting them.
 */
#include "app/cli/clitexts.h"

#include "stringtable.h"

const std::string& CliText(unsigned id) { return LoadResString(id); }
