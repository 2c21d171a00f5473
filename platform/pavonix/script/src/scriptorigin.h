// Which engine a script runs in depends on whose its file is (see context.h).
#pragma once

#include <string>

namespace pavonix::script {

// Whose a script's file is: scheme, host and port of a network address
// ("http://example.org:8080", without the scheme's own port), "file:" for local files
// and plain paths, the whole address for any other kind (a data: URL is an origin of
// its own).
std::string OriginOf(const std::string& url);

}  // namespace pavonix::script
