// Screen captures: a request (file name and size multiplier) is recorded,
// and at the end of the next frame, after every camera has drawn and before
// the frame is presented, the picture is read back from the graphics device
// and handed to a writer thread that converts it and writes it as a PNG
// file, so that encoding and disk writing never hold the frame up. With a
// multiplier m of 2 or more the cameras draw m x m more times, each pass
// shifted by a fraction of a pixel, and the passes are interleaved into one
// picture m times wider and higher.
//
// Requests and captures on the main thread; the writer touches only its
// own request.
#pragma once

#include <cstdint>
#include <string_view>

namespace orrery {

class ImageBuffer;

// The texts of captures.
inline constexpr const char* kScreenCaptureFailedText = "Screen capture failed: the picture could not be read back";
inline constexpr const char* kScreenCaptureWriteFailedFormat = "Screen capture could not be written to '%s': %s";
inline constexpr const char* kCommandLineCaptureWrittenFormat = "The screen capture was written to %s\n";
inline constexpr const char* kScreenCaptureWriterName = "Capture writer";
inline constexpr int32_t kMaxCaptureMultiplier = 16;

// Records a request (a relative name lands in the base folder), replacing
// one pending; the multiplier is clamped to 0..16.
void RequestScreenCapture(std::string_view fileName, int32_t multiplier);
// A request from content: the name is relative to `folder`, and the capture
// is refused (false, nothing recorded) unless the folder it lands in exists
// and lies inside `folder` once symbolic links are resolved.
bool RequestScreenCaptureInFolder(std::string_view folder, std::string_view relativeName, int32_t multiplier);
bool IsScreenCapturePending();
int32_t GetScreenCaptureMultiplier();
// The absolute path the pending capture will be written to (empty when
// none is pending).
std::string_view GetPendingScreenCaptureFile();
// Once per frame, after rendering: captures a pending request.
void ServiceScreenCapture();
// The current picture (multiplier 0 or 1) or the interleaved passes, in
// RGBA bytes, bottom row first; null when it cannot be read back.
ImageBuffer* CaptureScreenImage(int32_t multiplier);
// Waits for a capture being written (shutdown, and before the next writer).
void WaitForScreenCaptureWriter();

// Places tile pixel (x, y) of pass (column j, row i) at (x m + j, y m + i)
// of the result (4-byte pixels, packed rows).
void InterleaveCaptureTile(const uint8_t* tile, int32_t width, int32_t height, int32_t m, int32_t column,
                           int32_t row, uint8_t* result);

// The frame tick's capture step: a capture the command line schedules
// (-capture-file <path> [-capture-frame <n>] [-capture-scale <m>]; the path
// relative to the current folder) is requested on its frame, then
// ServiceScreenCapture; once its picture is written the player closes.
void RunScreenCaptureStep();
// The command-line capture could not be written (the run ends with 1).
bool CommandLineCaptureFailed();
// The frame (counted from 1) on which a command-line capture is taken
// when none is given.
inline constexpr int32_t kDefaultCaptureFrame = 5;

}  // namespace orrery
