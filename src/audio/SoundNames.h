// The texts of the sound components: group names, the context texts of the
// engine start-up checks and the reports of the sound manager.
#pragma once

namespace orrery {

inline constexpr const char* kSoundGroupName = "sound volume group";
inline constexpr const char* kUnscaledGroupName = "sound unscaled group";
inline constexpr const char* kSpareGroupName = "sound spare group";

inline constexpr const char* kStartCreateContext = "creating the audio system";
inline constexpr const char* kStartDriverCountContext = "counting the sound output drivers";
inline constexpr const char* kStartSilentOutputContext = "choosing the clocked silent output";
inline constexpr const char* kStartDriverCapsContext = "reading the sound driver's capabilities";
inline constexpr const char* kStartSpeakerModeContext = "setting the speaker mode";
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
inline constexpr const char* kDeviceChangeText = "Switching to the first sound output driver failed";

// Report format of a failed engine call: context, code, result text.
inline constexpr const char* kAudioResultReportFormat = "%s (audio result %d: %s)";

// Stored field names of the sound manager.
inline constexpr const char* kSoundVolumeField = "volume";
inline constexpr const char* kSoundRolloffScaleField = "rolloffScale";
inline constexpr const char* kSoundAuxFloatField = "spareFloatSetting";
inline constexpr const char* kSoundDopplerScaleField = "dopplerScale";
inline constexpr const char* kSoundSpeakerModeField = "speakerMode";
inline constexpr const char* kSoundAuxIntField = "spareIntSetting";

}  // namespace orrery
