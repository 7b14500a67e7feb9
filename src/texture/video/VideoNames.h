// The video textures' own texts: the class name, the stored field names, the
// comment tag that carries a movie's length and every report.
#pragma once

namespace orrery {

inline constexpr const char* kVideoTextureClassName = "VideoTexture";

// Stored fields of a video texture (after the named asset's).
inline constexpr const char* kVideoFieldLoop = "loops";
inline constexpr const char* kVideoFieldAudioClip = "soundClip";
inline constexpr const char* kVideoFieldMovieData = "movieBytes";
inline constexpr const char* kVideoFieldColorSpace = "colorSpace";

// A Theora or Vorbis comment "MOVIESECONDS=12.5" gives the movie's length.
inline constexpr const char* kMovieLengthTag = "MOVIESECONDS";

// Reports; the first %s is always the movie's name.
inline constexpr const char* kMessageMovieNoStream = "Movie '%s' holds no Theora picture or Vorbis sound stream";
inline constexpr const char* kMessageMovieBadPage = "Movie '%s': a stream's first page or packet is broken";
inline constexpr const char* kMessageMovieBadHeader = "Movie '%s': a %s header packet is broken or refused";
inline constexpr const char* kMessageMovieTruncatedHeaders =
    "Movie '%s' ends before the headers of its streams are complete";
inline constexpr const char* kMessageMovieFrameSize =
    "Movie '%s' has a picture of %d x %d, beyond the largest texture side of %d; it is not played";
inline constexpr const char* kMessageMovieChannels =
    "Movie '%s' has sound of %d channels at %ld Hz; at most 8 channels are played";
inline constexpr const char* kMessageMovieDecoderStart = "Movie '%s': the %s decoder could not start";

}  // namespace orrery

namespace orrery {
inline constexpr const char* kMessageMoviePixelFormat =
    "Movie '%s' stores its picture in a chroma layout other than 4:2:0; it is not played";
}  // namespace orrery
