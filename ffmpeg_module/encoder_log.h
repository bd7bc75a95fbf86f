// What encoders print of their own. libav's messages already go through
// quiet_libav_log (av_common.h), but some encoder libraries write to
// standard error themselves: x265 its banner and summary (about twenty
// "x265 [info]" lines), SVT-AV1 its banner, x264 the errors it finds while
// taking a profile. A run's standard error is tavrik's own lines unless
// apply -v asks for the libraries' (libav_log_shown()).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tavrik {

// avcodec_open2 with the encoder's own log kept off standard error unless
// -v: x265 at its error level (log-level merged into any x265-params the
// user gave, whose own log-level wins), SVT-AV1 at its error level (SVT_LOG,
// unless the environment sets it), and whatever an encoder writes to
// standard error while it opens kept aside; when opening fails, the error
// line among it joins libav's last error (take_libav_error) to explain why.
int open_encoder(AVCodecContext* context, const AVCodec* codec, AVDictionary** settings);

}  // namespace tavrik
