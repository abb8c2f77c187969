#include "nivor/bridge/video.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "nivor/base/debug_log.h"
#include "nivor/viewer/shrink.h"

namespace nivor::bridge::video {

namespace {

struct Size {
  std::uint32_t width;
  std::uint32_t height;
  friend bool operator==(const Size&, const Size&) = default;
};

struct OnScreen {
  std::mutex mutex;
  std::optional<viewer::Picture> full;  // the unshrunk picture behind a shrunk newest one
  std::optional<Size> size;             // none: full size
};

struct Latest {
  std::mutex mutex;
  std::optional<viewer::Picture> picture;
  // What changed in `picture` since the last copy_changes: a list of areas,
  // or the whole.
  std::vector<Rect> changed;
  bool whole_changed = true;
};

// Areas kept apart before they merge into one: a typed character or a
// pointer makes one or two a picture.
constexpr std::size_t kKeptChanges = 32;

// The caller holds the picture lock.
void mark_whole(Latest& cell) {
  cell.whole_changed = true;
  cell.changed.clear();
}

void mark(Latest& cell, Rect area) {
  if (cell.whole_changed || area.width == 0 || area.height == 0) return;
  if (cell.changed.size() < kKeptChanges) {
    cell.changed.push_back(area);
    return;
  }
  // Too many to keep apart: one box around them all.
  std::uint32_t x0 = area.x, y0 = area.y, x1 = area.x + area.width, y1 = area.y + area.height;
  for (const Rect& r : cell.changed) {
    x0 = std::min(x0, r.x);
    y0 = std::min(y0, r.y);
    x1 = std::max(x1, r.x + r.width);
    y1 = std::max(y1, r.y + r.height);
  }
  cell.changed.assign(1, Rect{x0, y0, x1 - x0, y1 - y0});
}

struct ListenerCell {
  std::mutex mutex;
  Listener callback = nullptr;
  void* context = nullptr;
};

// Never destroyed, so a late publish from a detached thread at exit is safe.
OnScreen& on_screen() {
  static auto* cell = new OnScreen;
  return *cell;
}
Latest& latest() {
  static auto* cell = new Latest;
  return *cell;
}
ListenerCell& listener() {
  static auto* cell = new ListenerCell;
  return *cell;
}

std::uint32_t scaled_side(std::uint32_t side, double scale) {
  const double v = std::round(side * scale);  // halves away from zero
  const double clamped = std::clamp(v, 0.0, 4'294'967'295.0);
  return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(clamped));
}

void notify_listener() {
  std::lock_guard lock(listener().mutex);
  if (listener().callback != nullptr) listener().callback(listener().context);
}

// Where two pictures of one size differ, band by band of kBand rows: the
// columns [x0, x1) of rows [y0, y1) of each band that changed.
struct Change {
  std::uint32_t x0, y0, x1, y1;
};
constexpr std::uint32_t kBand = 32;

std::uint32_t pixel(const std::uint8_t* row, std::uint32_t x) {
  std::uint32_t value;
  std::memcpy(&value, row + std::size_t{x} * 4, sizeof value);
  return value;
}

std::vector<Change> changes_between(const viewer::Picture& before, const viewer::Picture& after) {
  std::vector<Change> out;
  const std::size_t stride = std::size_t{after.width} * 4;
  for (std::uint32_t top = 0; top < after.height; top += kBand) {
    const std::uint32_t bottom = std::min(after.height, top + kBand);
    std::uint32_t left = after.width, right = 0;
    for (std::uint32_t y = top; y < bottom; ++y) {
      const std::uint8_t* a = before.pixels.data() + y * stride;
      const std::uint8_t* b = after.pixels.data() + y * stride;
      if (std::memcmp(a, b, stride) == 0) continue;
      // Pixel by pixel from each end; the row differs, so both stop inside it.
      const auto same = [&](std::uint32_t x) { return pixel(a, x) == pixel(b, x); };
      std::uint32_t first = 0, last = after.width;
      while (same(first)) ++first;
      while (same(last - 1)) --last;
      left = std::min(left, first);
      right = std::max(right, last);
    }
    if (left < right) out.push_back(Change{left, top, right, bottom});
  }
  return out;
}

// Bands that follow one another are filtered again as one area when it is
// not much larger than they are together: each call sets up its filter for
// the whole picture and refilters the rows on either side of its edges.
std::vector<Change> merged(const std::vector<Change>& changes) {
  std::vector<Change> out;
  std::uint64_t parts = 0;  // the area of the bands in out.back()
  for (const Change& c : changes) {
    const std::uint64_t area = std::uint64_t{c.x1 - c.x0} * (c.y1 - c.y0);
    if (!out.empty() && out.back().y1 == c.y0) {
      Change& last = out.back();
      const Change both{std::min(last.x0, c.x0), last.y0, std::max(last.x1, c.x1), c.y1};
      const std::uint64_t whole = std::uint64_t{both.x1 - both.x0} * (both.y1 - both.y0);
      if (2 * whole <= 3 * (parts + area)) {
        last = both;
        parts += area;
        continue;
      }
    }
    out.push_back(c);
    parts = area;
  }
  return out;
}

// The outputs of a shrink from `in` to `out` pixels that read any source in
// [from, to): output i reads sources [floor(i·s), ceil((i+1)·s)) with
// s = in / out; one more on each side covers the rounding.
std::pair<std::uint32_t, std::uint32_t> shrunk_span(std::uint32_t from, std::uint32_t to, std::uint32_t in,
                                                    std::uint32_t out) {
  const double scale = static_cast<double>(in) / out;
  const double lo = std::floor(from / scale) - 1;
  const double hi = std::ceil(to / scale) + 1;
  const auto clamp = [out](double v) { return static_cast<std::uint32_t>(std::clamp(v, 0.0, static_cast<double>(out))); };
  return {clamp(lo), clamp(hi)};
}

// Past this share of the picture changed, shrinking the whole is cheaper
// than shrinking the changed parts.
constexpr std::uint64_t kPatchShare = 3;  // one third

// Shrinks again only where `picture` differs from the full picture behind
// the shown one, in the shown picture's own buffer; false when it cannot
// (no such pair of pictures, another size, too much changed).
bool patch_shown(const OnScreen& state, const viewer::Picture& picture, std::uint32_t width, std::uint32_t height) {
  const auto& full = state.full;
  if (!full || full->width != picture.width || full->height != picture.height ||
      full->pixels.size() != picture.pixels.size() ||
      picture.pixels.size() != std::uint64_t{picture.width} * picture.height * 4) {
    return false;
  }
  const std::vector<Change> changes = changes_between(*full, picture);
  std::uint64_t area = 0;
  for (const Change& c : changes) area += std::uint64_t{c.x1 - c.x0} * (c.y1 - c.y0);
  if (area * kPatchShare > std::uint64_t{picture.width} * picture.height) return false;
  std::lock_guard lock(latest().mutex);
  auto& shown = latest().picture;
  if (!shown || shown->width != width || shown->height != height) return false;
  for (const Change& c : merged(changes)) {
    viewer::shrink::refilter(picture, *shown, c.x0, c.y0, c.x1, c.y1);
    const auto [x0, x1] = shrunk_span(c.x0, c.x1, picture.width, width);
    const auto [y0, y1] = shrunk_span(c.y0, c.y1, picture.height, height);
    mark(latest(), Rect{x0, y0, x1 - x0, y1 - y0});
  }
  return true;
}

// The body of publish; the caller holds the on-screen lock.
void publish_locked(OnScreen& state, viewer::Picture picture) {
  std::optional<viewer::Picture> shown;
  const auto& size = state.size;
  if (size && (size->width < picture.width || size->height < picture.height)) {
    const double scale = std::min(static_cast<double>(size->width) / picture.width,
                                  static_cast<double>(size->height) / picture.height);
    const std::uint32_t width = scaled_side(picture.width, scale);
    const std::uint32_t height = scaled_side(picture.height, scale);
    // Most new pictures differ from the last in a few places (typing, a
    // pointer): the shown picture is then shrunk again only there.
    if (patch_shown(state, picture, width, height)) {
      state.full = std::move(picture);
      notify_listener();
      return;
    }
    shown = viewer::shrink::shrink(picture, width, height);
    state.full = std::move(picture);
  } else {
    state.full.reset();
    shown = std::move(picture);
  }

  // Publishers hold the on-screen lock, so the newest picture cannot change
  // while it is read here without the picture lock; at full size a new
  // picture is compared with it to tell the app what to draw again.
  std::vector<Change> changes;
  const auto& previous = latest().picture;
  const bool comparable = !state.full && previous && previous->width == shown->width &&
                          previous->height == shown->height && previous->pixels.size() == shown->pixels.size() &&
                          shown->pixels.size() == std::uint64_t{shown->width} * shown->height * 4;
  if (comparable) changes = changes_between(*previous, *shown);

  std::optional<viewer::Picture> old;
  {
    std::lock_guard lock(latest().mutex);
    old = std::exchange(latest().picture, std::move(shown));
    if (!comparable) {
      mark_whole(latest());
    } else {
      for (const Change& c : changes) mark(latest(), Rect{c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0});
    }
  }
  old.reset();  // freed outside the picture lock
  notify_listener();
}

}  // namespace

void publish(viewer::Picture picture) {
  auto& state = on_screen();
  std::lock_guard lock(state.mutex);
  publish_locked(state, std::move(picture));
}

void set_size_on_screen(std::uint32_t width, std::uint32_t height) {
  auto& state = on_screen();
  std::lock_guard lock(state.mutex);
  std::optional<Size> wanted;
  if (width != 0 && height != 0) wanted = Size{width, height};
  if (wanted == state.size) return;
  state.size = wanted;
  std::optional<viewer::Picture> picture = std::exchange(state.full, std::nullopt);
  if (!picture) {
    std::lock_guard picture_lock(latest().mutex);
    picture = latest().picture;
  }
  if (!picture) return;
  publish_locked(state, std::move(*picture));
}

std::optional<viewer::Picture> picture_on_show() {
  auto& state = on_screen();
  std::lock_guard lock(state.mutex);
  if (state.full) return state.full;
  std::lock_guard picture_lock(latest().mutex);
  return latest().picture;
}

void clear_picture() {
  auto& state = on_screen();
  std::optional<viewer::Picture> full;
  std::optional<viewer::Picture> newest;
  {
    std::lock_guard lock(state.mutex);
    full = std::exchange(state.full, std::nullopt);
    std::lock_guard picture_lock(latest().mutex);
    newest = std::exchange(latest().picture, std::nullopt);
    mark_whole(latest());
  }
}

viewer::Picture thumbnail(const viewer::Picture& picture, std::uint32_t max_width) {
  if (max_width == 0 || max_width >= picture.width) return picture;
  const std::uint64_t height = std::uint64_t{max_width} * picture.height / picture.width;
  return viewer::shrink::shrink(picture, max_width,
                                static_cast<std::uint32_t>(std::max<std::uint64_t>(1, height)));
}

void set_listener(Listener callback, void* context) {
  std::lock_guard lock(listener().mutex);
  listener().callback = callback;
  listener().context = callback != nullptr ? context : nullptr;
}

bool size(std::uint32_t* width, std::uint32_t* height) {
  if (width == nullptr || height == nullptr) return false;
  std::lock_guard lock(latest().mutex);
  if (!latest().picture) return false;
  *width = latest().picture->width;
  *height = latest().picture->height;
  return true;
}

bool copy(std::uint8_t* destination, std::size_t length) {
  std::lock_guard lock(latest().mutex);
  const auto& picture = latest().picture;
  if (!picture || destination == nullptr || picture->pixels.size() != length) return false;
  std::memcpy(destination, picture->pixels.data(), length);
  return true;
}

bool copy_changes(std::uint8_t* destination, std::size_t length, bool whole, Rect* areas, std::size_t capacity,
                  std::size_t* count) {
  if (destination == nullptr || areas == nullptr || capacity == 0 || count == nullptr) return false;
  auto& cell = latest();
  std::lock_guard lock(cell.mutex);
  const auto& picture = cell.picture;
  if (!picture || picture->pixels.size() != length) return false;
  if (whole || cell.whole_changed || cell.changed.size() > capacity) {
    std::memcpy(destination, picture->pixels.data(), length);
    areas[0] = Rect{0, 0, picture->width, picture->height};
    *count = 1;
  } else {
    const std::size_t stride = std::size_t{picture->width} * 4;
    for (std::size_t i = 0; i < cell.changed.size(); ++i) {
      const Rect& r = cell.changed[i];
      for (std::uint32_t y = r.y; y < r.y + r.height; ++y) {
        const std::size_t at = y * stride + std::size_t{r.x} * 4;
        std::memcpy(destination + at, picture->pixels.data() + at, std::size_t{r.width} * 4);
      }
      areas[i] = r;
    }
    *count = cell.changed.size();
  }
  cell.whole_changed = false;
  cell.changed.clear();
  return true;
}

void reset_for_test() {
  {
    auto& state = on_screen();
    std::lock_guard lock(state.mutex);
    state.full.reset();
    state.size.reset();
    std::lock_guard picture_lock(latest().mutex);
    latest().picture.reset();
    mark_whole(latest());
  }
  set_listener(nullptr, nullptr);
}

void debug_log(std::string_view text) { nivor::debug_log(text); }
void ask_log(std::string_view text) { nivor::ask_log(text); }

}  // namespace nivor::bridge::video
