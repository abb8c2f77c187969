#pragma once

// What SaveTo tells the record of partial files (files.h).

#include <string>

namespace nivor::session::files::partial_record {

// A partial file was made at `path`, open as `fd`.
void note_made(const std::string& path, int fd);
// The partial file at `path` was renamed or removed.
void note_gone(const std::string& path);

}  // namespace nivor::session::files::partial_record
