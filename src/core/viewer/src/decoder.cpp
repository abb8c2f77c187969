/*
 * Turns H.264 access units in Annex-B form into RGBA pictures through libavcodec. A call splits
 * the bytes into NAL units, keeps parameter sets aside, opens a new codec context when they differ
 * from those of the running session, and sends the remaining units as one packet. The parameter
 * sets reach libavcodec through the context's extradata, not through the packet, which is why a
 * change in them calls for a new session. Codec, frame, packet and session live in State across
 * calls, so what a call can decode depends on the calls before it.
 */
#include "nivor/viewer/decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

#include <cstring>

#include "nivor/base/result.h"
#include "nivor/viewer/color.h"
#include "nivor/viewer/h264.h"
#include "nivor/viewer/libav_log.h"

namespace nivor::viewer {

// The status stays a number and is not translated: AVERROR(EINVAL) while making room for a frame
// reads "making room for a frame failed with -22" on Linux.
DecodeError DecodeError::failed(std::string_view step, std::int64_t status) {
  std::string text(step);
  text += " failed with ";
  text += std::to_string(status);
  return DecodeError(std::move(text));
}

std::string DecodeError::display_text() const {
  return "the system video decoder failed: " + text_;
}

namespace {

// The libav free functions take the address of a pointer and null it. Here that is the by-value
// parameter, so the unique_ptr's own pointer is left to unique_ptr.
struct ContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using ContextPtr = std::unique_ptr<AVCodecContext, ContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};
// A unit's type is the low five bits of its first byte; types 1 to 5 carry coded slice data.
constexpr int kLastSlice = 5;
constexpr int kSps = 7;
constexpr int kPps = 8;
constexpr int kDelimiter = 9;
constexpr int kFiller = 12;

// Annex-B NAL units of an access unit, without start codes or trailing zeros.
// A start code is found by its 01 byte with two zeros before it. Filler units
// are left out. False when more than `limit` units remain.
bool split_units(ByteView bytes, std::vector<ByteView>& units, std::size_t limit) {
  // The views point into `bytes` and are good only as long as the caller's buffer. The vector is
  // reused between calls and keeps its capacity.
  units.clear();
  const std::uint8_t* data = bytes.data();
  std::optional<std::size_t> begin;
  // Ends the open unit at `end`, if there is one; bytes before the first start code belong to no
  // unit. Trimming zeros also removes the extra zero of a four-byte start code: for 00 00 00 01
  // the caller passes the position of the second zero, and the first is trimmed here.
  const auto close = [&](std::size_t end) {
    if (!begin) return true;
    while (end > *begin && bytes[end - 1] == 0) --end;
    // Empty units, as between two adjacent start codes, are dropped, so decode_frame can read
    // unit[0] without a check.
    if (end > *begin && (bytes[*begin] & 0x1F) != kFiller) {
      if (units.size() == limit) return false;
      units.push_back(bytes.subspan(*begin, end - *begin));
    }
    return true;
  };
  // The search starts at index 2 because the 01 needs two bytes before it. For 00 00 01 67 the hit
  // is at 2 and the unit begins at 3.
  for (std::size_t i = 2; i < bytes.size();) {
    const auto* hit = static_cast<const std::uint8_t*>(std::memchr(data + i, 1, bytes.size() - i));
    if (hit == nullptr) break;
    const auto at = static_cast<std::size_t>(hit - data);
    if (data[at - 1] == 0 && data[at - 2] == 0) {
      if (!close(at - 2)) return false;
      begin = at + 1;
    }
    i = at + 1;
  }
  return close(bytes.size());
}

Bytes annex_b(ByteView unit) {
  Bytes out(sizeof kStartCode + unit.size());
  std::memcpy(out.data(), kStartCode, sizeof kStartCode);
  // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
  if (!unit.empty()) std::memcpy(out.data() + sizeof kStartCode, unit.data(), unit.size());
  return out;
}

}  // namespace

// `sps` and `pps` are the sets last received; the copies in Session are those its context was
// opened with. Comparing the two pairs tells decode_frame whether a new session is needed.
struct LibavDecoder::State {
  struct Session {
    Bytes sps;
    Bytes pps;
    ContextPtr context;
    h264::Size shown;
  };

  const AVCodec* codec = nullptr;
  std::optional<Bytes> sps;
  std::optional<Bytes> pps;
  std::optional<Session> session;
  // Frame and packet are allocated once in open() and reused; unref gives back their buffers, not
  // the structs.
  FramePtr frame;
  PacketPtr packet;
  std::vector<ByteView> units;
  std::uint64_t sessions_made = 0;
  std::optional<SizeLimit> limit;

  // Rounds up to whole macroblocks, as coded sizes are: a limit of 1080 admits a coded height of
  // 1088. The 64-bit sum cannot wrap for large limits.
  static std::uint64_t round_up(std::uint32_t pixels) { return (std::uint64_t{pixels} + 15) / 16 * 16; }

  // Parameter sets that are refused leave the session in use and its
  // parameter sets as they were.
  std::optional<DecodeError> refuse(DecodeError error) {
    // Without this, the refused sets would go on differing from the session's, and each later
    // frame would try to start a session again. With a session, later frames carry on in it; with
    // none, they are dropped until new sets arrive.
    if (session) {
      sps = session->sps;
      pps = session->pps;
    } else {
      sps.reset();
      pps.reset();
    }
    return error;
  }

  // Needs both `sps` and `pps` set. The checks that can refuse the sets come before
  // session.reset(), so a refusal keeps the old session. A failure after it leaves no session but
  // keeps the sets, so the next frame with something to decode tries again.
  std::optional<DecodeError> start_session(std::size_t slice_bytes) {
    Bytes config = annex_b(*sps);
    const Bytes pps_unit = annex_b(*pps);
    config.insert(config.end(), pps_unit.begin(), pps_unit.end());
    auto sizes = h264::sizes(config);
    if (!sizes) return refuse(DecodeError::failed("reading the stream settings", AVERROR_INVALIDDATA));
    // A coded size of 1920 by 1088 gives 120 * 68 = 8160 macroblocks.
    const std::uint64_t macroblocks = std::uint64_t{sizes->coded.width} / 16 * (sizes->coded.height / 16);
    const bool too_large = limit && (sizes->coded.width > round_up(limit->width) ||
                                     sizes->coded.height > round_up(limit->height));
    // The slice data must be large enough to be plausible for the picture it claims to hold, so a
    // few bytes cannot make the decoder set up for a huge picture.
    if (too_large || std::uint64_t{slice_bytes} * kMacroblocksPerSliceByte < macroblocks) {
      return refuse(DecodeError::failed("checking the picture size", AVERROR_INVALIDDATA));
    }
    // The old context is freed before the new one is allocated, so the two never hold memory
    // together.
    session.reset();

    ContextPtr context(avcodec_alloc_context3(codec));
    if (!context) return DecodeError("no decoder came back");
    // libavcodec wants extradata from its own allocator, with zeroed padding behind it because its
    // bit readers may run past the end. Once assigned, it belongs to the context and is freed with
    // it.
    auto* extradata = static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!extradata) return DecodeError::failed("starting the decoder", AVERROR(ENOMEM));
    std::memcpy(extradata, config.data(), config.size());
    context->extradata = extradata;
    context->extradata_size = static_cast<int>(config.size());
    context->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Makes libavcodec give up on errors it detects rather than carry on past them, so they come
    // back as a failed status.
    context->err_recognition |= AV_EF_EXPLODE;
    // This bound is enforced by libavcodec itself and holds also when no `limit` is set.
    context->max_pixels = static_cast<std::int64_t>(kMaxPixels);
    // One thread: with slice threads libavcodec conceals a damaged slice and
    // reports nothing, so the picture would pass as good and no key frame
    // would be asked for.
    context->thread_count = 1;
    if (int status = avcodec_open2(context.get(), codec, nullptr); status < 0) {
      return DecodeError::failed("starting the decoder", status);
    }
    // Stored only after the context has opened, so a session that exists has a usable context. The
    // copied sets are the ones later frames are compared with.
    session = Session{*sps, *pps, std::move(context), sizes->shown};
    ++sessions_made;
    return std::nullopt;
  }

  // A picture of a format we cannot show is a failure: skipping it would
  // leave the screen frozen without a word. A picture too small to convert is
  // skipped.
  std::expected<std::optional<Picture>, DecodeError> convert(const AVFrame& f) const {
    // Both formats are 8-bit 4:2:0 with the same plane layout; the J variant means full range.
    if (f.format != AV_PIX_FMT_YUV420P && f.format != AV_PIX_FMT_YUVJ420P) {
      return fail(DecodeError::failed("decoding a picture", AVERROR_PATCHWELCOME));
    }
    // A stride of zero or less must not get past here: cast to size_t below, a negative one would
    // become a huge length.
    if (f.width <= 0 || f.height <= 0 || f.linesize[0] <= 0 || f.linesize[1] <= 0 ||
        f.linesize[2] <= 0) {
      return std::nullopt;
    }
    const auto rows = static_cast<std::size_t>(f.height);
    // An odd height rounds up, since the last luma row still has a chroma row: 5 rows have 3.
    const auto chroma_rows = (rows + 1) / 2;
    YuvSource source;
    // Taking the smaller size keeps the picture inside both the frame's planes and the cropped
    // size read from the stream settings.
    source.width = std::min(static_cast<std::uint32_t>(f.width), session->shown.width);
    source.height = std::min(static_cast<std::uint32_t>(f.height), session->shown.height);
    source.y = f.data[0];
    source.y_stride = static_cast<std::size_t>(f.linesize[0]);
    source.y_length = source.y_stride * rows;
    source.cb = f.data[1];
    source.cb_stride = static_cast<std::size_t>(f.linesize[1]);
    source.cb_length = source.cb_stride * chroma_rows;
    source.cr = f.data[2];
    source.cr_stride = static_cast<std::size_t>(f.linesize[2]);
    source.cr_length = source.cr_stride * chroma_rows;
    // Video range and BT.709 unless the stream says otherwise.
    const bool full = f.format == AV_PIX_FMT_YUVJ420P || f.color_range == AVCOL_RANGE_JPEG;
    source.range = full ? Range::full : Range::video;
    const bool bt601 = f.colorspace == AVCOL_SPC_BT470BG || f.colorspace == AVCOL_SPC_SMPTE170M;
    source.matrix = bt601 ? Matrix::bt601 : Matrix::bt709;
    auto rgba = color::to_rgba(source);
    if (!rgba) return std::nullopt;
    return Picture{std::move(*rgba), source.width, source.height};
  }

  // With `show` false, pictures are decoded and dropped, which keeps the codec's reference
  // pictures current without the cost of conversion. An access unit of nothing but parameter sets
  // and delimiters stores the sets and returns an empty list; the session is not touched until
  // there is something to decode.
  std::expected<std::vector<Picture>, DecodeError> decode_frame(ByteView bytes, bool show) {
    // Parameter sets and delimiters also count here, so the list itself stays
    // small.
    if (!split_units(bytes, units, 2 * kMaxUnitsPerAccessUnit)) {
      return fail(DecodeError::failed("decoding a frame", AVERROR_INVALIDDATA));
    }
    std::size_t sample_size = 0;
    std::size_t sample_units = 0;
    std::size_t slice_bytes = 0;
    for (ByteView unit : units) {
      // Only slices count for the size check in start_session. Other units, such as SEI, go into
      // the packet but say nothing about how much picture data there is.
      if ((unit[0] & 0x1F) >= 1 && (unit[0] & 0x1F) <= kLastSlice) slice_bytes += unit.size();
      switch (unit[0] & 0x1F) {
        case kSps:
          // When a set of one kind comes more than once in an access unit, the last one wins.
          sps.emplace(unit.begin(), unit.end());
          break;
        case kPps:
          pps.emplace(unit.begin(), unit.end());
          break;
        case kDelimiter:
          break;
        default:
          sample_size += unit.size() + sizeof kStartCode;
          ++sample_units;
      }
    }
    std::vector<Picture> pictures;
    if (sample_size == 0) return pictures;
    if (sample_units > kMaxUnitsPerAccessUnit) {
      return fail(DecodeError::failed("decoding a frame", AVERROR_INVALIDDATA));
    }

    bool fresh = false;
    // Until both sets have arrived there is no context, so units are dropped without an error.
    // Sets repeated byte for byte keep the session and its reference pictures; a difference opens
    // a new one.
    if (!sps || !pps) {
      if (!session) return pictures;
    } else if (!session || session->sps != *sps || session->pps != *pps) {
      if (auto error = start_session(slice_bytes)) return fail(std::move(*error));
      fresh = true;
    }

    // av_new_packet takes an int and adds the padding to it, so the sum must fit as well.
    if (sample_size > static_cast<std::size_t>(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE)) {
      return fail(DecodeError::failed("making room for a frame", AVERROR(EINVAL)));
    }
    av_packet_unref(packet.get());
    if (int status = av_new_packet(packet.get(), static_cast<int>(sample_size)); status < 0) {
      return fail(DecodeError::failed("making room for a frame", status));
    }
    std::uint8_t* out = packet->data;
    // Has to skip the same types as the counting loop above: the packet holds exactly sample_size
    // bytes, with four for each unit's start code whatever its length was in the input.
    for (ByteView unit : units) {
      const int type = unit[0] & 0x1F;
      if (type == kSps || type == kPps || type == kDelimiter) continue;
      std::memcpy(out, kStartCode, sizeof kStartCode);
      std::memcpy(out + sizeof kStartCode, unit.data(), unit.size());
      out += sizeof kStartCode + unit.size();
    }

    auto decoded = send_packet(show);
    // A session whose first unit does not decode is dropped at once: a key
    // frame that fails keeps nothing allocated at its size.
    if (!decoded && fresh) session.reset();
    return decoded;
  }

  // Decodes the packet prepared by decode_frame in the current session.
  std::expected<std::vector<Picture>, DecodeError> send_packet(bool show) {
    std::vector<Picture> pictures;
    AVCodecContext* context = session->context.get();
    const int sent = avcodec_send_packet(context, packet.get());
    // libavcodec keeps its own reference to data it still needs, so the packet can be let go at
    // once, whether or not sending worked.
    av_packet_unref(packet.get());
    if (sent < 0) return fail(DecodeError::failed("decoding a frame", sent));
    for (;;) {
      const int status = avcodec_receive_frame(context, frame.get());
      // EAGAIN is the normal end: the decoder wants more input. One packet may give no picture,
      // one or several, and reading until this point makes room for the next packet.
      if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) break;
      if (status < 0) return fail(DecodeError::failed("decoding a picture", status));
      // A receive that succeeds can still hand over a frame marked as damaged. It becomes an
      // error, and pictures gathered earlier in this call are dropped with it.
      const bool damaged = (frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0;
      if (damaged) {
        av_frame_unref(frame.get());
        return fail(DecodeError::failed("decoding a picture", AVERROR_INVALIDDATA));
      }
      if (show) {
        auto picture = convert(*frame);
        // Released only now, as convert reads the frame's planes.
        av_frame_unref(frame.get());
        // Two layers: the outer one carries an error that ends the call, while an empty inner one
        // means the picture is skipped.
        if (!picture) return fail(std::move(picture.error()));
        if (*picture) pictures.push_back(std::move(**picture));
      } else {
        av_frame_unref(frame.get());
      }
    }
    return pictures;
  }
};

LibavDecoder::LibavDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defined here because unique_ptr can only destroy State where the type is complete.
LibavDecoder::~LibavDecoder() = default;

// Gets what State needs for its whole life. The codec context is not among it, since that waits
// for parameter sets in start_session.
std::expected<std::unique_ptr<LibavDecoder>, DecodeError> LibavDecoder::open() {
  libav_log::install();
  auto state = std::make_unique<State>();
  state->codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (!state->codec) return fail(DecodeError("no decoder came back"));
  state->frame.reset(av_frame_alloc());
  state->packet.reset(av_packet_alloc());
  if (!state->frame || !state->packet) return fail(DecodeError("no block buffer came back"));
  return std::make_unique<LibavDecoder>(std::move(state));
}

std::expected<std::vector<Picture>, DecodeError> LibavDecoder::decode(ByteView access_unit) {
  return state_->decode_frame(access_unit, true);
}

std::optional<DecodeError> LibavDecoder::decode_without_showing(ByteView access_unit) {
  auto result = state_->decode_frame(access_unit, false);
  if (!result) return std::move(result.error());
  return std::nullopt;
}

// The limit is read only when a session starts. A running session above a new limit goes on until
// its parameter sets change.
void LibavDecoder::limit_size(std::optional<SizeLimit> limit) { state_->limit = limit; }

std::uint64_t LibavDecoder::sessions_made() const { return state_->sessions_made; }

std::expected<std::unique_ptr<VideoDecoder>, DecodeError> open_video_decoder() {
  auto decoder = LibavDecoder::open();
  if (!decoder) return fail(std::move(decoder.error()));
  return std::unique_ptr<VideoDecoder>(std::move(*decoder));
}

}  // namespace nivor::viewer
