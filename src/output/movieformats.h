// Creating formats and testing their availability by index, over the format
// table (formattable.h).
#pragma once

#include "output/movieformat.h"

// A new format of the given kind, initialised and with its first entry
// selected when nothing else is; null past the end of the format table. Each
// format is constructed with its display name (GetFormatName of its index).
MovieFormatPtr CreateMovieFormat(FormatIndex index);

// Whether a format can be used, without creating it: formats without a
// platform library always; the others when their library is present; false
// past the end of the table.
bool IsFormatAvailable(FormatIndex index);
