// The IT player's per-channel column and command steps of a tick: the
// volume column (volumes, slides, portamento, pan, vibrato) and the effect
// commands, grouped as they act on the song, a channel's volume and pan,
// or its pitch and sample position, and the S command's sub-commands.
#include <algorithm>

#include "audio/engine/tracker/ItPlayerState.h"

namespace orrery {

namespace {

// m holds two nibbles. On tick 0, 0x2F adds 2 and 0xF2 takes 2 away; on the other ticks 0x20 adds
// 2 and 0x02 takes 2 away. A value such as 0x23 matches no form and changes nothing.
void SlideNoteVolume(TrackerChannel* ch, TrackerVoice* v, int32_t m, bool onTickZero) {
  // D-style slides: fine ones on tick 0, plain ones on the others.
  if (onTickZero) {
    if ((m & 0x0F) == 0x0F && (m >> 4) != 0) ch->noteVolume += m >> 4;
    else if ((m >> 4) == 0x0F && (m & 0x0F) != 0) ch->noteVolume -= m & 0x0F;
  } else {
    if ((m & 0x0F) == 0 && (m >> 4) != 0) ch->noteVolume += m >> 4;
    else if ((m >> 4) == 0 && (m & 0x0F) != 0) ch->noteVolume -= m & 0x0F;
  }
  ch->noteVolume = std::clamp(ch->noteVolume, 0, 64);
  v->updateFlags |= kVoiceVolume;
}

}  // namespace

// UnpackRow stores the file's volume byte plus one, so 0 means an empty column and each range
// starts one above its byte. Values outside the ranges, such as 126, do nothing. first marks the
// note's own tick, which a note delay moves.
void TrackerPlayer::ItVolumeColumn(TrackerChannel* ch, TrackerVoice* v, const PatternCell& cell, bool first, bool background) {
  ItState* s = it;
  const int32_t vc = cell.volume;
  if (vc >= 1 && vc <= 65) {
    if (first) ch->noteVolume = vc - 1;
  } else if (vc >= 66 && vc <= 75) {
    // The lowest value of a slide range carries no amount and repeats the memory, which the four
    // volume slides share. With 70 the memory becomes 4, and a volume of 62 stops at 64 instead of
    // 66.
    if (vc != 66) ch->volumeColumnMemory = static_cast<uint8_t>(vc - 66);
    if (first) ch->noteVolume = std::min(ch->noteVolume + ch->volumeColumnMemory, 64);
  } else if (vc >= 76 && vc <= 85) {
    if (vc != 76) ch->volumeColumnMemory = static_cast<uint8_t>(vc - 76);
    if (first) ch->noteVolume = std::max(ch->noteVolume - ch->volumeColumnMemory, 0);
  } else if (vc >= 86 && vc <= 95) {
    if (vc != 86) ch->volumeColumnMemory = static_cast<uint8_t>(vc - 86);
    if (!first) ch->noteVolume = std::min(ch->noteVolume + ch->volumeColumnMemory, 64);
  } else if (vc >= 96 && vc <= 105) {
    if (vc != 96) ch->volumeColumnMemory = static_cast<uint8_t>(vc - 96);
    if (!first) ch->noteVolume = std::max(ch->noteVolume - ch->volumeColumnMemory, 0);
  } else if (vc >= 106 && vc <= 115) {
    if (vc != 106) ch->portamentoMemory = static_cast<uint8_t>(vc - 106);
    // A larger period is a lower pitch. 109 stores 3 and adds 48; effects 5 and 6 use the same
    // memory field.
    v->period += 16 * ch->portamentoMemory;
    ItClampPeriod(v);
  } else if (vc >= 116 && vc <= 125) {
    if (vc != 116) ch->portamentoMemory = static_cast<uint8_t>(vc - 116);
    v->period -= 16 * ch->portamentoMemory;
    if (v->period <= 0) v->updateFlags |= kVoiceStop;
  } else if (vc >= 129 && vc <= 193) {
    if (first) {
      // 129 to 193 become 0 to 64. The channel keeps the value too, because a later note takes its
      // starting pan from there.
      ch->channelPan = vc - 129;
      v->pan = ch->channelPan;
      v->updateFlags |= kVoicePan;
    }
  } else if (vc >= 194 && vc <= 203) {
    if (tick == 0) {
      if (vc != 194) {
        if (s->separatePortaMemory) {
          // Scaled by 16 to the range of effect 7's parameter: 197 gives 48, and the largest, 203,
          // gives 144, which still fits a byte. Effect 7 writes the same two fields.
          ch->portaSpeed = static_cast<uint8_t>(16 * (vc - 194));
        } else {
          ch->portaSharedSpeed = static_cast<uint8_t>(16 * (vc - 194));
        }
      }
      // ItTriggerNote has already put a new note's period in notePeriod while leaving a sounding
      // voice's own period alone; the slide runs from the one to the other.
      ch->portaTarget = ch->notePeriod;
      // 254 and 255 are the cut and the note-off, not pitches. Without a real note a finished
      // slide stays finished.
      if (cell.note != 0 && cell.note < 254) ch->portaDone = 0;
    } else {
      ItTonePortamentoStep(ch, v, s->separatePortaMemory ? ch->portaSpeed : ch->portaSharedSpeed);
    }
  } else if (vc >= 204 && vc <= 213) {
    if (tick == 0) {
      if (vc != 204) ch->vibratoDepth = static_cast<uint8_t>(vc - 204);
      ch->vibratoFine = 0;
      if (!background && !s->oldEffects) ItVibrato(s, ch, v);
    } else if (!background) {
      ItVibrato(s, ch, v);
    }
  }
}

// sx and sy come from the remembered S parameter, while cell.parameter is the raw one, so the
// other commands keep their own memories. With background set, memories are still stored but many
// changes to the voice are skipped.
void TrackerPlayer::ItChannelCommand(TrackerChannel* ch, TrackerVoice* v, const PatternCell& cell, int32_t sx, int32_t sy,
                                     bool background) {
  // Each effect number belongs to one group: at most one of these acts.
  ItSongCommand(cell);
  ItVolumeCommand(ch, v, cell, background);
  ItPitchCommand(ch, v, cell, background);
  if (cell.effect == 19) ItExtendedCommand(ch, v, sx, sy, background);
}

// Speed, tempo, position jump, pattern break and the global volume.
void TrackerPlayer::ItSongCommand(const PatternCell& cell) {
  const int32_t parameter = cell.parameter;
  const int32_t x = parameter >> 4;
  const int32_t y = parameter & 15;
  const bool t0 = tick == 0;
  switch (cell.effect) {
    case 1:
      // ItUpdate compares the tick with speed after the channels have run, so a new speed already
      // sets the length of this row.
      if (t0 && parameter != 0) speed = parameter;
      break;
    case 2:
      if (t0) {
        nextOrder = parameter >= songLength ? 0 : parameter;
        nextRow = 0;
        // A break on a later channel can then choose the row without replacing the order set here.
        jumpedThisRow = true;
      }
      break;
    case 3:
      if (t0) {
        nextRow = parameter >= RowsOf(order) ? 0 : parameter;
        if (!jumpedThisRow) nextOrder = order + 1 >= songLength ? 0 : order + 1;
      }
      break;
    case 20:
      // Values from 32 up have a high nibble of 2 or more, so on later ticks they match neither
      // slide below. 0x03 lowers the tempo by 3 and 0x13 raises it by 3.
      if (t0 && parameter >= 32) {
        SetTempo(parameter);
      } else if (x == 0 && parameter != 0) {
        SetTempo(tempo - y);
      } else if (x == 1) {
        SetTempo(tempo + y);
      }
      break;
    case 22:
      if (t0) globalVolume = std::min(parameter, 128);
      break;
    case 23: {
      // This memory belongs to the player, not the channel: a zero parameter repeats the last
      // slide given on any channel.
      if (t0 && parameter != 0) globalVolumeSlideMemory = static_cast<uint8_t>(parameter);
      const int32_t m = globalVolumeSlideMemory;
      if (t0) {
        if ((m & 0x0F) == 0x0F && (m >> 4) != 0) globalVolume += m >> 4;
        else if ((m >> 4) == 0x0F && (m & 0x0F) != 0) globalVolume -= m & 0x0F;
      } else {
        if ((m & 0x0F) == 0 && (m >> 4) != 0) globalVolume += m >> 4;
        else if ((m >> 4) == 0 && (m & 0x0F) != 0) globalVolume -= m & 0x0F;
      }
      globalVolume = std::clamp(globalVolume, 0, 128);
      break;
    }
    default: break;
  }
}

// Volume and channel-volume slides, tremor, tremolo, retrigger, pan and
// pan slides, panbrello.
void TrackerPlayer::ItVolumeCommand(TrackerChannel* ch, TrackerVoice* v, const PatternCell& cell, bool background) {
  const int32_t parameter = cell.parameter;
  const int32_t x = parameter >> 4;
  const int32_t y = parameter & 15;
  const bool t0 = tick == 0;
  switch (cell.effect) {
    case 4:
      if (parameter != 0 && t0) ch->volumeSlideMemory = static_cast<uint8_t>(parameter);
      // The memory is shared with effects 11 and 12, and it is updated above even when the voice
      // is in the background.
      if (!background) SlideNoteVolume(ch, v, ch->volumeSlideMemory, t0);
      break;
    case 9:
      if (t0 && parameter != 0) {
        // Both counts are stored one higher. 0x31 gives 4 and 2: counts 0 to 3 set no delta, 4 and
        // 5 set one of minus the note volume, and the counter wraps at 6.
        ch->tremorOn = static_cast<uint8_t>(x + 1);
        ch->tremorOff = static_cast<uint8_t>(y + 1);
      }
      if (!background) {
        if (ch->tremorCounter >= ch->tremorOn) ch->tremoloDelta = -ch->noteVolume;
        if (++ch->tremorCounter >= ch->tremorOn + ch->tremorOff) ch->tremorCounter = 0;
        v->updateFlags |= kVoiceVolume;
      }
      break;
    case 13:
      if (t0) ch->channelVolume = std::min(parameter, 64);
      v->updateFlags |= kVoiceVolume;
      break;
    case 14: {
      if (t0 && parameter != 0) ch->channelVolumeSlideMemory = static_cast<uint8_t>(parameter);
      const int32_t m = ch->channelVolumeSlideMemory;
      if (background) break;
      if (t0) {
        if ((m & 0x0F) == 0x0F && (m >> 4) != 0) ch->channelVolume += m >> 4;
        else if ((m >> 4) == 0x0F && (m & 0x0F) != 0) ch->channelVolume -= m & 0x0F;
      } else {
        if ((m & 0x0F) == 0 && (m >> 4) != 0) ch->channelVolume += m >> 4;
        else if ((m >> 4) == 0 && (m & 0x0F) != 0) ch->channelVolume -= m & 0x0F;
      }
      ch->channelVolume = std::clamp(ch->channelVolume, 0, 64);
      v->updateFlags |= kVoiceVolume;
      break;
    }
    case 16: {
      if (t0 && parameter != 0) ch->panSlideMemory = static_cast<uint8_t>(parameter);
      const int32_t m = ch->panSlideMemory;
      if (background) break;
      if (t0) {
        // The signs are the reverse of the volume slides: the high nibble moves towards 0 and the
        // low one towards 64.
        if ((m & 0x0F) == 0x0F && (m >> 4) != 0) ch->channelPan -= m >> 4;
        else if ((m >> 4) == 0x0F && (m & 0x0F) != 0) ch->channelPan += m & 0x0F;
      } else {
        if ((m & 0x0F) == 0 && (m >> 4) != 0) ch->channelPan -= m >> 4;
        else if ((m >> 4) == 0 && (m & 0x0F) != 0) ch->channelPan += m & 0x0F;
      }
      ch->channelPan = std::clamp(ch->channelPan, 0, 64);
      v->pan = ch->channelPan;
      v->updateFlags |= kVoicePan;
      break;
    }
    case 17:
      if (t0 && parameter != 0) {
        ch->retriggerX = static_cast<uint8_t>(x);
        ch->retriggerY = static_cast<uint8_t>(y);
      }
      // ItTriggerNote zeroes the counter, and the first test keeps a fresh note from restarting at
      // once; testing retriggerY guards the division. A y of 3 restarts the note at counts 3, 6
      // and 9, across rows.
      if (ch->retriggerCounter != 0 && !background && ch->retriggerY != 0 && ch->retriggerCounter % ch->retriggerY == 0) {
        const int32_t changed = std::clamp(TrackerRetriggeredVolume(ch->noteVolume, ch->retriggerX), 0, 64);
        if (changed != ch->noteVolume) v->updateFlags |= kVoiceVolume;
        ch->noteVolume = changed;
        v->updateFlags |= kVoicePan | kVoiceStart;
      }
      ++ch->retriggerCounter;
      break;
    case 18:
      if (t0) {
        // A zero nibble keeps its old setting: 0x40 changes the speed and leaves the depth.
        if (x != 0) ch->tremoloSpeed = static_cast<uint8_t>(x);
        if (y != 0) ch->tremoloDepth = static_cast<uint8_t>(y);
      }
      if (!background) ItTremolo(ch, v);
      break;
    case 24:
      if (!t0) break;
      ch->channelPan = std::min(parameter / 4, 64);
      if (!background) v->pan = ch->channelPan;
      v->updateFlags |= kVoicePan;
      break;
    case 25:
      if (t0) {
        if (x != 0) ch->panbrelloSpeed = static_cast<uint8_t>(x);
        if (y != 0) ch->panbrelloDepth = static_cast<uint8_t>(y);
      }
      if (!background) ItPanbrello(ch, v);
      break;
    default: break;
  }
}

// Portamentos, vibrato, arpeggio and the sample offset.
void TrackerPlayer::ItPitchCommand(TrackerChannel* ch, TrackerVoice* v, const PatternCell& cell, bool background) {
  ItState* s = it;
  const int32_t parameter = cell.parameter;
  const int32_t x = parameter >> 4;
  const int32_t y = parameter & 15;
  const bool t0 = tick == 0;
  switch (cell.effect) {
    case 5:
    case 6: {
      if (parameter != 0 && t0) ch->portamentoMemory = static_cast<uint8_t>(parameter);
      const int32_t m = ch->portamentoMemory;
      const int32_t sign = cell.effect == 5 ? 1 : -1;
      if (background) break;
      if (t0) {
        // On tick 0, 0xF3 moves the period by 12 and 0xE3 by 3; on the others 0x03 moves it by 12
        // each time. Effect 5 adds, lowering the pitch, and effect 6 subtracts.
        if ((m >> 4) == 0xF) v->period += sign * 4 * (m & 15);
        else if ((m >> 4) == 0xE) v->period += sign * (m & 15);
      } else if (m < 0xE0) {
        v->period += sign * 4 * m;
      }
      ItClampPeriod(v);
      if (sign < 0 && v->period <= 0) v->updateFlags |= kVoiceStop;
      break;
    }
    case 7:
    case 12:
      if (t0) {
        if (cell.effect == 7 && parameter != 0) {
          if (s->separatePortaMemory) {
            ch->portaSpeed = static_cast<uint8_t>(parameter);
          } else {
            ch->portaSharedSpeed = static_cast<uint8_t>(parameter);
          }
        }
        if (cell.effect == 12 && parameter != 0) ch->volumeSlideMemory = static_cast<uint8_t>(parameter);
        ch->portaTarget = ch->notePeriod;
        if (cell.note != 0 && cell.note < 254) ch->portaDone = 0;
        if (cell.effect == 12 && !background) SlideNoteVolume(ch, v, ch->volumeSlideMemory, true);
      } else if (!background) {
        ItTonePortamentoStep(ch, v, s->separatePortaMemory ? ch->portaSpeed : ch->portaSharedSpeed);
        if (cell.effect == 12) SlideNoteVolume(ch, v, ch->volumeSlideMemory, false);
      }
      break;
    case 8:
    case 21:
      if (t0) {
        if (x != 0) ch->vibratoSpeed = static_cast<uint8_t>(x);
        if (y != 0) ch->vibratoDepth = static_cast<uint8_t>(y);
        ch->vibratoFine = cell.effect == 21 ? 1 : 0;
        if (!background && !s->oldEffects) ItVibrato(s, ch, v);
      } else if (!background) {
        ItVibrato(s, ch, v);
      }
      break;
    case 10:
      if (t0 && parameter != 0) ch->arpeggioMemory = static_cast<uint8_t>(parameter);
      if (!background && ch->arpeggioMemory != 0) {
        // 0x47 plays the note on ticks 0 and 3, 4 semitones up on 1 and 4, and 7 up on 2 and 5.
        const int32_t phase = tick % 3;
        const int32_t shift = phase == 1 ? ch->arpeggioMemory >> 4 : (phase == 2 ? ch->arpeggioMemory & 15 : 0);
        if (shift != 0) {
          if (s->linear) {
            // A linear semitone is 64 period units, so 4 semitones give -256. ItProcessChannels
            // clears periodDelta at each processed tick, so the base period survives.
            v->periodDelta += -64 * shift;
          } else {
            const int32_t c5 = ItC5Of(v->sample);
            // Amiga periods are not evenly spaced, so the shift is the difference between the
            // periods of two notes.
            v->periodDelta += ItAmigaPeriod(ch->noteIndex + shift, c5) - ItAmigaPeriod(ch->noteIndex, c5);
          }
        }
        v->updateFlags |= kVoiceFrequency;
      }
      break;
    case 11:
      if (t0 && parameter != 0) ch->volumeSlideMemory = static_cast<uint8_t>(parameter);
      if (t0) {
        if (!background) SlideNoteVolume(ch, v, ch->volumeSlideMemory, true);
        if (!background && !s->oldEffects) ItVibrato(s, ch, v);
      } else if (!background) {
        ItVibrato(s, ch, v);
        SlideNoteVolume(ch, v, ch->volumeSlideMemory, false);
      }
      break;
    case 15:
      if (t0 && v->sample->sound != nullptr) {
        if (parameter != 0) ch->sampleOffsetMemory = parameter;
        // A high offset of 1 and a parameter of 0x20 give (256 + 32) * 256 = 73728.
        int32_t offset = (ch->highOffset * 256 + ch->sampleOffsetMemory) * 256;
        const int32_t end = v->sample->loopStart + v->sample->loopLength;
        // A start at or past the end falls back to the last sample before it, or to 0 when the
        // sample is empty.
        if (offset >= end) offset = std::max(end - 1, 0);
        v->startOffset = offset;
      }
      break;
    default: break;
  }
}

// The S command (its parameter already taken from the channel's memory).
void TrackerPlayer::ItExtendedCommand(TrackerChannel* ch, TrackerVoice* v, int32_t sx, int32_t sy, bool background) {
  ItState* s = it;
  const bool t0 = tick == 0;
  switch (sx) {
    case 0x3:
      if (t0) ch->vibratoWave = static_cast<uint8_t>(sy & 3);
      break;
    case 0x4:
      if (t0) ch->tremoloWave = static_cast<uint8_t>(sy & 3);
      break;
    case 0x5:
      if (t0) ch->panbrelloWave = static_cast<uint8_t>(sy & 3);
      break;
    case 0x6:
      if (t0) s->rowDelayTicks = sy;
      break;
    case 0x7:
      if (!t0 || !s->instrumentMode) break;
      if (sy <= 2) {
        for (TrackerVoice* w = ch->voice; w != nullptr; w = w->nextInChannel) {
          if (w->background == 0) continue;
          if (sy == 0) w->updateFlags |= kVoiceStop;
          if (sy == 1) ItNoteOff(this, w);
          if (sy == 2) w->fade = 1;
        }
      } else if (sy <= 6) {
        // 3 to 6 become actions 0 to 3, which ItTakeVoice reads from this voice when the next note
        // replaces it; the new voice gets its instrument's own action again.
        v->newNoteAction = static_cast<uint8_t>(sy - 3);
      } else if (sy == 7) {
        v->envelopeOn = static_cast<uint8_t>(v->envelopeOn & ~1);
      } else if (sy == 8) {
        v->envelopeOn = static_cast<uint8_t>(v->envelopeOn | 1);
      }
      break;
    case 0x8:
      if (!t0) break;
      ch->channelPan = std::min(4 * sy, 64);
      if (!background) v->pan = ch->channelPan;
      v->updateFlags |= kVoicePan;
      break;
    case 0x9:
      if (!t0 || background) break;
      if (sy == 0xE) {
        // Holds until the next new note, whose start sets the direction forward again.
        v->direction = 1;
        v->updateFlags |= kVoiceFrequency;
      } else if (sy == 0xF) {
        v->direction = -1;
        v->updateFlags |= kVoiceFrequency;
      }
      break;
    case 0xA:
      if (t0) ch->highOffset = sy;
      break;
    case 0xB:
      if (t0) PatternLoop(ch, sy);
      break;
    case 0xC:
      // SC0 counts as tick 1. If the row has no such tick, nothing is cut.
      if (tick == (sy == 0 ? 1 : sy)) {
        ch->noteVolume = 0;
        v->updateFlags |= kVoiceStop;
      }
      break;
    case 0xE:
      // ItUpdate multiplies this by speed after all channels have run: 2 at speed 6 adds 12 ticks
      // to the row.
      if (t0) patternDelayRows = sy;
      break;
    // 0xD, the note delay, ends up here: ItProcessChannels has already used it to hold the note
    // back.
    default: break;
  }
}

}  // namespace orrery
