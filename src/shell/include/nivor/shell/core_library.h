#pragma once

// The core library, found by name: the copy this process already linked
// (RTLD_NOLOAD), else the installed library by its absolute path. Never a
// folder relative to the working directory.

#include <QString>

#include "nivor/shell/update_channel.h"
#include "nivor/shell/video_texture.h"

namespace nivor::shell {

// The picture functions of the core; missing ones stay null (and are logged).
PictureExports load_picture_exports();
// The core's update file check; null when the core lacks it.
UpdateFileCheck load_update_check();
// The check with `key` (padded Base64, the local services' update key) in
// place of the built-in one, or the built-in check when `key` is empty;
// empty when the core lacks it.
UpdateCheck load_update_check(const QString& key);

}  // namespace nivor::shell
