/*
 * Routes video messages arriving on a control stream to the queues and flags given for them, and
 * makes encoded frames from a drawn test picture. The two serving coroutines each read one end of
 * the stream until a receive yields nothing. The capture half keeps the current and the previous
 * picture: drawing moves a square over a still pattern, and capturing compares the two, converts
 * the current one to NV12 and encodes it. The key-frame flag, refinement wish and tile queue are
 * shared with the caller, so what one half puts into them can steer the other.
 */
#include "nivor/host/testing/video_loop.h"

#include <algorithm>
#include <cstring>


namespace nivor::session::testing {

namespace asio = boost::asio;

// The arguments are taken by value so that they live in the coroutine across each wait. `resends`
// must not be null; without `refine` or `wanted` their messages are read and dropped, as is any
// other type.
asio::awaitable<void> serve_sharer_control(secure::ControlReader reader, std::shared_ptr<video::ResendQueue> resends,
                                           video::KeyframeFlag keyframe, std::shared_ptr<video::RefineWanted> refine,
                                           std::shared_ptr<displays::DisplayWanted> wanted) {
  for (;;) {
    auto body = co_await reader.recv();
    if (!body) co_return;
    if (auto* r = std::get_if<protocol_share::VideoResend>(&*body)) {
      resends->push(std::move(*r));
    } else if (std::holds_alternative<protocol_share::KeyframeRequest>(*body)) {
      keyframe.request();
    } else if (auto* q = std::get_if<protocol_share::RefineRequest>(&*body)) {
      if (refine) refine->request(std::move(*q));
    } else if (auto* s = std::get_if<protocol_share::ShowDisplay>(&*body)) {
      if (wanted) wanted->show(s->display);
    } else if (auto* p = std::get_if<protocol_share::PauseVideo>(&*body)) {
      if (wanted) wanted->pause(p->paused);
    }
  }
}

asio::awaitable<void> serve_viewer_control(secure::ControlReader reader,
                                           video::VideoReceiver::IdleChannel::Sender idle,
                                           std::function<void(const protocol_share::ControlBody&)> seen) {
  for (;;) {
    auto body = co_await reader.recv();
    if (!body) co_return;
    // Called before the idle message is routed, so an observer sees each message first.
    if (seen) seen(*body);
    // The result is discarded: the loop reads on whether or not the channel took the number.
    if (auto* i = std::get_if<protocol_share::VideoIdle>(&*body)) (void)idle.try_send(i->last_frame);
  }
}

// ---------------------------------------------------------------------------
// SyntheticCapture

std::optional<SyntheticCapture> SyntheticCapture::open(std::uint32_t width, std::uint32_t height,
                                                       std::uint32_t bit_rate, video::KeyframeFlag keyframe,
                                                       std::shared_ptr<video::RefineWanted> refine,
                                                       std::shared_ptr<video::TileQueue> tiles) {
  auto encoder = host::open_x264_encoder(width, height, bit_rate);
  // Zero or odd sides are refused by the encoder, so the drawing below can count on even sides of
  // at least 2.
  if (!encoder) return std::nullopt;
  SyntheticCapture capture;
  capture.encoder_ = std::move(*encoder);
  capture.keyframe_ = std::move(keyframe);
  capture.refine_ = std::move(refine);
  capture.tiles_ = std::move(tiles);
  capture.picture_.width = width;
  capture.picture_.height = height;
  capture.picture_.pixels.resize(std::size_t{width} * height * 4);
  // A still pattern of text-like stripes.
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = &capture.picture_.pixels[(std::size_t{y} * width + x) * 4];
      // Ink is 3 pixels wide in every 21 and 9 rows high in every 18: x 0 to 2 and 21 to 23, y 0
      // to 8 and 18 to 26.
      const bool ink = ((x / 3) % 7 == 0) && ((y / 9) % 2 == 0);
      p[0] = ink ? 40 : static_cast<std::uint8_t>(200 + (x % 50));
      p[1] = ink ? 40 : static_cast<std::uint8_t>(210 + (y % 40));
      p[2] = ink ? 40 : 230;
      p[3] = 255;
    }
  }
  capture.previous_ = capture.picture_;
  return capture;
}

void SyntheticCapture::draw_next() {
  // Must come before any painting: changed_blocks compares against this copy. After two draws
  // without a capture between them, only the second one's changes are found.
  previous_.pixels = picture_.pixels;
  const std::uint32_t w = picture_.width, h = picture_.height;
  const std::uint32_t side = std::min<std::uint32_t>(96, std::min(w, h));
  auto square_at = [&](std::uint32_t frame) {
    // The square stays inside the picture: at width 1280 and side 96 there are 1185 positions, so
    // frame 92 gives 1196 % 1185 = 11.
    const std::uint32_t span_x = w - side + 1, span_y = h - side + 1;
    return std::pair<std::uint32_t, std::uint32_t>{(frame * 13) % span_x, (frame * 7) % span_y};
  };
  auto paint = [&](std::pair<std::uint32_t, std::uint32_t> at, bool on, std::uint32_t frame) {
    for (std::uint32_t y = at.second; y < at.second + side; ++y) {
      for (std::uint32_t x = at.first; x < at.first + side; ++x) {
        std::uint8_t* p = &picture_.pixels[(std::size_t{y} * w + x) * 4];
        if (on) {
          // The colours wrap at 256 and differ from the last frame's, so pixels covered by both
          // squares change too.
          p[0] = static_cast<std::uint8_t>(frame * 5);
          p[1] = 90;
          p[2] = static_cast<std::uint8_t>(255 - frame * 3);
        } else {
          // Must match the pattern drawn in open, or the square would leave a trail.
          const bool ink = ((x / 3) % 7 == 0) && ((y / 9) % 2 == 0);
          p[0] = ink ? 40 : static_cast<std::uint8_t>(200 + (x % 50));
          p[1] = ink ? 40 : static_cast<std::uint8_t>(210 + (y % 40));
          p[2] = ink ? 40 : 230;
        }
      }
    }
  };
  // The old square is erased first, since consecutive squares can overlap and erasing later would
  // cut into the new one.
  if (frame_ > 0) paint(square_at(frame_ - 1), false, frame_);
  paint(square_at(frame_), true, frame_);
  ++frame_;
}

// One bit per 64 × 64 block, row by row, lowest bit first: block 10 is bit 2 of byte 1.
Bytes SyntheticCapture::changed_blocks() const {
  const std::uint32_t w = picture_.width, h = picture_.height;
  const std::uint32_t columns = refine::blocks_across(w), rows = refine::blocks_across(h);
  Bytes bitmap((std::size_t{columns} * rows + 7) / 8, 0);
  for (std::uint32_t r = 0; r < rows; ++r) {
    for (std::uint32_t c = 0; c < columns; ++c) {
      // Blocks at the right edge are cut short: at width 130 the one at x0 = 128 compares 2
      // pixels, 8 bytes a row.
      const std::uint32_t x0 = c * 64, span = (std::min(w, x0 + 64) - x0) * 4;
      bool changed = false;
      for (std::uint32_t y = r * 64; y < std::min(h, r * 64 + 64) && !changed; ++y) {
        const std::size_t at = (std::size_t{y} * w + x0) * 4;
        changed = std::memcmp(&picture_.pixels[at], &previous_.pixels[at], span) != 0;
      }
      if (changed) {
        const std::size_t n = std::size_t{r} * columns + c;
        bitmap[n / 8] = static_cast<std::uint8_t>(bitmap[n / 8] | (1u << (n % 8)));
      }
    }
  }
  return bitmap;
}

void SyntheticCapture::answer_refinement(std::uint32_t capture_ms) {
  if (!refine_ || !tiles_) return;
  auto wish = refine_->take();
  // The wish is already taken here, so one for another picture size is dropped, not kept for
  // later.
  if (!wish || wish->width != picture_.width || wish->height != picture_.height) return;
  auto areas = refine::areas_of(wish->width, wish->height, wish->blocks);
  if (!areas) return;
  for (const auto& a : *areas) {
    refine::RawTile tile;
    tile.x = a.x;
    tile.y = a.y;
    tile.width = a.width;
    tile.height = a.height;
    tile.capture_ms = capture_ms;
    tile.picture_width = picture_.width;
    tile.pixels.resize(std::size_t{a.width} * a.height * 4);
    for (std::uint32_t y = 0; y < a.height; ++y) {
      // Tile rows are packed without gaps, while the source rows are a whole picture width apart.
      std::memcpy(&tile.pixels[std::size_t{y} * a.width * 4],
                  &picture_.pixels[((std::size_t{a.y} + y) * picture_.width + a.x) * 4], std::size_t{a.width} * 4);
    }
    tiles_->push(std::move(tile));
  }
}

std::optional<video::RawFrame> SyntheticCapture::next(std::uint32_t capture_ms) {
  draw_next();
  return capture(capture_ms);
}

std::optional<video::RawFrame> SyntheticCapture::capture(std::uint32_t capture_ms) {
  const bool first = std::exchange(first_, false);
  const Bytes bitmap = changed_blocks();
  // Runs before answer_refinement, so that tiles cut from this picture are not dropped for its own
  // changes.
  if (tiles_) tiles_->drop_changed(first ? std::nullopt : std::optional<Bytes>(bitmap));
  // take() stands first so that it also runs for the first picture, which is forced anyway.
  const bool forced = keyframe_.take() || first;
  host::color::to_nv12(picture_, nv12_);
  auto units = encoder_->encode(nv12_, capture_ms, forced);
  answer_refinement(capture_ms);
  // A failed encode and a picture held back both end as nothing; the refinement wish has been
  // answered by then.
  if (!units || units->empty()) return std::nullopt;
  video::RawFrame frame;
  for (auto& unit : *units) frame.data.insert(frame.data.end(), unit.begin(), unit.end());
  // The first frame carries no bitmap, which would mark only differences from a pattern that was
  // never sent.
  if (!first) frame.changed = bitmap;
  frame.capture_ms = capture_ms;
  // The encoder is set up without periodic or scene-cut key frames, so the request alone decides
  // this.
  frame.keyframe = forced;
  return frame;
}

}  // namespace nivor::session::testing
