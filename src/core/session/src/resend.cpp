/*
 * Keeps the pieces of recently sent frames so that they can be sent again. keep adds frames at the
 * back, forget_old drops them from the front, and take copies out the pieces asked for. total_ has
 * to match the bytes held in frames_.
 */
#include "nivor/session/resend.h"

namespace nivor::session::resend {

namespace {

std::uint64_t bytes_of(const std::vector<Bytes>& pieces) {
  std::uint64_t total = 0;
  for (const auto& p : pieces) total += p.size();
  return total;
}

}  // namespace

void SentPieces::keep(std::uint32_t frame_id, std::vector<Bytes> pieces, Instant now) {
  SentFrame frame;
  // Counted before the pieces are moved away below.
  total_ += bytes_of(pieces);
  frame.resent.assign(pieces.size(), 0);
  frame.pieces = std::move(pieces);
  frame.sent_at = now;
  frame.frame_id = frame_id;
  frames_.push_back(std::move(frame));
  forget_old(now);
}

void SentPieces::forget_old(Instant now) {
  while (!frames_.empty()) {
    const SentFrame& oldest = frames_.front();
    const auto age = now > oldest.sent_at ? now - oldest.sent_at : Clock::duration(0);
    // Either limit alone drops the frame, even the newest one if it exceeds kMaxKeptBytes by
    // itself.
    if (age <= kKeepFor && total_ <= kMaxKeptBytes) break;
    total_ -= bytes_of(oldest.pieces);
    frames_.pop_front();
  }
}

std::vector<Bytes> SentPieces::take(std::uint32_t frame_id, const std::vector<std::uint32_t>& wanted,
                                    std::uint64_t max_body, Instant now) {
  forget_old(now);
  std::vector<Bytes> out;
  for (SentFrame& frame : frames_) {
    if (frame.frame_id != frame_id) continue;
    auto serve = [&](std::uint64_t index) {
      if (index >= frame.pieces.size()) return;
      if (frame.resent[index] >= kMaxResends) return;
      if (frame.pieces[index].size() > max_body) return;
      ++frame.resent[index];
      out.push_back(frame.pieces[index]);
    };
    // An empty list asks for the whole frame.
    if (wanted.empty()) {
      for (std::size_t i = 0; i < frame.pieces.size(); ++i) serve(i);
    } else {
      for (std::uint32_t i : wanted) serve(i);
    }
    break;
  }
  return out;
}

}  // namespace nivor::session::resend
