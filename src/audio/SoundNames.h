// The texts of the sound components: group names, the context texts of the
// engine start-up checks and the reports of the sound manager.
#pragma once

namespace orrery {

// Being inline constexpr, each constant here is one object shared by the files that include the
// header, and its text lives as long as the program, so a pointer to it may be kept without
// copying.
inline constexpr const char* kSoundGroupName = "sound volume group";
inline constexpr const char* kUnscaledGroupName = "sound unscaled group";
inline constexpr const char* kSpareGroupName = "sound spare group";

// The context texts are phrases without a capital or a full stop, because they take the first
// place in kAudioResultReportFormat: with code 5 the report starts "creating the audio system
// (audio result 5: ".
inline constexpr const char* kStartCreateContext = "creating the audio system";
inline constexpr const char* kStartDriverCountContext = "counting the sound output drivers";
inline constexpr const char* kStartSilentOutputContext = "choosing the clocked silent output";
// The one text in this file that ends in its own newline; an output call that adds another would
// leave an empty line after it. It takes one string, the reason shown in the parentheses.
inline constexpr const char* kNoSoundDeviceFormat =
    "No sound device could be opened (%s): the sound plays on the silent output\n";
inline constexpr const char* kStartDriverCapsContext = "reading the sound driver's capabilities";
inline constexpr const char* kStartSpeakerModeContext = "setting the speaker mode";
// A whole sentence, unlike the contexts around it, so it stands as a message of its own and takes
// no code or result text.
inline constexpr const char* kStartSpeakerModeFallback = "The sound driver refused the speaker mode; trying stereo";
inline constexpr const char* kStartInitContext = "starting the audio system";
inline constexpr const char* kStartStreamBufferContext = "setting the stream buffer size";
inline constexpr const char* kStartCallbackContext = "installing the audio system callback";
inline constexpr const char* kStartRolloffContext = "installing the distance rolloff callback";
inline constexpr const char* kStartSoundGroupContext = "creating the sound volume group";
inline constexpr const char* kStartMasterGroupContext = "finding the master channel group";
inline constexpr const char* kStartAddSoundGroupContext = "adding the sound volume group";
inline constexpr const char* kStartUnscaledGroupContext = "creating the unscaled sound group";
inline constexpr const char* kStartAddUnscaledGroupContext = "adding the unscaled sound group";
inline constexpr const char* kStartSpareGroupContext = "creating the spare sound group";
// This context has to be formatted before it goes into a report, since printf-style formatting
// does not expand a %d inside a string argument. With 48000 it becomes "setting the output rate to
// 48000".
inline constexpr const char* kOutputRateContextFormat = "setting the output rate to %d";
// The block length comes first and is unsigned, the number of blocks second and signed: 1024 and 4
// give "setting the mixer's blocks to 1024 frames, 4 of them".
inline constexpr const char* kDspBufferContextFormat = "setting the mixer's blocks to %u frames, %d of them";
inline constexpr const char* kDeviceChangeText = "Switching to the first sound output driver failed";

// Recording.
inline constexpr const char* kRecordLengthError = "A recording needs a length of at least one second";
inline constexpr const char* kRecordFrequencyError = "A recording needs a sample rate above 0";
// Seconds first, then the rate. Both are plain ints, so swapped arguments compile without a
// warning and only the text goes wrong: 3600 and 44100 must read "3600 seconds at 44100 samples a
// second".
inline constexpr const char* kRecordSizeError = "A recording of %d seconds at %d samples a second is too long";
inline constexpr const char* kRecordCapsContext = "reading the recording device's capabilities";
inline constexpr const char* kRecordSoundContext = "creating the sound a recording goes into";
inline constexpr const char* kRecordStartContext = "starting the recording";
inline constexpr const char* kRecordedClipName = "Recording";
// A recording device whose name an earlier one has: the name and a number.
inline constexpr const char* kRecordDeviceNameFormat = "%s %d";

// Report format of a failed engine call: context, code, result text.
inline constexpr const char* kAudioResultReportFormat = "%s (audio result %d: %s)";

// Stored field names of the sound manager.
inline constexpr const char* kSoundVolumeField = "volume";
// The quoted text, not the constant's name, is the stored name. Renaming a constant leaves the
// stored name alone, while editing its text changes it.
inline constexpr const char* kSoundRolloffScaleField = "rolloffScale";
inline constexpr const char* kSoundAuxFloatField = "spareFloatSetting";
inline constexpr const char* kSoundDopplerScaleField = "dopplerScale";
inline constexpr const char* kSoundSpeakerModeField = "speakerMode";
inline constexpr const char* kSoundAuxIntField = "spareIntSetting";

}  // namespace orrery

namespace orrery {

// Stored field names of the sound clip.
inline constexpr const char* kClipSampleFormatField = "sampleFormat";
inline constexpr const char* kClipSoundTypeField = "soundType";
inline constexpr const char* kClipThreeDField = "threeD";
inline constexpr const char* kClipReserveField = "reserveLoadedSound";
inline constexpr const char* kClipLoadTypeField = "loadType";
inline constexpr const char* kClipDataField = "audioBytes";
inline constexpr const char* kClipDecompressField = "decompressOnLoad";
// The region of the resource file a streamed clip plays (no stored field of
// its own: the reader gives it).
inline constexpr const char* kClipResourceRegionField = "streamRegion";
// Worded as a bare clause so that it fits the last place of kStoredSoundFaultFormat, inside the
// parentheses that say what is wrong with the field.
inline constexpr const char* kClipRegionOutsideText = "the region lies outside the resource file";
inline constexpr const char* kClipOldFormatField = "oldFormat";
inline constexpr const char* kClipOldRateField = "sampleRate";
inline constexpr const char* kClipOldFrequencyField = "frequency";

// Class, object name, file, field, what is wrong.
inline constexpr const char* kStoredSoundFaultFormat = "%s '%s' (file '%s'): the stored field '%s' cannot be used (%s)";
// The second string completes "cannot be" and so has to be a past participle: "read" gives "its
// samples cannot be read".
inline constexpr const char* kClipStreamedDataFormat = "The sound clip '%s' is streamed: its samples cannot be %s";
// The number reads as the excess over what the clip holds, not as its size: 1200 samples asked of
// a clip with 1000 would be reported as 200 more. kClipLengthFormat below gives the size itself.
inline constexpr const char* kClipTooManySamplesFormat = "The sound clip '%s' holds fewer samples than asked (%u more)";
inline constexpr const char* kClipLengthFormat = "The sound clip '%s' holds %u samples";
inline constexpr const char* kClipLockContext = "locking the sound clip's samples";
// Downloads feeding clips.
inline constexpr const char* kDownloadFeedPrefix = "sound download ";
inline constexpr const char* kDownloadUnknownTypeFormat = "The download '%s' is no sound file the player knows";
inline constexpr const char* kDownloadMpegFormat = "Sound files of the kind '%s' cannot play from a download";
// Four ints in a fixed order: the highest channel count allowed, then the samples, channels and
// rate that were given. With 8, 0, 2 and 44100 it reads "1 to 8 channels" and "got 0 samples, 2
// channels, 44100 a second".
inline constexpr const char* kClipUserShapeFormat =
    "A script clip needs samples, 1 to %d channels and a rate above 0 (got %d samples, %d channels, %d a second)";
inline constexpr const char* kClipBadFormatText = "The sound clip's sample format cannot be read as floats";

// Eight file extensions a download's clip type is chosen by.
inline constexpr const char* kExtensionVorbis = "ogg";
// The extensions are lower case and have no dot, so a name's ending must lose its dot, and its
// case must be folded or ignored, before it can match: ".MP3" is not equal to "mp3".
inline constexpr const char* kExtensionMpeg = "mp3";
inline constexpr const char* kExtensionMpeg2 = "mp2";
inline constexpr const char* kExtensionWave = "wav";
// This and the next three are tracker modules, which hold note patterns together with their
// samples instead of one recorded stream.
inline constexpr const char* kExtensionModule = "mod";
inline constexpr const char* kExtensionExtended = "xm";
inline constexpr const char* kExtensionScreamTracker = "s3m";
inline constexpr const char* kExtensionImpulse = "it";

}  // namespace orrery

namespace orrery {

// Stored field names of the sound emitter.
inline constexpr const char* kEmitterClipField = "clip";
inline constexpr const char* kEmitterPlayOnActivationField = "playOnActivation";
inline constexpr const char* kEmitterVolumeField = "volume";
inline constexpr const char* kEmitterPitchField = "pitch";
inline constexpr const char* kEmitterLoopField = "loop";
inline constexpr const char* kEmitterMuteField = "mute";
inline constexpr const char* kEmitterPriorityField = "priority";
inline constexpr const char* kEmitterDopplerField = "dopplerLevel";
inline constexpr const char* kEmitterMinDistanceField = "minDistance";
inline constexpr const char* kEmitterMaxDistanceField = "maxDistance";
inline constexpr const char* kEmitterPanField = "pan";
inline constexpr const char* kEmitterRolloffKindField = "rolloffKind";
inline constexpr const char* kEmitterBypassField = "bypassEffects";
inline constexpr const char* kEmitterRolloffCurveField = "rolloffCurve";
inline constexpr const char* kEmitterPanLevelCurveField = "panLevelCurve";
inline constexpr const char* kEmitterSpreadCurveField = "spreadCurve";
// The rolloff law of the first stored version.
inline constexpr const char* kEmitterOldMinimumVolumeField = "minimumVolume";
// Kept because data of the first stored version can be read only under the names it was written
// with; the texts must stay as they are.
inline constexpr const char* kEmitterOldMaximumVolumeField = "maximumVolume";
inline constexpr const char* kEmitterOldRolloffFactorField = "rolloffFactor";

inline constexpr const char* kEmitterDryGroupName = "emitter dry group";
inline constexpr const char* kEmitterEffectGroupName = "emitter effect group";
inline constexpr const char* kEmitterGroupContext = "making the emitter's channel groups";
inline constexpr const char* kEmitterRouteContext = "routing the emitter's channel";
inline constexpr const char* kEmitterInactiveFormat = "The sound emitter %d is disabled or on an inactive entity: nothing plays";
// Takes one string with the names of the repaired fields, so several repairs fit in one report.
// The zone and filter formats further down have the same wording but are separate constants, and a
// change to one does not reach the others.
inline constexpr const char* kEmitterRepairedFormat = "values out of range were repaired: %s";

}  // namespace orrery

namespace orrery {

// Stored field names of the reverb zone.
inline constexpr const char* kZoneMinDistanceField = "minDistance";
inline constexpr const char* kZoneMaxDistanceField = "maxDistance";
inline constexpr const char* kZonePresetField = "preset";
inline constexpr const char* kZoneRoomField = "room";
inline constexpr const char* kZoneRoomHighField = "roomHighFrequency";
inline constexpr const char* kZoneRoomLowField = "roomLowFrequency";
inline constexpr const char* kZoneDecayTimeField = "decayTime";
inline constexpr const char* kZoneDecayRatioField = "decayHighFrequencyRatio";
// The zone's text is "reflections" where the reverb filter's is "reflectionsLevel", and likewise
// "reverb" against "reverbLevel" below. Many other texts of the two lists are equal, but these
// constants cannot stand in for each other.
inline constexpr const char* kZoneReflectionsField = "reflections";
inline constexpr const char* kZoneReflectionsDelayField = "reflectionsDelay";
inline constexpr const char* kZoneReverbField = "reverb";
inline constexpr const char* kZoneReverbDelayField = "reverbDelay";
inline constexpr const char* kZoneHighReferenceField = "highFrequencyReference";
inline constexpr const char* kZoneLowReferenceField = "lowFrequencyReference";
inline constexpr const char* kZoneRoomRolloffField = "roomRolloff";
inline constexpr const char* kZoneDiffusionField = "diffusion";
inline constexpr const char* kZoneDensityField = "density";

inline constexpr const char* kZoneCreateContext = "making the reverb zone";
inline constexpr const char* kZoneRepairedFormat = "values out of range were repaired: %s";

}  // namespace orrery

namespace orrery {

// Stored field names of the sound filters.
inline constexpr const char* kDistortionLevelField = "distortionLevel";
// The chorus uses the same text for its own delay. The two differ in type, a uint32_t here and a
// float there, but each class passes its field in its own Transfer, and none of the filters'
// Transfers names two of its own fields alike.
inline constexpr const char* kEchoDelayField = "delay";
inline constexpr const char* kEchoDecayField = "decayRatio";
// Wet stands before dry, as in EchoFilterComponent's Transfer; the class declares the two members
// the other way round.
inline constexpr const char* kEchoWetField = "wetMix";
inline constexpr const char* kEchoDryField = "dryMix";
// The high-pass and the low-pass both pass this name and the resonance below, so a change to
// either text affects the stored form of both classes.
inline constexpr const char* kPassCutoffField = "cutoffFrequency";
inline constexpr const char* kPassResonanceField = "resonance";
// The name is the same for version 2 and version 3 data although the curve's times mean different
// things, so the stored version alone tells LowPassFilterComponent's Transfer to set
// curveNeedsRescale.
inline constexpr const char* kLowPassCurveField = "distanceCurve";
inline constexpr const char* kChorusDryField = "dryMix";
inline constexpr const char* kChorusWet1Field = "wetMix1";
inline constexpr const char* kChorusWet2Field = "wetMix2";
inline constexpr const char* kChorusWet3Field = "wetMix3";
inline constexpr const char* kChorusDelayField = "delay";
inline constexpr const char* kChorusRateField = "modulationRate";
inline constexpr const char* kChorusDepthField = "modulationDepth";
inline constexpr const char* kChorusFeedbackField = "feedback";
inline constexpr const char* kReverbDryField = "dryLevel";
inline constexpr const char* kReverbRoomField = "room";
inline constexpr const char* kReverbRoomHighField = "roomHighFrequency";
inline constexpr const char* kReverbSpareField = "spareLevel";
inline constexpr const char* kReverbDecayTimeField = "decayTime";
inline constexpr const char* kReverbDecayRatioField = "decayHighFrequencyRatio";
inline constexpr const char* kReverbReflectionsField = "reflectionsLevel";
// Listed beside the reflections level, but ReverbFilterComponent's Transfer passes it second to
// last, between the low reference and the preset. The order of this list is therefore not the
// stored order.
inline constexpr const char* kReverbReflectionsDelayField = "reflectionsDelay";
inline constexpr const char* kReverbLevelField = "reverbLevel";
inline constexpr const char* kReverbDelayField = "reverbDelay";
inline constexpr const char* kReverbDiffusionField = "diffusion";
inline constexpr const char* kReverbDensityField = "density";
inline constexpr const char* kReverbHighReferenceField = "highFrequencyReference";
inline constexpr const char* kReverbRoomLowField = "roomLowFrequency";
inline constexpr const char* kReverbLowReferenceField = "lowFrequencyReference";
// Holds presetIndex, stored along with the values themselves. Indices 0 to 26 name preset rows; 27
// is kCustomPreset, which has no row.
inline constexpr const char* kReverbPresetField = "preset";

inline constexpr const char* kFilterCreateContext = "making the sound filter's effect unit";
inline constexpr const char* kFilterAttachContext = "putting a sound filter into the signal";
// SoundReceiverComponent::ApplyFilters reports with this when a unit cannot be taken out ahead of
// being added to the master group.
inline constexpr const char* kFilterRemoveContext = "taking a sound filter out of the signal";
inline constexpr const char* kScriptFilterUnitName = "script filter";
inline constexpr const char* kScriptFilterCreateContext = "making a script's audio filter unit";
inline constexpr const char* kScriptFilterReleaseContext = "releasing a script's audio filter unit";
// Needs the name of the emitter's entity; kEmitterNoSourceText takes no argument, for the case
// where there is no entity to name.
inline constexpr const char* kEmitterNoSourceFormat =
    "The sound emitter on '%s' has no clip and its entity's first filter is no script filter: nothing plays";
inline constexpr const char* kEmitterNoSourceText =
    "A sound emitter without an entity has no clip: nothing plays";
inline constexpr const char* kEmitterPlayUnitContext = "playing the script filter as the emitter's source";
// Filled from the single string SoundFilterBase::ReportRepaired receives. That is a std::string,
// so a printf-style call needs its c_str().
inline constexpr const char* kFilterRepairedFormat = "values out of range were repaired: %s";

}  // namespace orrery
