#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "nivor/viewer/picture.h"

namespace nivor::bridge::video {

// The process-wide picture store: the newest remote picture as RGBA, already
// shrunk to its size on screen, which the app executable copies out through
// the exported functions when its listener is called.
//
// Locks: on-screen (the unshrunk picture and the size on screen), picture
// (the newest picture) and listener. Order: on-screen before picture and
// on-screen before listener; picture and listener are never held together.
// Publishing from several threads is serialised; the last publish wins.

using Listener = void (*)(void* context);

// An area of the newest picture, in its pixels.
struct Rect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// Stores a picture, shrunk when a size on screen smaller than it is set (the
// unshrunk one is kept for picture_on_show), then calls the listener on this
// thread with the on-screen and listener locks held.
void publish(viewer::Picture picture);

// The size at which the app shows the picture; 0 in either side means full
// size. A change republishes the best picture at hand at the new size, under
// the same on-screen lock, so no publish in between is overwritten by an
// older picture. The same size again does nothing.
void set_size_on_screen(std::uint32_t width, std::uint32_t height);

// A copy of the newest picture at full size, or none.
std::optional<viewer::Picture> picture_on_show();

// Forgets the pictures; keeps the size on screen; does not call the listener.
void clear_picture();

// A copy at most `max_width` wide (height in proportion, at least 1); an exact
// copy when max_width is 0 or not below the picture's width.
viewer::Picture thumbnail(const viewer::Picture& picture, std::uint32_t max_width);

// What the exports do; they take only the picture or the listener lock.
void set_listener(Listener callback, void* context);
bool size(std::uint32_t* width, std::uint32_t* height);
bool copy(std::uint8_t* destination, std::size_t length);
// Like copy, for one reader that keeps its copy: unless `whole`, the
// destination holds the picture as this function last left it, and only the
// areas changed since are copied. Writes those areas (the whole picture when
// `whole`, after a new size, or when more than `capacity` changed) to `areas`
// and their number to `count`, none when nothing changed. False: nothing
// copied, the changes kept.
bool copy_changes(std::uint8_t* destination, std::size_t length, bool whole, Rect* areas, std::size_t capacity,
                  std::size_t* count);

// Empties the store, the size on screen and the listener.
void reset_for_test();

// The debug log (see nivor/base/debug_log.h).
void debug_log(std::string_view text);
void ask_log(std::string_view text);

}  // namespace nivor::bridge::video
