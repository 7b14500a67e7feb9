/*
 * Answers V4L2 requests from a scripted FakeDevice, so that capture code can run its usual
 * sequence without hardware. Control takes the handle as an index into the devices and returns 0
 * or -1 as ioctl does. A caller enumerates and sets a format, which fixes the picture size, then
 * asks for buffers of that size, queues them and starts the stream. Filled buffers are handed back
 * in order, and stopping the stream empties both queues. A mutex is held for the whole of each
 * request.
 */
#include "FakeCaptureDevice.h"

#include <algorithm>

namespace orrery::video_test {

namespace {

uint32_t BytesPerPixel(uint32_t format) {
  switch (format) {
    case V4L2_PIX_FMT_BGR32:
      return 4;
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_RGB24:
      return 3;
    case V4L2_PIX_FMT_YUYV:
      return 2;
    default:
      return 2;
  }
}

// Fills in what a driver works out for itself, with no padding between rows: 30 x 14 in BGR24
// gives 90 bytes a row and 1260 in all.
void Complete(v4l2_pix_format& p) {
  p.bytesperline = p.width * BytesPerPixel(p.pixelformat);
  p.sizeimage = p.bytesperline * p.height;
}

// A discrete size has to match exactly; a stepwise one has to lie in range and on the grid. From a
// minimum of 16 with step 8, 24 is offered and 20 is not. Steps of zero are ruled out before the
// remainder is taken, and the minimum is checked before the unsigned subtraction, which would
// otherwise wrap.
bool Offers(const FakeDevice& d, const v4l2_pix_format& p) {
  for (const FakeFormat& f : d.formats) {
    if (f.pixelFormat != p.pixelformat) continue;
    for (const FakeSize& s : f.sizes) {
      if (s.discrete && s.width == p.width && s.height == p.height) return true;
      if (!s.discrete && s.stepWidth > 0 && s.stepHeight > 0 && p.width >= s.minWidth && p.width <= s.maxWidth &&
          p.height >= s.minHeight && p.height <= s.maxHeight && (p.width - s.minWidth) % s.stepWidth == 0 &&
          (p.height - s.minHeight) % s.stepHeight == 0)
        return true;
    }
  }
  return false;
}

}  // namespace

int32_t FakeCaptureSystem::Control(int32_t handle, unsigned long request, void* argument) {
  std::lock_guard<std::mutex> guard(mutex_);
  FakeDevice& d = devices[static_cast<size_t>(handle)];
  switch (request) {
    case VIDIOC_QUERYCAP: {
      auto* c = static_cast<v4l2_capability*>(argument);
      std::memset(c, 0, sizeof(*c));
      std::strncpy(reinterpret_cast<char*>(c->card), d.name.c_str(), sizeof(c->card) - 1);
      c->capabilities = d.capabilities;
      return 0;
    }
    case VIDIOC_ENUM_FMT: {
      auto* f = static_cast<v4l2_fmtdesc*>(argument);
      // An index past the end fails, which is how V4L2 tells a caller that an enumeration is over.
      // The other enumerations here end the same way.
      if (f->index >= d.formats.size()) return -1;
      f->pixelformat = d.formats[f->index].pixelFormat;
      return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
      auto* s = static_cast<v4l2_frmsizeenum*>(argument);
      for (const FakeFormat& f : d.formats) {
        if (f.pixelFormat != s->pixel_format) continue;
        if (s->index >= f.sizes.size()) return -1;
        const FakeSize& z = f.sizes[s->index];
        if (z.discrete) {
          s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
          s->discrete = {z.width, z.height};
        } else {
          s->type = V4L2_FRMSIZE_TYPE_STEPWISE;
          s->stepwise = {z.minWidth, z.maxWidth, z.stepWidth, z.minHeight, z.maxHeight, z.stepHeight};
        }
        return 0;
      }
      return -1;
    }
    case VIDIOC_ENUM_FRAMEINTERVALS: {
      auto* i = static_cast<v4l2_frmivalenum*>(argument);
      // A minimum of zero scripts a device that reports no intervals. Otherwise index 0 gives one
      // continuous range in ten-millionths of a second, so 100000 stands for 10 ms.
      if (d.minInterval == 0 || i->index > 0) return -1;
      i->type = V4L2_FRMIVAL_TYPE_CONTINUOUS;
      i->stepwise.min = {d.minInterval, 10000000};
      i->stepwise.max = {d.maxInterval, 10000000};
      i->stepwise.step = {1, 10000000};
      return 0;
    }
    case VIDIOC_G_FMT:
      static_cast<v4l2_format*>(argument)->fmt.pix = d.current;
      return 0;
    case VIDIOC_S_FMT: {
      auto* f = static_cast<v4l2_format*>(argument);
      // A format that is not offered is refused and the current one stays. An accepted one is
      // completed in the caller's structure as well, so the caller learns the row length and image
      // size.
      if (!Offers(d, f->fmt.pix)) return -1;
      Complete(f->fmt.pix);
      d.current = f->fmt.pix;
      return 0;
    }
    case VIDIOC_S_PARM:
      d.timePerFrame = static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe;
      return 0;
    case VIDIOC_ENUMINPUT: {
      auto* in = static_cast<v4l2_input*>(argument);
      if (in->index >= d.inputs.size()) return -1;
      std::strncpy(reinterpret_cast<char*>(in->name), d.inputs[in->index].first.c_str(), sizeof(in->name) - 1);
      in->type = d.inputs[in->index].second;
      return 0;
    }
    case VIDIOC_S_INPUT:
      d.selectedInput = *static_cast<int*>(argument);
      return 0;
    case VIDIOC_ENUMSTD: {
      auto* s = static_cast<v4l2_standard*>(argument);
      if (s->index > 0 || d.standards == 0) return -1;
      s->id = d.standards;
      return 0;
    }
    case VIDIOC_S_STD:
      d.setStandard = *static_cast<v4l2_std_id*>(argument);
      d.standardsSet.push_back(d.setStandard);
      return 0;
    case VIDIOC_REQBUFS: {
      auto* r = static_cast<v4l2_requestbuffers*>(argument);
      // The count is answered as scripted, whatever was asked for, but at most 64 buffers really
      // exist. With 1000 granted, QUERYBUF and QBUF fail from index 64 on, and a huge scripted
      // count costs little memory. Buffers take the current image size, so the format must be set
      // first.
      r->count = d.grantedBuffers;
      d.buffers.assign(std::min<uint32_t>(d.grantedBuffers, 64), std::vector<uint8_t>(d.current.sizeimage));
      d.queued.clear();
      d.filled.clear();
      return 0;
    }
    case VIDIOC_QUERYBUF: {
      auto* b = static_cast<v4l2_buffer*>(argument);
      if (b->index >= d.buffers.size()) return -1;
      // bufferShortBy lets a test report a buffer smaller than the image. The offset differs by
      // kOffsetStep from one buffer to the next and so identifies the buffer.
      b->length = static_cast<uint32_t>(d.buffers[b->index].size()) - d.bufferShortBy;
      b->m.offset = static_cast<uint32_t>(b->index * kOffsetStep);
      return 0;
    }
    case VIDIOC_QBUF: {
      auto* b = static_cast<v4l2_buffer*>(argument);
      if (b->index >= d.buffers.size()) return -1;
      d.queued.push_back(b->index);
      return 0;
    }
    case VIDIOC_DQBUF: {
      // With no filled buffer the request fails at once and does not wait. Otherwise the oldest
      // one is returned with its own byte count, which may be less than a full image.
      if (d.filled.empty()) return -1;
      auto* b = static_cast<v4l2_buffer*>(argument);
      b->index = d.filled.front().first;
      b->bytesused = d.filled.front().second;
      d.filled.pop_front();
      return 0;
    }
    case VIDIOC_STREAMON:
      d.streaming = true;
      return 0;
    case VIDIOC_STREAMOFF:
      d.streaming = false;
      // As in V4L2, stopping takes every buffer back from the driver, and frames not yet fetched
      // are lost. Buffers have to be queued again before a restarted stream can fill them.
      d.queued.clear();
      d.filled.clear();
      return 0;
    default:
      return -1;
  }
}

}  // namespace orrery::video_test
