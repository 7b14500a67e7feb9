// The IT player: 64 channels, instruments with new-note actions, duplicate
// checks and volume, pan and pitch envelopes (the pitch envelope may drive
// a resonant filter instead), samples with global volume, automatic
// vibrato and optional compression, patterns kept packed and unpacked row
// by row, a song message, and the extension chunks that attach an echo
// plug-in to the mix. This file steps the song: rows, orders, and each
// channel's new notes; the column and command steps, the voices' output and
// the file's reading live in the It*.cpp files beside it.
#include <algorithm>
#include <cstring>

#include "audio/engine/tracker/ItPlayerState.h"

namespace orrery {

namespace {

constexpr int32_t kOrderScanLimit = 2 * kTrackerMaxOrders + 4;

}  // namespace

// ---------------------------------------------------------------- rows

namespace {

// Unpacks the next row of the cursor's pattern into the player's row.
void UnpackRow(TrackerPlayer* p) {
  ItState* it = p->it;
  for (PatternCell& c : p->emptyRow) c = PatternCell();
  const int32_t pi = it->cursorPattern;
  if (pi < 0 || pi >= kItMaxPatterns || it->packed[pi] == nullptr) return;
  const uint8_t* data = it->packed[pi];
  const uint32_t size = it->packedSize[pi];
  uint32_t& at = it->cursor;
  while (at < size) {
    const uint8_t v = data[at++];
    if (v == 0) break;
    const int32_t ch = (v - 1) & 63;
    uint8_t mask = it->lastMask[ch];
    if ((v & 0x80) != 0) {
      if (at >= size) return;
      mask = data[at++];
      it->lastMask[ch] = mask;
    }
    PatternCell& cell = p->emptyRow[ch];
    if ((mask & 1) != 0) {
      if (at >= size) return;
      const uint8_t n = data[at++];
      // Notes beyond the keyboard (120..253) are no notes.
      it->lastNote[ch] = n < 120 ? static_cast<uint8_t>(n + 1) : (n >= 254 ? n : 0);
      cell.note = it->lastNote[ch];
    }
    if ((mask & 2) != 0) {
      if (at >= size) return;
      it->lastInstrument[ch] = data[at++];
      cell.instrument = it->lastInstrument[ch];
    }
    if ((mask & 4) != 0) {
      if (at >= size) return;
      it->lastVolume[ch] = static_cast<uint8_t>(data[at++] + 1);
      cell.volume = it->lastVolume[ch];
    }
    if ((mask & 8) != 0) {
      if (at + 2 > size) return;
      it->lastCommand[ch] = data[at++];
      it->lastParameter[ch] = data[at++];
      cell.effect = it->lastCommand[ch];
      cell.parameter = it->lastParameter[ch];
    }
    if ((mask & 0x10) != 0) cell.note = it->lastNote[ch];
    if ((mask & 0x20) != 0) cell.instrument = it->lastInstrument[ch];
    if ((mask & 0x40) != 0) cell.volume = it->lastVolume[ch];
    if ((mask & 0x80) != 0) {
      cell.effect = it->lastCommand[ch];
      cell.parameter = it->lastParameter[ch];
    }
  }
}

void CursorToPattern(TrackerPlayer* p, int32_t pattern) {
  p->it->cursorPattern = pattern;
  p->it->cursor = 0;
}
}  // namespace

AudioResult TrackerPlayer::ItRestart(bool) {
  ItState* s = it;
  if (s == nullptr) return kAudioOk;
  s->rowDelayTicks = 0;
  for (int32_t c = 0; c < channelCount; ++c) {
    TrackerChannel* ch = channels[c];
    if (ch == nullptr) continue;
    ch->channelPan = s->channelPans[c] & 0x7F;
    if (ch->channelPan > 64) ch->channelPan = 32;
    ch->channelVolume = std::min<int32_t>(s->channelVolumes[c], 64);
    ch->enabled = (s->channelPans[c] & 0x80) == 0 ? 1 : 0;
    ch->plugin = s->channelPlugin[c];
  }
  std::memset(s->lastMask, 0, sizeof(s->lastMask));
  // The first order that names a pattern.
  int32_t o = 0;
  while (o < songLength && orderList[o] >= patternSlotCount) {
    if (orderList[o] == 255) {
      o = songLength;
      break;
    }
    ++o;
  }
  if (o >= songLength) {
    finished = 1;
    playing = 0;
    return kAudioUnsupported;
  }
  order = o;
  CursorToPattern(this, orderList[o]);
  UnpackRow(this);
  return kAudioOk;
}

AudioResult TrackerPlayer::ItUpdate(bool apply) {
  ItState* s = it;
  if (tick != 0) {
    ItProcessChannels(apply);
  } else {
    bool orderChanged = false;
    if (nextOrder >= 0) {
      int32_t o = nextOrder;
      for (int32_t guard = 0;; ++guard) {
        if (guard >= kOrderScanLimit) {
          // No order of the list names a pattern.
          finished = 1;
          o = order;
          break;
        }
        if (o >= songLength) {
          if (continueAfterEnd == 0) StopAllVoices();
          o = restartPosition;
          continue;
        }
        if (orderList[o] == 254 || (orderList[o] != 255 && orderList[o] >= patternSlotCount)) {
          ++o;
          continue;
        }
        if (orderList[o] == 255) {
          o = restartPosition;
          ++guard;
          continue;
        }
        break;
      }
      orderChanged = o != order;
      order = o;
    }
    if ((nextRow >= 0 && nextRow != row + 1) || orderChanged) {
      CursorToPattern(this, order < songLength ? orderList[order] : -1);
      for (int32_t r = 0; r < nextRow; ++r) UnpackRow(this);
    }
    if (nextRow >= 0) {
      row = nextRow;
      UnpackRow(this);
    }
    nextOrder = -1;
    nextRow = -1;
    jumpedThisRow = false;
    ItProcessChannels(apply);
    // At the speed the row ends with: a later channel may change it.
    if (patternDelayRows >= 0) {
      patternDelayTicks = patternDelayRows * speed;
      patternDelayRows = -1;
    }
    if (nextRow == -1) {
      nextRow = row + 1;
      if (nextRow >= RowsOf(order)) {
        nextOrder = order + 1 >= songLength ? restartPosition : order + 1;
        nextRow = 0;
      }
    }
  }
  ++tick;
  if (tick >= speed + s->rowDelayTicks + patternDelayTicks) {
    s->rowDelayTicks = 0;
    patternDelayTicks = 0;
    tick = 0;
  }
  position += static_cast<uint32_t>(samplesPerTick);
  return kAudioOk;
}

void TrackerPlayer::ItProcessChannels(bool apply) {
  ItState* s = it;
  if (tick == 0 && visitedRows != nullptr && order >= 0 && order < songLength && row >= 0 && row < 256) {
    uint8_t& seen = visitedRows[static_cast<size_t>(order) * 256 + static_cast<size_t>(row)];
    if (seen != 0) {
      finished = 1;
      return;
    }
    seen = 1;
  }
  for (int32_t ci = 0; ci < channelCount; ++ci) {
    TrackerChannel* ch = channels[ci];
    ch->volumeScale = channelVolume[ci].load(std::memory_order_relaxed);
    const PatternCell& cell = emptyRow[ci];
    const int32_t parameter = cell.parameter;
    TrackerVoice* v = VoiceOf(ch);
    const bool bg = v->background != 0;
    // The S command's parameter is remembered: S00 repeats the last.
    int32_t sParameter = parameter;
    if (cell.effect == 19) {
      if (parameter != 0) ch->sMemory = static_cast<uint8_t>(parameter);
      sParameter = ch->sMemory;
    }
    const int32_t sx = sParameter >> 4;
    const int32_t sy = sParameter & 15;
    // The new-note moment: tick 0, or the tick a note delay names.
    int32_t noteTick = 0;
    if (cell.effect == 19 && sx == 0xD) noteTick = sy == 0 ? 1 : sy;
    if (tick < noteTick) continue;
    const bool first = tick == noteTick;
    if (first) ItStartNote(ch, cell, v);
    // 6. every processed moment
    for (TrackerVoice* w = ch->voice; w != nullptr; w = w->nextInChannel) w->periodDelta = 0;
    v = VoiceOf(ch);
    const bool background = v->background != 0 || bg;
    v->updateFlags |= kVoiceFrequency | kVoiceVolume;
    ItVolumeColumn(ch, v, cell, first, background);
    if (s->instrumentMode && cell.note == 255 && first) {
      for (TrackerVoice* w = ch->voice; w != nullptr && w->background == 0; w = w->nextInChannel) ItNoteOff(this, w);
    }
    if (cell.note == 254 && first) v->updateFlags |= kVoiceStop;
    ItChannelCommand(ch, v, cell, sx, sy, background);
  }
  if (apply) ItApplyVoices();
}

namespace {

// The duplicate check of a new note: the channel's voices that match it
// are cut, released or faded, as the instrument says.
void ApplyDuplicateCheck(TrackerPlayer* p, TrackerChannel* ch, const TrackerInstrument* inst) {
  for (TrackerVoice* w = ch->voice; w != nullptr; w = w->nextInChannel) {
    const bool match = (inst->duplicateType == 1 && w->noteIndex == ch->noteIndex) ||
                       (inst->duplicateType == 2 && w->sampleIndex == ch->sampleIndex) ||
                       (inst->duplicateType == 3 && w->instrumentIndex == ch->instrumentIndex);
    if (!match) continue;
    switch (inst->duplicateAction) {
      case 0: w->updateFlags |= kVoiceStop; break;
      case 1: ItNoteOff(p, w); break;
      default: w->fade = 1; break;
    }
  }
}

}  // namespace

// The new-note moment of a channel: note and instrument memory, then the
// note's start or just the instrument's default volume.
void TrackerPlayer::ItStartNote(TrackerChannel* ch, const PatternCell& cell, TrackerVoice* v) {
  ItState* s = it;
  if (ch->lastEffect == 18 && cell.effect != 18) ch->noteVolume = std::clamp(ch->noteVolume + ch->tremoloDelta, 0, 64);
  ch->tremoloDelta = 0;
  ch->lastEffect = cell.effect;
  v->panDelta = 0;
  v->updateFlags = 0;
  bool newNote = false;
  if (cell.note != 0 && cell.note != 254 && cell.note != 255) {
    ch->noteIndex = static_cast<uint8_t>(cell.note - 1);
    newNote = true;
  }
  if (cell.instrument != 0) {
    ch->instrumentIndex = static_cast<uint8_t>(cell.instrument - 1);
    if (IsDummy(v)) newNote = true;
  }
  if (s->instrumentMode && cell.instrument != 0 && cell.instrument - 1 >= instrumentCount) newNote = false;
  const bool columnPorta = cell.volume >= 194 && cell.volume <= 203;
  const bool portaLock = (cell.effect == 7 || cell.effect == 12 || columnPorta) && !IsDummy(v);
  TrackerInstrument* inst = ItInstrumentOf(this, ch->instrumentIndex);
  if (newNote && ch->enabled != 0) {
    ItTriggerNote(ch, cell, inst, v, portaLock);
  } else if (cell.instrument != 0) {
    const int32_t number = s->instrumentMode ? (ch->noteIndex < 120 ? inst->keyboard[ch->noteIndex][1] : 0)
                                              : ch->instrumentIndex + 1;
    TrackerSample* sample = number != 0 ? ItSampleAt(this, number - 1) : &dummySample;
    if (sample->sound != nullptr) ch->noteVolume = sample->defaultVolume;
  }
}

// A new note: the duplicate check, the voice, the period, and (unless a
// portamento holds the old note) the voice's start values and envelopes.
void TrackerPlayer::ItTriggerNote(TrackerChannel* ch, const PatternCell& cell, TrackerInstrument* inst, TrackerVoice* v,
                                  bool portaLock) {
  ItState* s = it;
  const int32_t number = s->instrumentMode ? (ch->noteIndex < 120 ? inst->keyboard[ch->noteIndex][1] : 0)
                                            : ch->instrumentIndex + 1;
  if (number == 0) return;
  ch->sampleIndex = static_cast<uint8_t>(number - 1);
  TrackerSample* sample = ItSampleAt(this, number - 1);
  // a. duplicate check
  if (s->instrumentMode && inst->duplicateType != 0) ApplyDuplicateCheck(this, ch, inst);
  // b. the voice
  if (!portaLock) v = ItTakeVoice(ch, inst, v, sample);
  // c. the period
  const int32_t realNote = s->instrumentMode ? std::min<int32_t>(inst->keyboard[std::min<int32_t>(ch->noteIndex, 119)][0], 119)
                                             : ch->noteIndex;
  ch->realNote = static_cast<uint8_t>(realNote);
  ch->notePeriod = ItNotePeriod(s, realNote, ItC5Of(sample));
  // d.
  if (!portaLock) {
    ch->vibratoPosition = 0;
    ch->tremoloPosition = 0;
    ch->panbrelloPosition = 0;
    ch->retriggerCounter = 0;
    v->period = ch->notePeriod;
    v->pan = ch->channelPan;
    v->direction = 1;
    if (s->instrumentMode) {
      if ((inst->defaultPan & 0x80) == 0) v->pan = std::min<int32_t>(inst->defaultPan, 64) * 64 / 63;
    }
    if ((sample->defaultPan & 0x80) != 0) v->pan = std::min<int32_t>(sample->defaultPan & 0x7F, 64);
    if (s->instrumentMode) {
      v->pan += (ch->noteIndex - inst->pitchPanCentre) * inst->pitchPanSeparation / 8;
      v->pan = std::clamp(v->pan, 0, 64);
      v->combinedGlobalVolume = sample->globalVolume * inst->globalVolume / 128;
    } else {
      v->combinedGlobalVolume = sample->globalVolume;
    }
    v->updateFlags |= kVoicePan | kVoiceStart;
  } else if (v->period == 0) {
    v->period = ch->notePeriod;
  }
  // e.
  if (s->instrumentMode && (!portaLock || s->separatePortaMemory)) {
    v->released = 0;
    // A carried envelope is not restarted: the note goes on where
    // the channel's last note was on it.
    if ((inst->volumeEnvelope.type & 8) == 0) v->volumeEnvelope = TrackerEnvelopeState{0, 0, 0, 64, 0, 0};
    if ((inst->panEnvelope.type & 8) == 0) v->panEnvelope = TrackerEnvelopeState{};
    if ((inst->pitchEnvelope.type & 8) == 0) v->pitchEnvelope = TrackerEnvelopeState{};
    v->volumeEnvelope.finished = 0;
    v->panEnvelope.finished = 0;
    v->pitchEnvelope.finished = 0;
    v->fade = 0;
    v->fadeout = 1024;
    v->autoVibratoPosition = 0;
    v->autoVibratoSweep = 0;
  }
  if (cell.instrument != 0 && sample->sound != nullptr) ch->noteVolume = sample->defaultVolume;
}

// The voice a new note plays on (no portamento): a free one, or a new one
// beside a voice the new-note action sends to the background.
TrackerVoice* TrackerPlayer::ItTakeVoice(TrackerChannel* ch, const TrackerInstrument* inst, TrackerVoice* v,
                                        TrackerSample* sample) {
  ItState* s = it;
  if (IsDummy(v)) {
    if (!AllocateVoice(ch, &v)) v = VoiceOf(ch);
  } else if (s->instrumentMode && v->newNoteAction != 0) {
    TrackerVoice* old = v;
    old->background = 1;
    if (old->newNoteAction == 2) ItNoteOff(this, old);
    if (old->newNoteAction == 3) old->fade = 1;
    if (ch->noteVolume == 0) old->updateFlags |= kVoiceStop;
    if (!AllocateVoice(ch, &v)) {
      old->background = 0;
      v = old;
    } else {
      // A carried envelope goes on where the note pushed aside was.
      if ((inst->volumeEnvelope.type & 8) != 0) v->volumeEnvelope = old->volumeEnvelope;
      if ((inst->panEnvelope.type & 8) != 0) v->panEnvelope = old->panEnvelope;
      if ((inst->pitchEnvelope.type & 8) != 0) v->pitchEnvelope = old->pitchEnvelope;
    }
    v->volume = ch->noteVolume;
  }
  if (!IsDummy(v)) {
    v->background = 0;
    v->newNoteAction = inst->newNoteAction;
    v->envelopeOn = inst->volumeEnvelope.type;
  }
  v->sampleIndex = ch->sampleIndex;
  v->instrumentIndex = ch->instrumentIndex;
  v->noteIndex = ch->noteIndex;
  v->sample = sample;
  return v;
}

}  // namespace orrery
