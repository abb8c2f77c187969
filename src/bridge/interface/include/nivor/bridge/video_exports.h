/* The picture functions that libnivor_bridge.so exports to the app executable.
 * C calling convention; they never unwind into the caller. Any thread. */
#ifndef NIVOR_BRIDGE_VIDEO_EXPORTS_H
#define NIVOR_BRIDGE_VIDEO_EXPORTS_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#define NIVOR_EXPORT __attribute__((visibility("default")))
#ifdef __cplusplus
#define NIVOR_NOEXCEPT noexcept
#else
#define NIVOR_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Called on the publishing thread after every published picture, while the
 * store holds its on-screen and listener locks (the picture lock is free). It
 * may call nivor_video_size, nivor_video_copy and nivor_video_copy_changes;
 * it must not register a listener or cause a publish, and it must not wait
 * for drawing. */
typedef void (*nivor_video_listener)(void* context);

/* Stores the callback and its context, replacing any earlier pair; a null
 * callback removes the listener. The context stays the caller's. */
NIVOR_EXPORT void nivor_video_set_listener(nivor_video_listener callback, void* context) NIVOR_NOEXCEPT;

/* With a picture in the store, writes its width and height and returns true;
 * otherwise returns false and writes nothing. */
NIVOR_EXPORT bool nivor_video_size(uint32_t* width, uint32_t* height) NIVOR_NOEXCEPT;

/* With a picture whose byte length (width × height × 4, RGBA, rows packed)
 * equals `length`, copies it into `destination` and returns true; otherwise
 * copies nothing and returns false. */
NIVOR_EXPORT bool nivor_video_copy(uint8_t* destination, size_t length) NIVOR_NOEXCEPT;

/* An area of the picture in pixels. */
typedef struct nivor_video_rect {
  uint32_t x;
  uint32_t y;
  uint32_t width;
  uint32_t height;
} nivor_video_rect;

/* Like nivor_video_copy for one reader that keeps its copy: unless `whole`,
 * `destination` holds the picture as this function last left it, and only
 * the areas changed since are copied into it. Writes those areas to `areas`
 * and their number to `count` (0 when nothing changed); the whole picture is
 * one area when `whole` is true, after a new size, or when more than
 * `capacity` areas changed. Returns false, copying nothing and keeping the
 * changes, when there is no picture of that length or an argument is null or
 * `capacity` is 0. */
NIVOR_EXPORT bool nivor_video_copy_changes(uint8_t* destination, size_t length, bool whole, nivor_video_rect* areas,
                                           size_t capacity, size_t* count) NIVOR_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif
